/*
 * Turns a command line's words into a TFilterOptions, turns such options back into words for a
 * worker, and builds the help text. ParseFilterOptions walks the arguments once, gathering steps,
 * options of the whole run and file names, and checks what depends on several words together only
 * after that walk. Small helpers each read one value's text and raise EUsageError with what is
 * allowed when it does not fit. Setting names, ranges and groups are looked up in the same tables
 * that the messages and the help are printed from, so a change there reaches all three.
 */
#include <algorithm>
#include <charconv>
#include <string_view>

#include <lumaret/jobs/BatchPlan.h>
#include <lumaret/jobs/FilterOptions.h>
#include <lumaret/jobs/Recipe.h>
#include <lumaret/platform/Random.h>
#include <lumaret/platform/Strings.h>

namespace lumaret {
namespace {

// A whole decimal number of type TNumber (a minus sign only for a signed type, digits,
// nothing else); nullopt for any other text or a number beyond the type.
template <class TNumber>
std::optional<TNumber> ReadWhole(std::string_view AText) {
  TNumber value = 0;
  const char* const end = AText.data() + AText.size();
  // from_chars skips no blanks, takes no plus sign and ignores the locale, so " 5" and "+5" give
  // nullopt.
  const auto [ptr, ec] = std::from_chars(AText.data(), end, value);
  // "12x" reads as 12 without an error and is caught only because ptr stops at the x; 99999999999
  // as an int32_t is caught by ec.
  if (AText.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string Quoted(std::string_view AText) { return "\"" + std::string(AText) + "\""; }

std::string RangeText(const TSettingInfo& AInfo) { return IntToStr(AInfo.Min) + ".." + IntToStr(AInfo.Max); }

// The match is exact, letter case included, unlike the captions in ParseGroup. ApplySetting turns
// nullptr into the message that lists every setting.
const TSettingInfo* FindSetting(std::string_view AName) {
  for (const TSettingInfo& info : SettingInfos())
    if (AName == info.Name) return &info;
  return nullptr;
}

std::string GroupChoices() {
  std::string text;
  for (const TGroupInfo& g : GroupInfos()) {
    // The " or " goes before the group numbered GroupCount - 1, which reads well only while that
    // group is the last in GroupInfos(): 0 "A", 1 "B", 2 "C" or 3 "D".
    if (!text.empty()) text += g.Number == GroupCount - 1 ? " or " : ", ";
    text += IntToStr(g.Number) + " " + Quoted(g.ButtonCaption);
  }
  return text;
}

// Splits at the first x of either case: "640x480" gives 640 and 480. With no x both numbers stay
// empty, so that case ends in the same message as a bad number. In "1x2x3" the height's text is
// "2x3", which ReadWhole refuses.
TPreviewArea ParsePreview(std::string_view AText) {
  const size_t x = AText.find_first_of("xX");
  std::optional<int32_t> w, h;
  if (x != std::string_view::npos) {
    w = ReadWhole<int32_t>(AText.substr(0, x));
    h = ReadWhole<int32_t>(AText.substr(x + 1));
  }
  if (!w || !h || *w < 1 || *h < 1)
    throw EUsageError("--preview expects WxH, two positive integers, not " + Quoted(AText));
  return {*w, *h};
}

uint64_t ParseSeed(std::string_view AText) {
  // An unsigned type makes ReadWhole refuse "-1" instead of wrapping it round to a huge seed.
  const std::optional<uint64_t> seed = ReadWhole<uint64_t>(AText);
  if (!seed) throw EUsageError("--seed expects an integer in 0..18446744073709551615, not " + Quoted(AText));
  return *seed;
}

int32_t ParseBench(std::string_view AText) {
  const std::optional<int32_t> n = ReadWhole<int32_t>(AText);
  // Zero is refused because BenchRuns uses 0 for no timing, and the median of the runs needs at
  // least one.
  if (!n || *n < 1) throw EUsageError("--bench expects a positive number of runs, not " + Quoted(AText));
  return *n;
}

TMetadataPolicy ParseMetadataPolicy(const std::string& AText) {
  if (const auto policy = MetadataPolicyOf(AText)) return *policy;
  std::string words;
  // The allowed words come from the same table that FilterJobWords writes from, so a policy added
  // there appears in this message too.
  for (const auto& entry : MetadataPolicyWords) words += (words.empty() ? "" : ", ") + std::string(entry.second);
  throw EUsageError("--metadata must be one of " + words + ", got " + Quoted(AText));
}

int32_t ParseQuality(const std::string& AText) {
  const std::optional<int32_t> q = ReadWhole<int32_t>(AText);
  // The null test comes first, since *q may be read only when the text was a whole number. Both
  // ends of the range are allowed.
  if (!q || *q < MinSaveQuality || *q > MaxSaveQuality)
    throw EUsageError("--quality must be a whole number from " + IntToStr(MinSaveQuality) + " to " +
                      IntToStr(MaxSaveQuality) + ", got " + Quoted(AText));
  return *q;
}

int32_t ParsePngCompression(const std::string& AText) {
  const std::optional<int32_t> level = ReadWhole<int32_t>(AText);
  if (!level || *level < MinPngCompression || *level > MaxPngCompression)
    throw EUsageError("--png-compression must be a whole number from " + IntToStr(MinPngCompression) + " to " +
                      IntToStr(MaxPngCompression) + ", got " + Quoted(AText));
  return *level;
}

// Compares what follows the last dot, in upper case on both sides, with each known extension. A
// bare ".png" counts as having the extension png, which the check of --format relies on.
bool HasExtensionOf(const std::string& AFileName, const std::vector<std::string>& AExtensions) {
  const size_t slash = AFileName.find_last_of('/');
  const size_t dot = AFileName.find_last_of('.');
  // A dot before the last slash belongs to a folder: in "a.b/c" the dot is at 1 and the slash at
  // 3, so the file has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string ext = UpperCaseAscii(std::string_view(AFileName).substr(dot + 1));
  for (const std::string& known : AExtensions)
    if (ext == UpperCaseAscii(known)) return true;
  return false;
}

std::string JoinedExtensions(const std::vector<std::string>& AExtensions) {
  std::string t;
  for (const std::string& e : AExtensions) t += (t.empty() ? "" : ", ") + e;
  return t.empty() ? "(none installed)" : t;
}

}  // namespace

// The settings are written only in the last line, after the name and the range have been checked,
// so a refused assignment leaves them as they were.
void ApplySetting(TFilterSettings& ASettings, std::string_view AAssignment) {
  // The split is at the first '=', so in "A=1=2" the value's text is "1=2", which then fails as a
  // number.
  const size_t eq = AAssignment.find('=');
  if (eq == std::string_view::npos) throw EUsageError("--set expects NAME=VALUE, not " + Quoted(AAssignment));
  const std::string_view name = AAssignment.substr(0, eq);
  const std::string_view text = AAssignment.substr(eq + 1);
  const TSettingInfo* info = FindSetting(name);
  if (!info) {
    std::string known;
    for (const TSettingInfo& s : SettingInfos())
      known += std::string(known.empty() ? "" : ", ") + s.Name + " (" + RangeText(s) + ")";
    // The derived class lets a caller tell a wrong name from a wrong value, while a handler for
    // EUsageError still catches both.
    throw EUnknownSetting("unknown setting " + Quoted(name) + "; the settings are " + known);
  }
  const std::optional<int32_t> value = ReadWhole<int32_t>(text);
  if (!value || *value < info->Min || *value > info->Max)
    throw EUsageError(std::string(info->Name) + " takes an integer in " + RangeText(*info) + ", not " + Quoted(text));
  // Field is a pointer to a member of TFilterSettings, so this one line stores any setting in the
  // table without a branch for each.
  ASettings.*(info->Field) = *value;
}

uint64_t PictureSeed(uint64_t ASeed, std::string_view AInput) {
  const size_t slash = AInput.find_last_of('/');
  // "a/b/cat.png" and "cat.png" both hash as "cat.png". Two inputs of the same name in different
  // folders therefore get the same seed.
  const std::string_view name = slash == std::string_view::npos ? AInput : AInput.substr(slash + 1);
  // FNV-1a over the name's bytes, then both words through the generator's mixing step.
  uint64_t hash = 0xCBF29CE484222325ULL;
  // The cast to uint8_t matters for bytes from 0x80 up: where char is signed they would be
  // sign-extended and change the upper bits of the hash, so the seed would differ between
  // platforms.
  for (const char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001B3ULL;
  TRandom mix(ASeed ^ hash);
  // The first draw has a statement of its own because the operands of | may be evaluated in either
  // order. Two calls in one expression could swap the halves and change the seeds.
  const uint64_t high = mix.Next();
  return high << 32 | mix.Next();
}

// The number is tried first, then the caption. A number outside the groups, such as 7, is not
// refused at once but goes on to the captions and ends in the message below when none matches.
int32_t ParseGroup(const std::string& AText) {
  if (const std::optional<int32_t> n = ReadWhole<int32_t>(AText); n && *n >= 0 && *n < GroupCount) return *n;
  const std::string wanted = UpperCaseAscii(AText);
  for (const TGroupInfo& g : GroupInfos())
    if (wanted == UpperCaseAscii(g.ButtonCaption)) return g.Number;
  throw EUsageError("unknown group " + Quoted(AText) + "; use " + GroupChoices());
}

namespace {

// Group 0 is set after SetDefaultSettings, so a step without --group runs group 0 whatever the
// defaults put in that field.
TFilterStep DefaultStep() {
  TFilterStep step;
  SetDefaultSettings(step.Settings);
  step.Settings.FilterGroup = 0;
  return step;
}

// "--opt=value" or "--opt value" at AArgs[AI] (AI moved past the value): the name and value.
std::pair<std::string, std::string> OptionValue(const std::vector<std::string>& AArgs, size_t& AI) {
  const std::string& arg = AArgs[AI];
  // Only the first '=' separates, so "--set=NAME=3" gives the name "--set" and the value "NAME=3".
  const size_t eq = arg.find('=');
  const std::string name = arg.substr(0, eq);
  if (eq != std::string::npos) return {name, arg.substr(eq + 1)};
  // The next word is taken as the value even when it begins with '-'. Moving AI here keeps the
  // caller's loop from reading that word again as an option.
  if (AI + 1 < AArgs.size()) return {name, AArgs[++AI]};
  throw EUsageError(name + " needs a value");
}

// These are the names that ApplyStepOption handles. A step option added here needs its own branch
// there.
bool IsStepOption(const std::string& AName) { return AName == "--group" || AName == "--set" || AName == "--seed"; }

// Call it only with a name that IsStepOption accepts: the last branch takes every other name as
// --seed.
void ApplyStepOption(TFilterStep& AStep, const std::string& AName, const std::string& AValue) {
  if (AName == "--group") {
    AStep.Settings.FilterGroup = ParseGroup(AValue);
  } else if (AName == "--set") {
    ApplySetting(AStep.Settings, AValue);
  } else {
    AStep.Seed = ParseSeed(AValue);
  }
}

}  // namespace

// Starts from the default step, so no words at all give that step unchanged. Later words overwrite
// earlier ones, as on the command line.
TFilterStep ParseStepWords(const std::vector<std::string>& AWords) {
  TFilterStep step = DefaultStep();
  for (size_t i = 0; i < AWords.size(); ++i) {
    const std::string name = AWords[i].substr(0, AWords[i].find('='));
    // The name is checked before its value is fetched, so an unknown last word is reported as
    // unknown and not as lacking a value.
    if (!IsStepOption(name)) throw EUsageError("a step takes only --group, --set and --seed, not " + Quoted(AWords[i]));
    const auto [option, value] = OptionValue(AWords, i);
    ApplyStepOption(step, option, value);
  }
  return step;
}

// Works in three stages: a first look for --help, the walk over the words, then the checks that
// need the whole line. A step is built up in the local step and joins o.Steps at --then or after
// the walk.
TFilterOptions ParseFilterOptions(const std::vector<std::string>& AArgs, const std::vector<std::string>& AWritable,
                                  const TExtraWords& AExtra) {
  TFilterOptions o;
  // --help is answered whatever else the line holds.
  for (const std::string& arg : AArgs) {
    // After "--" a word "--help" is a file name, so the search stops there.
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      o.Help = true;
      // Even here Steps holds one default step, but Inputs stays empty: options with Help set
      // describe nothing to run.
      o.Steps = {DefaultStep()};
      return o;
    }
  }
  std::vector<std::string> positional;
  std::vector<std::string> batchWords;  // given, for the message when --output-dir is missing
  bool optionsEnded = false;
  TFilterStep step = DefaultStep();
  bool stepWords = false;  // the current step has words of its own, or follows --then
  const auto isExtra = [&](const std::string& AName) {
    return std::find(AExtra.ValueOptions.begin(), AExtra.ValueOptions.end(), AName) != AExtra.ValueOptions.end();
  };
  for (size_t i = 0; i < AArgs.size(); ++i) {
    const std::string& arg = AArgs[i];
    // A lone "-" and an empty word are shorter than two characters and count as file names, as
    // does everything after "--".
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--then") {
      // A leading --then and two in a row are refused here, because stepWords is false until a
      // step option has been read and again after each --then.
      if (!stepWords) throw EUsageError("--then follows a step's --group, --set or --seed");
      o.Steps.push_back(step);
      step = DefaultStep();
      stepWords = false;
      continue;
    }
    if (arg == "--lossless") {
      o.Save.Lossless = true;
      continue;
    }
    // Picks the member that the word switches on, or null for any other word. The whole word is
    // compared, so "--overwrite=1" does not match and is refused below as an unknown option.
    if (bool* flag = arg == "--recursive"       ? &o.Recursive
                     : arg == "--overwrite"     ? &o.Overwrite
                     : arg == "--skip-existing" ? &o.SkipExisting
                     : arg == "--dry-run"       ? &o.DryRun
                                                : nullptr) {
      *flag = true;
      batchWords.push_back(arg);
      continue;
    }
    const std::string name = arg.substr(0, arg.find('='));
    // This list and the chain of branches below must name the same options. The chain's last
    // branch takes whatever is left as --output-dir, so a name added only here would have its
    // value stored as the output folder.
    if (!IsStepOption(name) && name != "--preview" && name != "--bench" && name != "--output-dir" &&
        name != "--metadata" && name != "--quality" && name != "--png-compression" && name != "--recipe" &&
        name != "--format" && name != "--name" && name != "--report" && !isExtra(name))
      throw EUsageError("unknown option " + Quoted(arg) + "; see --help");
    const auto [option, value] = OptionValue(AArgs, i);
    if (IsStepOption(option)) {
      ApplyStepOption(step, option, value);
      stepWords = true;
    } else if (isExtra(option)) {
      // Kept as text in the order given, duplicates included; checking the values is left to the
      // caller that named these options.
      o.Extra.emplace_back(option, value);
    } else if (option == "--preview") {
      o.Preview = ParsePreview(value);
    } else if (option == "--bench") {
      o.BenchRuns = ParseBench(value);
    } else if (option == "--metadata") {
      o.Save.Metadata = ParseMetadataPolicy(value);
    } else if (option == "--quality") {
      o.Save.Quality = ParseQuality(value);
    } else if (option == "--png-compression") {
      o.Save.PngCompression = ParsePngCompression(value);
    } else if (option == "--recipe") {
      if (value.empty()) throw EUsageError("--recipe needs a file");
      o.RecipeFile = value;
    } else if (option == "--format") {
      // One leading dot is dropped, so ".png" and "png" both store "png". The dot is put back for
      // HasExtensionOf, which finds an extension only behind one.
      const std::string ext = !value.empty() && value[0] == '.' ? value.substr(1) : value;
      if (!HasExtensionOf("." + ext, AWritable))
        throw EUsageError("--format must be one of " + JoinedExtensions(AWritable) + ", got " + Quoted(value));
      o.Format = ext;
      batchWords.push_back(option);
    } else if (option == "--name") {
      // Called only for its check: the result is dropped and the text itself is kept.
      ParseNameTemplate(value);
      o.NameTemplate = value;
      batchWords.push_back(option);
    } else if (option == "--report") {
      if (value.empty()) throw EUsageError("--report needs a file");
      o.ReportFile = value;
      batchWords.push_back(option);
    } else {
      // --output-dir is not put into batchWords, since it is the option that those words depend
      // on.
      if (value.empty()) throw EUsageError("--output-dir needs a directory");
      o.OutputDir = value;
    }
  }
  // At this point Steps holds only steps closed by --then, and the last one is still in step.
  // "--group 1 --then" arrives with one closed step and stepWords false.
  if (!o.Steps.empty() && !stepWords) throw EUsageError("--then is not followed by a step");
  if (o.RecipeFile) {
    if (stepWords || !o.Steps.empty())
      throw EUsageError("--recipe FILE takes the place of --group, --set, --seed and --then");
  } else {
    // Pushed even when no step option was given, so without a recipe Steps has at least one entry
    // and a plain INPUT OUTPUT runs the default step.
    o.Steps.push_back(step);
  }
  if (o.Overwrite && o.SkipExisting) throw EUsageError("--overwrite and --skip-existing exclude each other");

  // With a folder to write into, every file name is an input. This returns before the checks
  // below, which hold for the form INPUT OUTPUT only.
  if (o.OutputDir) {
    if (positional.empty()) throw EUsageError("--output-dir needs at least one INPUT");
    o.Inputs = std::move(positional);
    return o;
  }
  if (AExtra.OutputDirRequired) throw EUsageError("--output-dir DIR is needed");
  // Names the first batch word that was given, in the form in which it was recorded.
  if (!batchWords.empty()) throw EUsageError(batchWords.front() + " goes with --output-dir DIR");
  if (positional.size() != 2)
    throw EUsageError("expected INPUT OUTPUT (or --output-dir DIR INPUT...), got " + IntToStr(positional.size()) +
                      " file names; see --help");
  // Checked while parsing, so that an output type that cannot be written is reported before a
  // picture is read or filtered.
  if (!HasExtensionOf(positional[1], AWritable))
    throw EUsageError("cannot write " + Quoted(positional[1]) + ": the output's extension must be one of " +
                      JoinedExtensions(AWritable));
  o.Inputs = {positional[0]};
  o.Output = positional[1];
  return o;
}

// Writes only what differs from the defaults, in the form that ParseFilterOptions reads. Options
// with a RecipeFile have no Steps yet, so WithRecipeFile must have replaced it by the steps first;
// otherwise the words would hold none.
std::vector<std::string> FilterJobWords(const TFilterOptions& AOptions) {
  std::vector<std::string> words;
  for (const TFilterStep& step : AOptions.Steps) {
    // words is still empty at the first step, so the separator is written only ahead of a later
    // one.
    if (!words.empty()) words.push_back("--then");
    const std::vector<std::string> stepWords = StepWords(step);
    words.insert(words.end(), stepWords.begin(), stepWords.end());
  }
  if (AOptions.Preview)
    words.insert(words.end(),
                 {"--preview", IntToStr(AOptions.Preview->Width) + "x" + IntToStr(AOptions.Preview->Height)});
  if (AOptions.BenchRuns > 0) words.insert(words.end(), {"--bench", IntToStr(AOptions.BenchRuns)});
  // Looks up the word for the policy. Keep is the default and needs no words.
  for (const auto& [policy, word] : MetadataPolicyWords)
    if (policy == AOptions.Save.Metadata && policy != TMetadataPolicy::Keep)
      words.insert(words.end(), {"--metadata", std::string(word)});
  // An unset quality is left out and not written as a number, so the worker too sees that none was
  // given.
  if (AOptions.Save.Quality) words.insert(words.end(), {"--quality", IntToStr(*AOptions.Save.Quality)});
  if (AOptions.Save.PngCompression) {
    words.push_back("--png-compression");
    words.push_back(IntToStr(*AOptions.Save.PngCompression));
  }
  if (AOptions.Save.Lossless) words.push_back("--lossless");
  return words;
}

// The default PNG level is inserted from its constant, but the other numbers, such as the quality
// range and its default of 95, are plain text here and must be edited by hand when the limits
// change.
std::string BatchOptionsHelp() {
  return "Steps:\n"
         "  --group G          filter group, by number or button caption (default 0)\n"
         "  --set NAME=VALUE   a stored setting; settings not given keep their defaults\n"
         "  --seed N           repeatable randomness: the step's generator is seeded from\n"
         "                     N and the input's file name (without it, from the clock)\n"
         "  --then             ends a step; the next starts from the defaults again\n"
         "  --recipe FILE      the steps are FILE's lines, one step a line in the words\n"
         "                     above ('#' starts a comment)\n"
         "\n"
         "Saving:\n"
         "  --metadata WHAT    what the result keeps of INPUT's Exif, XMP, IPTC and comment:\n"
         "                     keep (the default; brought up to date: upright, new size, no\n"
         "                     thumbnail), strip (none), no-location (all but GPS and places)\n"
         "  --quality N        1 to 100, for jpg (default 95), webp, heic, avif and jxl\n"
         "                     (default lossless for webp and jxl; 100 is lossless for webp)\n"
         "  --png-compression N\n"
         "                     0 (stored) to 9 (smallest), zlib's scale, for png (default " +
         IntToStr(DefaultPngCompression) +
         ")\n"
         "  --lossless         the lossless form of webp, heic, avif and jxl\n"
         "\n"
         "Batch:\n"
         "  --output-dir DIR   write each INPUT's result into DIR (made when missing), in\n"
         "                     parallel; an INPUT that is a folder stands for its pictures\n"
         "  --format EXT       the results' type (default: each INPUT's own where it is\n"
         "                     writable, else png)\n"
         "  --name TEMPLATE    each result's name (default '{stem}{ext}'): {stem} the INPUT's\n"
         "                     name without its extension, {ext} the result's extension\n"
         "                     with its dot, {parent} the name of the INPUT's folder, {n} its\n"
         "                     number in the batch ({n:3}: three digits, 001)\n"
         "  --recursive        a folder's pictures at every depth, its tree mirrored in DIR\n"
         "  --overwrite        replace results that exist\n"
         "  --skip-existing    leave INPUTs whose result exists alone (resumes a batch)\n"
         "  --dry-run          print each INPUT -> result and exit, writing nothing\n"
         "  --report FILE      one line per INPUT (input, status, message, output) as TSV\n"
         "  Nothing runs when two INPUTs would have one result, a result would replace an\n"
         "  INPUT, or a result exists without --overwrite or --skip-existing; nor while\n"
         "  another batch writes into DIR. Each failure is reported with its INPUT, then a\n"
         "  line sums up.\n";
}

// Neighbouring literals are joined before any + is applied, and each + here has a std::string on
// one side. Keep it so when moving lines, as two literals cannot be added.
std::string FilterHelpText(const std::vector<std::string>& AWritable) {
  std::string t =
      "Usage: lumaret-filter [STEP] [--then STEP]... [OPTION]... INPUT OUTPUT\n"
      "  or:  lumaret-filter --recipe FILE [OPTION]... INPUT OUTPUT\n"
      "  or:  lumaret-filter [STEP | --recipe FILE] [OPTION]... --output-dir DIR INPUT...\n"
      "\n"
      "A STEP is [--group G] [--set NAME=VALUE]... [--seed N]; steps are separated by --then.\n"
      "\n"
      "Runs the filter that each step's group and mode select on a picture, step after step,\n"
      "and writes the result.\n"
      "\n" +
      BatchOptionsHelp() +
      "\n"
      "Other options:\n"
      "  --preview WxH      filter what the dialog previews in an area of W x H pixels\n"
      "  --bench N          run the filter N times on fresh copies; print minimum and\n"
      "                     median time of the filter alone to standard error\n"
      "  --help             this text\n"
      "  --                 end of options (for file names beginning with -)\n"
      "\n"
      "OUTPUT's extension picks the format: " +
      JoinedExtensions(AWritable) +
      " (jpg and jpeg lossy).\n"
      "Exit status: 0 success, 1 usage or file error, 2 the filter raised an error.\n"
      "\n";
  return t + FilterGroupsHelpText();
}

std::string FilterGroupsHelpText() {
  std::string t = "Groups and their modes:\n";
  for (const TGroupInfo& g : GroupInfos()) {
    t += "  " + IntToStr(g.Number) + " " + Quoted(g.ButtonCaption);
    // A group whose ModeField has no setting has a single filter, so its line ends here without a
    // list of modes.
    const TSettingInfo* mode = SettingInfoOf(g.ModeField);
    if (!mode) {
      t += "  (one filter, no modes)\n";
      continue;
    }
    t += "  (modes by " + std::string(mode->Name) + ")\n";
    // Modes count from 1 while the captions are indexed from 0: the first caption is printed as
    // NAME=1.
    for (size_t m = 0; m < g.ModeCaptions.size(); ++m)
      t += "      " + std::string(mode->Name) + "=" + IntToStr(static_cast<int64_t>(m) + 1) + "  " +
           Quoted(g.ModeCaptions[m]) + "\n";
  }
  t += "\nSettings (NAME  range  default):\n";
  for (const TGroupInfo& g : GroupInfos()) {
    t += "  group " + IntToStr(g.Number) + " " + Quoted(g.ButtonCaption) + ":\n";
    // Goes through the whole table once for each group, so settings appear under their group in
    // table order, even where the table mixes groups.
    for (const TSettingInfo& s : SettingInfos()) {
      if (s.Group != g.Number) continue;
      std::string line = "    " + std::string(s.Name);
      // Pads to column 24 but leaves at least one blank. A name of 10 letters makes 14 characters
      // and is filled up to 24; one of 25 letters makes 29 and gets a single blank, pushing the
      // rest of its line to the right.
      line.resize(std::max<size_t>(line.size() + 1, 24), ' ');
      line += RangeText(s);
      line.resize(std::max<size_t>(line.size() + 1, 36), ' ');
      t += line + "default " + IntToStr(s.Default) + "\n";
    }
  }
  return t;
}

}  // namespace lumaret
