#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include <lumaret/jobs/BatchPlan.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/Strings.h>

namespace lumaret {
namespace {

namespace fs = std::filesystem;

std::string Quoted(std::string_view AText) { return "\"" + std::string(AText) + "\""; }

using TFileIdentity = std::pair<dev_t, ino_t>;

// Device and inode of an existing file, to recognise the same file under another name.
std::optional<TFileIdentity> FileIdentity(const fs::path& APath) {
  struct stat st {};
  if (::stat(APath.c_str(), &st) != 0) return std::nullopt;
  return TFileIdentity(st.st_dev, st.st_ino);
}

bool SameExtension(std::string_view AExt, const std::string& AKnown) {
  return UpperCaseAscii(AExt) == UpperCaseAscii(AKnown);
}

// The writable type (its extensions) of AExt, without the dot; nullptr when none is.
const std::vector<std::string>* WritableType(std::string_view AExt, const TBatchTypes& ATypes) {
  for (const std::vector<std::string>& type : ATypes.Writable)
    for (const std::string& known : type)
      if (SameExtension(AExt, known)) return &type;
  return nullptr;
}

std::string Extensions(const std::vector<std::string>& AList) {
  std::string t;
  for (const std::string& e : AList) t += (t.empty() ? "" : ", ") + e;
  return t;
}

std::string AllWritable(const TBatchTypes& ATypes) {
  std::vector<std::string> all;
  for (const std::vector<std::string>& type : ATypes.Writable) all.insert(all.end(), type.begin(), type.end());
  return Extensions(all);
}

// A picture of the batch: its path and its folder below the INPUT folder it was found in.
struct TSource {
  std::string Input;
  fs::path Below;
};

bool IsHidden(const fs::path& APath) {
  const std::string name = APath.filename().string();
  return !name.empty() && name[0] == '.';
}

bool IsReadablePicture(const fs::path& APath, const TBatchTypes& ATypes) {
  const std::string ext = APath.extension().string();
  if (ext.size() < 2) return false;
  for (const std::string& known : ATypes.Readable)
    if (SameExtension(std::string_view(ext).substr(1), known)) return true;
  return false;
}

[[noreturn]] void CannotList(const fs::path& AFolder, const std::error_code& AError) {
  throw EUsageError("cannot list the folder " + AFolder.string() + ": " + AError.message());
}

// The pictures of AFolder in name order: those in it, or under ARecursive those at every
// depth, the folders that are hidden or are ASkip (the output folder) left out.
std::vector<TSource> FolderPictures(const fs::path& AFolder, bool ARecursive, const TBatchTypes& ATypes,
                                    const std::optional<TFileIdentity>& ASkip) {
  std::vector<std::pair<std::string, TSource>> found;  // by the path below AFolder
  auto take = [&](const fs::directory_entry& AEntry) {
    std::error_code ec;
    if (IsHidden(AEntry.path()) || AEntry.is_directory(ec) || !IsReadablePicture(AEntry.path(), ATypes)) return;
    const fs::path below = AEntry.path().lexically_relative(AFolder);
    found.push_back({below.generic_string(), {AEntry.path().string(), below.parent_path()}});
  };
  std::error_code ec;
  if (!ARecursive) {
    for (fs::directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec)) take(*it);
  } else {
    for (fs::recursive_directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code dirError;
      if (it->is_directory(dirError)) {
        if (IsHidden(it->path()) || (ASkip && FileIdentity(it->path()) == ASkip)) it.disable_recursion_pending();
        continue;
      }
      take(*it);
    }
  }
  if (ec) CannotList(AFolder, ec);
  std::sort(found.begin(), found.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
  std::vector<TSource> pictures;
  for (auto& [key, source] : found) pictures.push_back(std::move(source));
  return pictures;
}

std::string NumberText(size_t ANumber, int32_t AWidth) {
  std::string digits = std::to_string(ANumber);
  if (digits.size() < static_cast<size_t>(AWidth)) digits.insert(0, static_cast<size_t>(AWidth) - digits.size(), '0');
  return digits;
}

std::string ExpandName(const std::vector<TNamePart>& AParts, const std::string& AInput, const std::string& AExt,
                       size_t ANumber) {
  const fs::path input(AInput);
  std::error_code ec;
  const fs::path absolute = fs::absolute(input, ec).lexically_normal();
  std::string name;
  for (const TNamePart& part : AParts) {
    switch (part.Kind) {
      case TNamePart::Literal: name += part.Text; break;
      case TNamePart::Stem: name += input.stem().string(); break;
      case TNamePart::Ext: name += AExt; break;
      case TNamePart::Parent: name += (ec ? input : absolute).parent_path().filename().string(); break;
      case TNamePart::Number: name += NumberText(ANumber, part.Width); break;
    }
  }
  return name;
}

// The extension of an input's result, with its dot.
std::string OutputExtension(const std::string& AInput, const std::optional<std::string>& AFormat,
                            const TBatchTypes& ATypes) {
  if (AFormat) return "." + *AFormat;
  const std::string ext = fs::path(AInput).extension().string();
  if (ext.size() > 1 && WritableType(std::string_view(ext).substr(1), ATypes)) return ext;
  return ".png";
}

// Why the template's name AName cannot be a result's; empty when it can.
std::string NameRefusal(const std::string& AName, const std::optional<std::string>& AFormat,
                        const TBatchTypes& ATypes) {
  const fs::path name(AName);
  if (AName.empty()) return "--name gives an empty name";
  if (name.is_absolute()) return "--name gives " + Quoted(AName) + ", which is not a name below the output folder";
  for (const fs::path& part : name)
    if (part == "..") return "--name gives " + Quoted(AName) + ", which leaves the output folder";
  if (AName.back() == '/') return "--name gives " + Quoted(AName) + ", a folder";
  const std::string ext = name.extension().string();
  const std::vector<std::string>* type =
      ext.size() > 1 ? WritableType(std::string_view(ext).substr(1), ATypes) : nullptr;
  if (!type)
    return "--name gives " + Quoted(AName) +
           ", whose extension is not one of the writable types: " + AllWritable(ATypes);
  if (AFormat && type != WritableType(*AFormat, ATypes))
    return "--name gives " + Quoted(AName) + ", which is not of --format " + *AFormat + " (" + Extensions(*type) + ")";
  return {};
}

std::string Escaped(std::string_view AField) {
  std::string out;
  for (const char c : AField) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

// Whether AStop's batch stopped before the run entry AIndex ran.
bool StoppedBefore(const std::optional<TBatchStop>& AStop, size_t AIndex) {
  return AStop && AIndex < AStop->NotRun.size() && AStop->NotRun[AIndex];
}

}  // namespace

int CombinedStatus(const std::vector<TPictureResult>& AResults) {
  bool failed = false, allFilterErrors = true;
  for (const TPictureResult& r : AResults) {
    if (r.Status == ExitSuccess) continue;
    failed = true;
    allFilterErrors = allFilterErrors && r.Status == ExitFilterError;
  }
  return !failed ? ExitSuccess : (allFilterErrors ? ExitFilterError : ExitFailure);
}

std::vector<TNamePart> ParseNameTemplate(std::string_view ATemplate) {
  const std::string fields = "the fields are {stem}, {ext}, {parent}, {n} and {n:W} (W digits, 1 to 9)";
  std::vector<TNamePart> parts;
  auto addText = [&](char AChar) {
    if (parts.empty() || parts.back().Kind != TNamePart::Literal) parts.emplace_back();
    parts.back().Text += AChar;
  };
  for (size_t i = 0; i < ATemplate.size(); ++i) {
    const char c = ATemplate[i];
    if ((c == '{' || c == '}') && i + 1 < ATemplate.size() && ATemplate[i + 1] == c) {
      addText(c);
      ++i;
    } else if (c == '}') {
      throw EUsageError("--name " + Quoted(ATemplate) + " has a \"}\" that closes no field (\"}}\" is a brace)");
    } else if (c != '{') {
      addText(c);
    } else {
      const size_t close = ATemplate.find('}', i);
      if (close == std::string_view::npos)
        throw EUsageError("--name " + Quoted(ATemplate) + " has a \"{\" that is not closed (\"{{\" is a brace)");
      const std::string_view field = ATemplate.substr(i + 1, close - i - 1);
      i = close;
      TNamePart part;
      if (field == "stem") {
        part.Kind = TNamePart::Stem;
      } else if (field == "ext") {
        part.Kind = TNamePart::Ext;
      } else if (field == "parent") {
        part.Kind = TNamePart::Parent;
      } else if (field == "n") {
        part.Kind = TNamePart::Number;
      } else if (field.size() == 3 && field.substr(0, 2) == "n:" && field[2] >= '1' && field[2] <= '9') {
        part.Kind = TNamePart::Number;
        part.Width = field[2] - '0';
      } else {
        throw EUsageError("--name " + Quoted(ATemplate) + " has the unknown field {" + std::string(field) + "}; " +
                          fields);
      }
      parts.push_back(std::move(part));
    }
  }
  if (parts.empty()) throw EUsageError("--name needs a template such as '{stem}{ext}'; " + fields);
  return parts;
}

size_t TBatchPlan::Refused() const {
  return static_cast<size_t>(std::count_if(Entries.begin(), Entries.end(),
                                           [](const TBatchEntry& e) { return e.Action == TBatchAction::Refuse; }));
}

TBatchPlan PlanBatch(const TFilterOptions& AOptions, const TBatchTypes& ATypes) {
  if (!AOptions.OutputDir) throw EUsageError("a batch needs --output-dir DIR");
  const fs::path dir(*AOptions.OutputDir);
  std::error_code ec;
  const fs::file_status dirStatus = fs::status(dir, ec);
  if (fs::exists(dirStatus) && !fs::is_directory(dirStatus))
    throw EUsageError("--output-dir " + dir.string() + " is not a folder");
  const std::optional<TFileIdentity> dirIdentity = FileIdentity(dir);
  const std::vector<TNamePart> name = ParseNameTemplate(AOptions.NameTemplate);

  std::vector<TSource> sources;
  for (const std::string& input : AOptions.Inputs) {
    if (fs::is_directory(input, ec)) {
      std::vector<TSource> pictures = FolderPictures(input, AOptions.Recursive, ATypes, dirIdentity);
      sources.insert(sources.end(), std::make_move_iterator(pictures.begin()), std::make_move_iterator(pictures.end()));
    } else {
      sources.push_back({input, {}});
    }
  }
  if (sources.empty())
    throw EUsageError(std::string("no pictures to process: the folders given hold none") +
                      (AOptions.Recursive ? "" : " (--recursive takes the pictures of their subfolders)"));

  std::set<TFileIdentity> inputFiles;
  for (const TSource& s : sources)
    if (const auto id = FileIdentity(s.Input)) inputFiles.insert(*id);

  TBatchPlan plan;
  plan.OutputDir = dir.string();
  std::map<std::string, size_t> claimed;  // output, the entry that has it
  std::set<fs::path> below;               // the folders below DIR that outputs need
  for (size_t i = 0; i < sources.size(); ++i) {
    TBatchEntry e;
    e.Input = sources[i].Input;
    const std::string fileName = ExpandName(name, e.Input, OutputExtension(e.Input, AOptions.Format, ATypes), i + 1);
    const std::string refusal = NameRefusal(fileName, AOptions.Format, ATypes);
    if (!fileName.empty()) e.Output = (dir / sources[i].Below / fileName).lexically_normal().string();
    auto refuse = [&](std::string AMessage) {
      e.Action = TBatchAction::Refuse;
      e.Message = std::move(AMessage);
    };
    const fs::file_status status = fs::status(e.Output, ec);
    if (!refusal.empty()) {
      refuse(refusal);
    } else if (const auto [it, fresh] = claimed.emplace(e.Output, i); !fresh) {
      refuse("its output " + e.Output + " is also the output of " + plan.Entries[it->second].Input +
             " (--name with {parent} or {n}, or --recursive, tells them apart)");
    } else if (const auto id = FileIdentity(e.Output); id && inputFiles.count(*id)) {
      refuse("its output " + e.Output + " is one of the input files");
    } else if (fs::is_directory(status)) {
      refuse("its output " + e.Output + " is a folder");
    } else if (fs::exists(status)) {
      if (AOptions.SkipExisting) {
        e.Action = TBatchAction::Skip;
        e.Message = "its output exists";
      } else if (AOptions.Overwrite) {
        e.Replaces = true;
      } else {
        refuse("its output " + e.Output + " exists (--overwrite replaces it, --skip-existing leaves it)");
      }
    }
    if (e.Action == TBatchAction::Run)
      for (fs::path p = fs::path(e.Output).parent_path().lexically_relative(dir); !p.empty() && p != ".";
           p = p.parent_path())
        below.insert(p);
    plan.Entries.push_back(std::move(e));
  }
  plan.Folders.push_back(dir.string());
  for (const fs::path& p : below) plan.Folders.push_back((dir / p).string());
  return plan;
}

std::string BatchPlanText(const TBatchPlan& APlan) {
  std::string text;
  for (const TBatchEntry& e : APlan.Entries) {
    text += e.Input + (e.Output.empty() ? "" : " -> " + e.Output);
    if (e.Action == TBatchAction::Refuse) {
      text += " (refused: " + e.Message + ")";
    } else if (e.Action == TBatchAction::Skip) {
      text += " (skipped: " + e.Message + ")";
    } else if (e.Replaces) {
      text += " (replaces the existing file)";
    }
    text += '\n';
  }
  return text;
}

std::string BatchRefusalText(std::string_view AProgram, const TBatchPlan& APlan) {
  const std::string program(AProgram);
  std::string text;
  for (const TBatchEntry& e : APlan.Entries)
    if (e.Action == TBatchAction::Refuse) text += program + ": " + e.Input + ": " + e.Message + '\n';
  return text + program + ": nothing was written: " + std::to_string(APlan.Refused()) + " of " +
         std::to_string(APlan.Entries.size()) + " pictures refused before the batch ran\n";
}

void MakeOutputFolders(const TBatchPlan& APlan) {
  for (const std::string& folder : APlan.Folders) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder))
      throw EPlatformError("cannot make the output folder " + folder + ": " +
                           (ec ? ec.message() : std::string("a file has its name")));
  }
}

