#pragma once
// Command line of lumaret-filter: parsing into settings and jobs, and the help text, both
// driven by SettingInfos() and GroupInfos(). No Qt, no file access.
//
//   lumaret-filter [STEP] [--then STEP]... [--preview WxH] [--bench N] [SAVE] INPUT OUTPUT
//   lumaret-filter [STEP]... [SAVE] [BATCH] --output-dir DIR INPUT...
// with STEP = [--group G] [--set NAME=VALUE]... [--seed N], or --recipe FILE in their place;
// SAVE = --metadata, --quality, --png-compression, --lossless; BATCH = --format, --name, --recursive,
// --overwrite, --skip-existing, --dry-run, --report (the batch's words, shared with
// lumaret.batch).
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <lumaret/pictureio/SaveOptions.h>
#include <lumaret/settings/FilterSettings.h>
#include <lumaret/settings/FilterStep.h>

namespace lumaret {

// A command line that cannot be run; the message says what is wrong and what is allowed.
class EUsageError : public std::runtime_error {
 public:
  explicit EUsageError(const std::string& AMessage) : std::runtime_error(AMessage) {}
};
// A setting name that is not one of SettingInfos().
class EUnknownSetting : public EUsageError {
 public:
  using EUsageError::EUsageError;
};

struct TPreviewArea {
  int32_t Width = 0;
  int32_t Height = 0;
  bool operator==(const TPreviewArea&) const = default;
};

// The name of each result of a batch unless --name says otherwise.
inline constexpr const char* DefaultNameTemplate = "{stem}{ext}";

struct TFilterOptions {
  bool Help = false;
  // The filter steps in order: each from the FormCreate defaults and group 0, then its
  // --group, --set and --seed; steps separated by --then. Empty with --recipe.
  TFilterSteps Steps;
  std::optional<std::string> RecipeFile;  // --recipe FILE: the steps are its lines
  std::optional<TPreviewArea> Preview;    // --preview WxH
  int32_t BenchRuns = 0;                  // --bench N; 0 = no timing
  TSaveOptions Save;                      // --metadata, --quality, --png-compression, --lossless
  std::optional<std::string> OutputDir;   // --output-dir DIR
  std::vector<std::string> Inputs;        // one without --output-dir, one or more with it
  std::string Output;                     // without --output-dir only

  // The batch's words, with --output-dir only.
  std::optional<std::string> Format;               // --format EXT: as given, without a dot
  std::string NameTemplate = DefaultNameTemplate;  // --name TEMPLATE, checked by ParseNameTemplate
  bool Recursive = false;                          // --recursive
  bool Overwrite = false;                          // --overwrite
  bool SkipExisting = false;                       // --skip-existing
  bool DryRun = false;                             // --dry-run
  std::optional<std::string> ReportFile;           // --report FILE

  // The values of a caller's own options (TExtraWords), in their order.
  std::vector<std::pair<std::string, std::string>> Extra;
};

// What a caller other than lumaret-filter adds to its words (lumaret.batch: --scheduler and
// --workers): options of its own that take a value, and whether --output-dir is required.
struct TExtraWords {
  std::vector<std::string> ValueOptions;
  bool OutputDirRequired = false;
};

// Parses the arguments after the program name. "--" ends the options, so that file names
// beginning with "-" can be given. "--opt=value" is accepted beside "--opt value". A
// setting given twice in a step keeps the last value; the options that are not a step's
// (--preview, --metadata, ...) may stand in any step. OUTPUT's extension and --format must
// be one of AWritable (the picture writer's types, lower case; letter case ignored). The
// batch's words without --output-dir are refused; AExtra's options are taken. Raises
// EUsageError.
TFilterOptions ParseFilterOptions(const std::vector<std::string>& AArgs, const std::vector<std::string>& AWritable,
                                  const TExtraWords& AExtra = {});

// The words of the steps and of what is done with each picture (--preview, --metadata,
// --quality, --lossless): what a worker of the batch needs, before INPUT OUTPUT, to run one
// picture as the whole command runs it. No --recipe: the steps are spelt out.
std::vector<std::string> FilterJobWords(const TFilterOptions& AOptions);

// The words of one step (--group, --set and --seed only), as a recipe line holds them.
TFilterStep ParseStepWords(const std::vector<std::string>& AWords);

// "NAME=VALUE": sets the stored setting of that name, checked against its range. Raises
// EUnknownSetting for a name that is not a setting, EUsageError for a value out of range.
void ApplySetting(TFilterSettings& ASettings, std::string_view AAssignment);

// The seed of one picture's run under --seed N: derived from N and the input's file name
// (the last component of its path, so that the same picture repeats wherever it lies), the
// same in lumaret-filter and in the cluster batch.
uint64_t PictureSeed(uint64_t ASeed, std::string_view AInput);

// A group by number (0..3) or by its button caption (letter case ignored); EUsageError otherwise.
int32_t ParseGroup(const std::string& AText);

// The usage line, the options, the writable types, the groups with the radio captions of
// their modes and every setting with its range and default.
std::string FilterHelpText(const std::vector<std::string>& AWritable);
// Its last part: the groups with their modes and every setting with its range and default,
// which the cluster batch's help shows too.
std::string FilterGroupsHelpText();
// The options that lumaret-filter --output-dir and lumaret.batch share (steps, saving, the
// batch), as both help texts list them.
std::string BatchOptionsHelp();

}  // namespace lumaret
