/*
 * Runs the work that a TFilterOptions describes, either one picture or a whole batch into a
 * folder. RunFilterJobs first replaces a recipe by its steps, then hands over to FilterPicture or
 * RunOutputDir. Files and in-memory pictures share RunPicture, which gets loading and saving as
 * callables and turns every outcome into a TPictureResult with an exit status. A batch is planned,
 * locked and planned again before its threads start; each thread calls FilterPicture and stores
 * the result in the slot of its plan entry, and messages are printed once all threads have ended.
 */
#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>
#include <utility>

#include <lumaret/dialog/gxFitResample.h>
#include <lumaret/jobs/BatchLock.h>
#include <lumaret/jobs/FilterRun.h>
#include <lumaret/jobs/Recipe.h>
#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/Random.h>
#include <lumaret/settings/FilterDispatch.h>

namespace lumaret {
namespace {

constexpr const char* ProgramName = "lumaret-filter";

// Qt names on this platform are UTF-8; a byte string that does not survive the round trip
// would open another file than the one named, so it is refused.
QString FileName(const std::string& APath) {
  const QString name = QFile::decodeName(QByteArray::fromStdString(APath));
  if (QFile::encodeName(name).toStdString() != APath) throw EPlatformError("File name is not valid UTF-8: " + APath);
  return name;
}

std::string Size(int32_t AWidth, int32_t AHeight) { return std::to_string(AWidth) + " x " + std::to_string(AHeight); }

// The picture that the filter receives: the picture that ALoad reads, or the dialog's
// preview copy of it; with the picture's metadata unless none is kept.
template <typename TLoad>
TBitmap PictureToFilter(const TFilterOptions& AOptions, const TLoad& ALoad, TPictureMetadata& AMetadata,
                        std::vector<std::string>& AWarnings) {
  // With Strip the loader gets a null pointer for the metadata, and AMetadata stays empty for the
  // save.
  const bool keep = AOptions.Save.Metadata != TMetadataPolicy::Strip;
  TBitmap picture = ALoad(keep ? &AMetadata : nullptr, &AWarnings);
  if (!AOptions.Preview) return picture;
  return PreviewPicture(picture, *AOptions.Preview);
}

std::string Milliseconds(std::chrono::duration<double> ASeconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", ASeconds.count() * 1000.0);
  return text;
}

// Runs the filter ARuns times, each on a fresh copy of ASource made outside the timing;
// ASource ends as the result of the first run.
std::string BenchFilter(const TFilterSteps& ASteps, const std::string& AInput, TBitmap& ASource, int32_t ARuns) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::chrono::duration<double>> times;
  times.reserve(static_cast<size_t>(ARuns));
  // The first result waits here because ASource must stay unfiltered until the loop ends: each run
  // copies it.
  TBitmap first;
  for (int32_t run = 0; run < ARuns; ++run) {
    TBitmap copy(ASource);
    const Clock::time_point start = Clock::now();
    ApplyFilterSteps(ASteps, AInput, copy);
    times.push_back(Clock::now() - start);
    if (run == 0) first = std::move(copy);
  }
  ASource = std::move(first);
  std::sort(times.begin(), times.end());
  const size_t mid = times.size() / 2;
  // For an even count this is the mean of the two middle times: sorted 1, 2, 4, 9 ms give mid 2
  // and (2 + 4) / 2 = 3 ms. With no runs there would be nothing to index; RunPicture calls this
  // only for BenchRuns above 0.
  const std::chrono::duration<double> median = times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2.0;
  return "filter over " + std::to_string(ARuns) + " runs: min " + Milliseconds(times.front()) + ", median " +
         Milliseconds(median);
}

// The last two fields stay empty, so warnings and notes gathered before the failure are not passed
// on.
TPictureResult Failure(int AStatus, std::string AMessage) { return {AStatus, std::move(AMessage), {}, {}}; }

// One picture's job: ALoad reads it, the filter steps run on it, ASave writes the result.
// Nothing is saved when reading or filtering fails. Never throws.
template <typename TLoad, typename TSave>
TPictureResult RunPicture(const TFilterOptions& AOptions, const std::string& AInput, const TLoad& ALoad,
                          const TSave& ASave) {
  try {
    TBitmap work;
    TPictureMetadata metadata;
    TPictureResult result;
    try {
      work = PictureToFilter(AOptions, ALoad, metadata, result.Warnings);
    } catch (const std::exception& e) {
      return Failure(ExitFailure, e.what());
    }
    // The filter has a handler of its own so that an EPlatformError raised by it gives
    // ExitFilterError. Any other exception from it, and any from saving, reaches the outer
    // handlers and gives ExitFailure.
    try {
      if (AOptions.BenchRuns > 0)
        result.Notes.push_back(BenchFilter(AOptions.Steps, AInput, work, AOptions.BenchRuns));
      else
        ApplyFilterSteps(AOptions.Steps, AInput, work);
    } catch (const EPlatformError& e) {
      return Failure(ExitFilterError, e.what());
    }
    ASave(work, metadata, result.Warnings);
    return result;
  } catch (const std::exception& e) {
    return Failure(ExitFailure, e.what());
  } catch (...) {
    // An exception leaving a thread's function would end the whole program, so even those not
    // derived from std::exception stop here and cost the batch one picture only.
    return Failure(ExitFailure, "Unknown error");
  }
}

// The bar on a terminal, drawn again by each job that ends.
class TProgress {
 public:
  // With no jobs the bar is not shown at all. Drawing here needs no lock, as the threads that call
  // Step start later.
  TProgress(std::ostream& AErr, size_t ATotal, bool AShown) : FErr(AErr), FTotal(ATotal), FShown(AShown && ATotal) {
    Draw();
  }
  void Step() {
    // The lock covers the count and the drawing together, so bars come out in rising order and two
    // threads do not write to FErr through here at once.
    const std::lock_guard<std::mutex> guard(FMutex);
    ++FDone;
    Draw();
  }

