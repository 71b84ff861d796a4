#pragma once
// Running lumaret-filter's jobs: read a picture as the program reads it, optionally make
// the dialog's preview of it, filter it with ApplyFilter and write the result.
#include <iosfwd>
#include <string>
#include <vector>

#include <lumaret/jobs/FilterOptions.h>
#include <lumaret/pictureio/Metadata.h>
#include <lumaret/platform/Bitmap.h>

namespace lumaret {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;      // usage error, unreadable or unwritable file
constexpr int ExitFilterError = 2;  // the filter raised its error

struct TPictureResult {
  int Status = ExitSuccess;
  std::string Message;                // why it failed; empty on success
  std::vector<std::string> Notes;     // timing lines of --bench
  std::vector<std::string> Warnings;  // what the saved file lacks of the source (a damaged metadata block)
};

// One picture: AInput read, filtered as AOptions say (under a TRandomSeedScope of
// PictureSeed(seed, AInput) with --seed), written to AOutput. Nothing is written when
// reading or filtering fails. Never throws.
TPictureResult FilterPicture(const TFilterOptions& AOptions, const std::string& AInput, const std::string& AOutput);
// The same on a picture file's bytes in memory (a batch worker that sees no shared disk):
// AInputBytes are read as the file AInput, and AOutputBytes receive what would be written to
// AOutput; the names give the types, the seed and the messages. Never throws.
TPictureResult FilterPictureData(const TFilterOptions& AOptions, const std::string& AInput,
                                 const std::string& AInputBytes, const std::string& AOutput, std::string& AOutputBytes);

// What the dialog previews of APicture in an area of AArea: RescaleToFit, then
// MakePreviewCopy. APicture becomes pf24bit; EPlatformError when the fit is below 2 x 2.
TBitmap PreviewPicture(TBitmap& APicture, const TPreviewArea& AArea);

// LoadPicture and SavePicture by a file name in the system's bytes; a name that is not
// valid UTF-8 is refused with EPlatformError, since it would name another file.
TBitmap LoadPictureFile(const std::string& APath, TPictureMetadata* AMetadata = nullptr,
                        std::vector<std::string>* AWarnings = nullptr);
// The metadata of a picture file alone (its pixels not decoded).
TPictureMetadata ReadMetadataFile(const std::string& APath, std::vector<std::string>& AWarnings);
void SavePictureFile(const TBitmap& ABitmap, const std::string& APath, const TSaveOptions& AOptions = {},
                     const TPictureMetadata* ASource = nullptr, std::vector<std::string>* AWarnings = nullptr);

// The jobs of --output-dir ADir, decided before any picture is processed, so that the
// outcome does not depend on the order in which jobs finish: each input's output is
// ADir/<base name>.png; a later input whose output name is taken, or whose output would
// replace an input file, is refused. EPlatformError when ADir is not a directory.
struct TOutputDirPlan {
  std::vector<std::string> Outputs;     // per input; empty for a refused input
  std::vector<TPictureResult> Results;  // per input: the refusal, or success until it runs
  std::vector<size_t> Jobs;             // the inputs to process, in their order
};
TOutputDirPlan PlanOutputDir(const std::string& ADir, const std::vector<std::string>& AInputs);

// The exit status of a run: 0 when all succeeded, 2 when every failure was a filter
// error, 1 otherwise.
int CombinedStatus(const std::vector<TPictureResult>& AResults);

// AOptions with the steps of its --recipe file read in (unchanged without one); EUsageError
// naming the file when it cannot be read or a line is not a step.
TFilterOptions WithRecipeFile(const TFilterOptions& AOptions);

// Every job of the options (one INPUT OUTPUT pair, or each input into --output-dir, in
// parallel); failures and timings go to AErr, in the order of the inputs. Returns the exit
// status: 0 when all succeeded, 2 when every failure was a filter error, 1 otherwise.
int RunFilterJobs(const TFilterOptions& AOptions, std::ostream& AErr);

}  // namespace lumaret