std::string BatchReportText(const TBatchPlan& APlan, const std::vector<TPictureResult>& AResults,
                            const std::optional<TBatchStop>& AStop) {
  std::string text = "input\tstatus\tmessage\toutput\n";
  for (size_t i = 0; i < APlan.Entries.size(); ++i) {
    const TBatchEntry& e = APlan.Entries[i];
    std::string status, message = e.Message;
    if (e.Action == TBatchAction::Refuse) {
      status = "refused";
    } else if (e.Action == TBatchAction::Skip) {
      status = "skipped";
    } else if (AResults.empty()) {
      status = "not run";
    } else if (StoppedBefore(AStop, i)) {
      status = "not run";
      message = AStop->Cause;
    } else if (AResults.at(i).Status == ExitSuccess) {
      status = "done";
      for (const std::string& w : AResults[i].Warnings) message += (message.empty() ? "warning: " : "; ") + w;
    } else {
      status = "failed";
      message = AResults[i].Message;
    }
    text += Escaped(e.Input) + '\t' + status + '\t' + Escaped(message) + '\t' + Escaped(e.Output) + '\n';
  }
  return text;
}

void WriteBatchReport(const std::string& APath, const TBatchPlan& APlan, const std::vector<TPictureResult>& AResults,
                      const std::optional<TBatchStop>& AStop) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << BatchReportText(APlan, AResults, AStop);
  out.close();
  if (!out) throw EPlatformError("cannot write the report " + APath);
}