 private:
  void Draw() {
    if (!FShown) return;
    // The carriage return makes each bar overwrite the one before; the line is ended only when the
    // last job is done.
    FErr << '\r' << ProgressBar(FDone, FTotal) << (FDone == FTotal ? "\n" : "") << std::flush;
  }
  std::ostream& FErr;
  const size_t FTotal;
  const bool FShown;
  size_t FDone = 0;
  std::mutex FMutex;
};

// Each entry of APlan to run, in parallel; the others keep their default result.
std::vector<TPictureResult> RunBatchJobs(const TFilterOptions& AOptions, const TBatchPlan& APlan, std::ostream& AErr,
                                         bool ATerminal) {
  // Sized once before the threads start. Each job writes only its own element, so the results need
  // no lock.
  std::vector<TPictureResult> results(APlan.Entries.size());
  std::vector<size_t> jobs;
  for (size_t i = 0; i < APlan.Entries.size(); ++i)
    if (APlan.Entries[i].Action == TBatchAction::Run) jobs.push_back(i);
  TProgress progress(AErr, jobs.size(), ATerminal);
  std::atomic<size_t> next{0};
  auto worker = [&] {
    // next++ hands each index to exactly one thread, and a thread stops at the first index past
    // the end. With 3 jobs and 2 threads the counter ends at 5.
    for (size_t j = next++; j < jobs.size(); j = next++) {
      const TBatchEntry& e = APlan.Entries[jobs[j]];
      results[jobs[j]] = FilterPicture(AOptions, e.Input, e.Output);
      progress.Step();
    }
  };
  // hardware_concurrency() may return 0, which becomes 1. The inner max keeps the upper bound at 1
  // or more, since clamp needs its bounds in order even with no jobs. 8 cores and 3 jobs give 3
  // threads.
  const size_t threadCount =
      std::clamp<size_t>(std::thread::hardware_concurrency(), 1, std::max<size_t>(jobs.size(), 1));
  {
    // The inner block matters: a jthread joins when destroyed, so leaving the block waits for
    // every job before results is returned.
    std::vector<std::jthread> pool;
    pool.reserve(threadCount);
    for (size_t t = 0; t < threadCount; ++t) pool.emplace_back(worker);
  }
  return results;
}

int RunOutputDir(const TFilterOptions& AOptions, std::ostream& AOut, std::ostream& AErr, bool ATerminal) {
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  const TBatchTypes types = BatchTypesOfThisBuild();
  try {
    TBatchPlan plan = PlanBatch(AOptions, types);
    // A dry run ends before folders are made or the lock is taken. A refused plan is printed as
    // well, but gives ExitFailure.
    if (AOptions.DryRun) {
      AOut << BatchPlanText(plan);
      return plan.Refused() ? ExitFailure : ExitSuccess;
    }
    const auto refuse = [&] {
      AErr << BatchRefusalText(ProgramName, plan);
      if (AOptions.ReportFile) WriteBatchReport(*AOptions.ReportFile, plan, {});
      return ExitFailure;
    };
    // A folder that another batch holds is refused first; the plan is made again under
    // the lock, so that what the folder holds now counts.
    if (!plan.Refused()) MakeOutputFolders(plan);
    // Declared outside the if so that the lock object lives through the jobs, the report and the
    // summary. It stays empty when there is no folder to lock, which can happen when the first
    // plan was refused.
    std::optional<TBatchLock> lock;
    if (std::filesystem::is_directory(plan.OutputDir)) {
      lock.emplace(plan.OutputDir);
      lock->RemoveOnSignals();
      plan = PlanBatch(AOptions, types);
    }
    if (plan.Refused()) return refuse();
    // Called again because the plan was made anew under the lock and may need other folders than
    // the first.
    MakeOutputFolders(plan);

    std::vector<TPictureResult> results = RunBatchJobs(AOptions, plan, AErr, ATerminal);
    // Printed after all jobs have ended, in plan order and not in the order of finishing, so these
    // lines do not mix with the progress bar.
    for (size_t i = 0; i < plan.Entries.size(); ++i)
      AErr << PictureLines(ProgramName, plan.Entries[i].Input, results[i]);
    int status = CombinedStatus(results);
    if (AOptions.ReportFile) {
      // A report that cannot be written has its own handler: the pictures are already done, so the
      // summary still follows, but the status becomes ExitFailure.
      try {
        WriteBatchReport(*AOptions.ReportFile, plan, results);
      } catch (const EPlatformError& e) {
        AErr << ProgramName << ": " << e.what() << '\n';
        status = ExitFailure;
      }
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    AErr << BatchSummary(ProgramName, plan, results, seconds.count()) << '\n';
    return status;
  } catch (const std::exception& e) {
    AErr << ProgramName << ": " << e.what() << '\n';
    return ExitFailure;
  }
}

}  // namespace

// Scales the picture to fit the area, then makes the dialog's copy from the scaled one. When
// called while a picture is being loaded for filtering, the exception for too small a result
// counts as a reading failure and gives ExitFailure.
TBitmap PreviewPicture(TBitmap& APicture, const TPreviewArea& AArea) {
  TBitmap img;
  if (!RescaleToFit(APicture, AArea.Width, AArea.Height, img))
    throw EPlatformError("A picture of " + Size(APicture.Width(), APicture.Height()) + " fits a preview area of " +
                         Size(AArea.Width, AArea.Height) + " below 2 x 2 pixels");
  return MakePreviewCopy(img, AArea.Width, AArea.Height);
}

// The three file functions here convert the path with FileName, so a name that is not valid UTF-8
// raises EPlatformError before anything is opened.
TBitmap LoadPictureFile(const std::string& APath, TPictureMetadata* AMetadata, std::vector<std::string>* AWarnings) {
  return LoadPicture(FileName(APath), AMetadata, AWarnings);
}

TPictureMetadata ReadMetadataFile(const std::string& APath, std::vector<std::string>& AWarnings) {
  return ReadPictureMetadata(FileName(APath), AWarnings);
}

void SavePictureFile(const TBitmap& ABitmap, const std::string& APath, const TSaveOptions& AOptions,
                     const TPictureMetadata* ASource, std::vector<std::string>* AWarnings) {
  SavePicture(ABitmap, FileName(APath), AOptions, ASource, AWarnings);
}

TBatchTypes BatchTypesOfThisBuild() {
  TBatchTypes types;
  types.Readable = ReadablePictureExtensions();
  // Each writable type adds its extensions as one entry, so names for the same type stay together,
  // while Readable is taken as it comes.
  for (const TPictureFileType& t : PictureFileTypes())
    if (t.Writable) types.Writable.push_back(t.Extensions);
  return types;
}

// The callables capture by reference, which holds because RunPicture calls them before it returns.
TPictureResult FilterPicture(const TFilterOptions& AOptions, const std::string& AInput, const std::string& AOutput) {
  return RunPicture(
      AOptions, AInput,
      [&](TPictureMetadata* AMetadata, std::vector<std::string>* AWarnings) {
        return LoadPictureFile(AInput, AMetadata, AWarnings);
      },
      [&](const TBitmap& AResult, const TPictureMetadata& AMetadata, std::vector<std::string>& AWarnings) {
        SavePictureFile(AResult, AOutput, AOptions.Save, &AMetadata, &AWarnings);
      });
}

TPictureResult FilterPictureData(const TFilterOptions& AOptions, const std::string& AInput,
                                 const std::string& AInputBytes, const std::string& AOutput,
                                 std::string& AOutputBytes) {
  return RunPicture(
      AOptions, AInput,
      [&](TPictureMetadata* AMetadata, std::vector<std::string>* AWarnings) {
        // fromRawData does not copy: bytes points into AInputBytes, which must stay unchanged
        // while the picture is read.
        const QByteArray bytes =
            QByteArray::fromRawData(AInputBytes.data(), static_cast<qsizetype>(AInputBytes.size()));
        return LoadPictureData(bytes, FileName(AInput), AMetadata, AWarnings);
      },
      [&](const TBitmap& AResult, const TPictureMetadata& AMetadata, std::vector<std::string>& AWarnings) {
        // AOutputBytes is assigned only once saving has succeeded; after a failure it still holds
        // what the caller had in it.
        AOutputBytes = SavePictureData(AResult, FileName(AOutput), AOptions.Save, &AMetadata, &AWarnings).toStdString();
      });
}

// Works on a copy and returns it unchanged when there is no recipe.
TFilterOptions WithRecipeFile(const TFilterOptions& AOptions) {
  TFilterOptions options = AOptions;
  if (!AOptions.RecipeFile) return options;
  const std::string path = *AOptions.RecipeFile;
  std::ifstream in(path, std::ios::binary);
  // errno is read straight after the failed open, before another call can overwrite it.
  if (!in) throw EUsageError("cannot read the recipe " + path + ": " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) throw EUsageError("cannot read the recipe " + path);
  try {
    options.Steps = ParseRecipe(text.str());
  } catch (const EUsageError& e) {
    // The path is put in front, since ParseRecipe gets only the text and cannot name the file.
    throw EUsageError(path + ": " + e.what());
  }
  // Cleared because Steps now holds the recipe's content; a second pass through this function then
  // changes nothing.
  options.RecipeFile = std::nullopt;
  return options;
}

// AOut gets only the plan of a dry run; results, refusals and errors go to AErr. The return value
// is meant as the program's exit status.
int RunFilterJobs(const TFilterOptions& AOptions, std::ostream& AOut, std::ostream& AErr, bool AErrIsTerminal) {
  TFilterOptions options;
  try {
    options = WithRecipeFile(AOptions);
  } catch (const EUsageError& e) {
    AErr << ProgramName << ": " << e.what() << '\n';
    return ExitFailure;
  }
  if (options.OutputDir) return RunOutputDir(options, AOut, AErr, AErrIsTerminal);
  // Answer Help before calling this: such options have no Inputs, and at(0) would raise
  // std::out_of_range.
  const TPictureResult result = FilterPicture(options, options.Inputs.at(0), options.Output);
  AErr << PictureLines(ProgramName, options.Inputs.at(0), result);
  return result.Status;
}

}  // namespace lumaret