std::string PictureLines(std::string_view AProgram, std::string_view AInput, const TPictureResult& AResult) {
  const std::string prefix = std::string(AProgram) + ": " + std::string(AInput) + ": ";
  std::string text;
  for (const std::string& note : AResult.Notes) text += prefix + note + '\n';
  for (const std::string& warning : AResult.Warnings) text += prefix + "warning: " + warning + '\n';
  if (AResult.Status != ExitSuccess) text += prefix + AResult.Message + '\n';
  return text;
}

std::string BatchSummary(std::string_view AProgram, const TBatchPlan& APlan,
                         const std::vector<TPictureResult>& AResults, double ASeconds,
                         const std::optional<TBatchStop>& AStop) {
  size_t done = 0, failed = 0, skipped = 0, notRun = 0;
  for (size_t i = 0; i < APlan.Entries.size(); ++i) {
    const TBatchAction action = APlan.Entries[i].Action;
    if (action == TBatchAction::Skip) {
      ++skipped;
    } else if (action == TBatchAction::Run && StoppedBefore(AStop, i)) {
      ++notRun;
    } else if (action == TBatchAction::Run) {
      ++(i < AResults.size() && AResults[i].Status != ExitSuccess ? failed : done);
    }
  }
  const std::string program(AProgram);
  const auto pictures = [](size_t ACount) { return std::to_string(ACount) + (ACount == 1 ? " picture" : " pictures"); };
  std::string text;
  if (AStop && !AStop->Cause.empty()) text += program + ": " + AStop->Cause + ": " + pictures(notRun) + " not run\n";
  if (AStop && AStop->RanAgain)
    text += program + ": " + pictures(AStop->RanAgain) + " ran again after " +
            (AStop->RanAgain == 1 ? "its" : "their") + " worker died\n";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", ASeconds);
  return text + program + ": " + std::to_string(done) + " done, " + std::to_string(failed) + " failed, " +
         std::to_string(skipped) + " skipped" + (AStop ? ", " + std::to_string(notRun) + " not run" : "") + " in " +
         seconds + " s";
}

std::string ProgressBar(size_t ADone, size_t ATotal) {
  constexpr size_t Width = 40;
  const size_t filled = ATotal ? Width * std::min(ADone, ATotal) / ATotal : Width;
  return "[" + std::string(filled, '#') + std::string(Width - filled, '.') + "] " + std::to_string(ADone) + "/" +
         std::to_string(ATotal);
}

}  // namespace lumaret
