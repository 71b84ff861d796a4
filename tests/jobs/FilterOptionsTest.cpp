/*
 * Checks how command-line words become a TFilterOptions, mostly through ParseFilterOptions, and
 * how that result turns back into words. Two tables drive the bulk of it: accepted command lines,
 * compared field by field with an expected options object, and refused ones, whose EUsageError
 * text must contain given fragments. Smaller tests then cover ApplySetting, PictureSeed, the round
 * trip through FilterJobWords, a caller's extra words and --help. The writable extensions are
 * passed in by the tests, so the outcomes do not depend on which formats the program can really
 * write.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <lumaret/jobs/FilterOptions.h>

namespace lumaret {
namespace {

using Args = std::vector<std::string>;

// The writer's types as the tool passes them (the parser takes whatever list it is given).
const std::vector<std::string> Writable = {"bmp", "jpeg", "jpg", "tif", "tiff", "png", "ppm"};

// Gives the settings a step starts from. SetDefaultSettings leaves FilterGroup as it finds it, so
// the group is set to 0 here explicitly, which is the group a step gets when no --group is given.
TFilterSettings Defaults() {
  TFilterSettings s;
  SetDefaultSettings(s);
  s.FilterGroup = 0;
  return s;
}

// One accepted command line. Expect receives options already filled for the plain "in.bmp out.png"
// call and edits just what the extra words should change, so a case that passes an empty function
// claims that its words leave everything at the defaults.
struct TValidCase {
  const char* Name;
  Args Arguments;
  std::function<void(TFilterOptions&)> Expect;  // turns the default options into the expected ones
};

// Covers both spellings of a value, the next word and the part after '='. With
// "--set=Brightness=512" the first '=' ends the option name and the second separates setting from
// value. A group may be given by number or by button caption, without regard to case: "adjust
// COLOR" finds "Adjust color", which is group 0, so nothing differs from the defaults.
TEST(FilterOptions, ParsesValidCommandLines) {
  const std::vector<TValidCase> cases = {
      {"DefaultsAsAtStart", {"in.bmp", "out.png"}, [](TFilterOptions&) {}},
      {"GroupByNumber",
       {"--group", "2", "in.bmp", "out.png"},
       [](TFilterOptions& o) { o.Steps[0].Settings.FilterGroup = 2; }},
      {"GroupByCaption",
       {"--group", "BoxBlur", "in.bmp", "out.png"},
       [](TFilterOptions& o) { o.Steps[0].Settings.FilterGroup = 1; }},
      {"GroupCaptionWithBlankAnyCase", {"--group=adjust COLOR", "in.bmp", "out.png"}, [](TFilterOptions&) {}},
      {"Misc2IsTheButtonCaption",
       {"--group", "Misc2", "in.bmp", "out.png"},
       [](TFilterOptions& o) { o.Steps[0].Settings.FilterGroup = 3; }},
      {"SettingsAtTheirRangeEnds",
       {"--set", "ExposureValue=-255", "--set=Brightness=512", "--set", "BlurIterations=1", "in.bmp", "out.tif"},
       [](TFilterOptions& o) {
         // The ends of a range are themselves allowed: -255 is the minimum of ExposureValue, 512
         // the maximum of Brightness and 1 the minimum of BlurIterations. The usage-error table
         // holds the neighbours just outside, such as -256 for ExposureValue.
         o.Steps[0].Settings.ExposureValue = -255, o.Steps[0].Settings.Brightness = 512,
         o.Steps[0].Settings.BlurIterations = 1;
         o.Output = "out.tif";
       }},
      {"LastOfARepeatedSettingWins",
       {"--set", "Contrast=5", "--set", "Contrast=-7", "in.bmp", "out.png"},
       [](TFilterOptions& o) { o.Steps[0].Settings.Contrast = -7; }},
      {"SettingDoesNotChangeGroup",
       {"--set", "Misc2Mode=3", "in.bmp", "out.png"},
       [](TFilterOptions& o) { o.Steps[0].Settings.Misc2Mode = 3; }},
      {"PreviewAndBench",
       {"--preview", "320x200", "--bench", "5", "in.bmp", "out.JPEG"},
       [](TFilterOptions& o) {
         // The extension is accepted in capitals although the list has "jpeg" in small letters,
         // and the output name must come back exactly as typed.
         o.Preview = TPreviewArea{320, 200}, o.BenchRuns = 5;
         o.Output = "out.JPEG";
       }},
      {"SeedUpTo64Bits",
       {"--seed", "18446744073709551615", "in.bmp", "out.png"},
       [](TFilterOptions& o) { o.Steps[0].Seed = 18446744073709551615ULL; }},
      {"DashDashEndsOptions",
       {"--", "-in.bmp", "--out.png"},
       [](TFilterOptions& o) { o.Inputs = {"-in.bmp"}, o.Output = "--out.png"; }},
      {"StepsSeparatedByThenEachFromTheDefaults",
       {"--group", "Misc", "--set", "MiscMode=4", "--seed", "7", "--then", "--set", "Contrast=3", "--then", "--group=1",
        "in.bmp", "out.png"},
       [](TFilterOptions& o) {
         o.Steps[0].Settings.FilterGroup = 2, o.Steps[0].Settings.MiscMode = 4, o.Steps[0].Seed = 7;
         // Nothing carries over a --then. The first step has group 2, MiscMode 4 and seed 7, but
         // the second is back at group 0 with no seed (std::nullopt) and differs from the defaults
         // in Contrast alone; the third in turn has group 1 and not Contrast 3.
         o.Steps.push_back({Defaults(), std::nullopt});
         o.Steps[1].Settings.Contrast = 3;
         o.Steps.push_back({Defaults(), std::nullopt});
         o.Steps[2].Settings.FilterGroup = 1;
       }},
      {"RecipeInPlaceOfTheSteps",
       {"--recipe", "holiday.recipe", "in.bmp", "out.png"},
       [](TFilterOptions& o) {
         // With --recipe the parser just records the file name. The step list stays empty, without
         // even the default step that a command line with no step words gets.
         o.Steps.clear();
         o.RecipeFile = "holiday.recipe";
       }},
      {"SaveOptionsAnywhere",
       {"--metadata", "no-location", "--group", "1", "--then", "--quality=80", "--set", "Contrast=2", "--lossless",
        "--png-compression", "0", "in.bmp", "out.png"},
       [](TFilterOptions& o) {
         o.Steps[0].Settings.FilterGroup = 1;
         o.Steps.push_back({Defaults(), std::nullopt});
         o.Steps[1].Settings.Contrast = 2;
         // Saving options belong to the whole job, whichever step they are written in: --metadata
         // stands before the first step's words and --quality after --then, yet all land in the
         // one Save. The final 0 is a given compression level, the lowest allowed, and must not be
         // taken for a missing one.
         o.Save = TSaveOptions{TMetadataPolicy::NoLocation, 80, true, 0};
       }},
      {"OutputDirTakesEveryInput",
       {"--output-dir", "res", "a.bmp", "b.jpg", "c.tif"},
       [](TFilterOptions& o) {
         o.OutputDir = "res", o.Inputs = {"a.bmp", "b.jpg", "c.tif"};
         // The baseline holds "out.png", so it has to be emptied: with --output-dir each file name
         // is an input and there is no single output.
         o.Output.clear();
       }},
      {"BatchWords",
       {"--format", ".JPG", "--name={n:3}{ext}", "--recursive", "--overwrite", "--dry-run", "--report", "r.tsv",
        "--output-dir", "res", "photos"},
       [](TFilterOptions& o) {
         o.OutputDir = "res", o.Inputs = {"photos"};
         o.Output.clear();
         // ".JPG" loses its leading dot but keeps its capitals. The template is stored unexpanded,
         // with {n:3} and {ext} still in it.
         o.Format = "JPG", o.NameTemplate = "{n:3}{ext}", o.Recursive = o.Overwrite = o.DryRun = true;
         o.ReportFile = "r.tsv";
       }},
  };
  for (const TValidCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFilterOptions expected;
    // The baseline is built anew for each case, so one case's edits cannot leak into the next. It
    // has to be complete before Expect runs, because the cases index Steps[0] directly.
    expected.Steps = {TFilterStep{Defaults(), std::nullopt}};
    expected.Inputs = {"in.bmp"};
    expected.Output = "out.png";
    c.Expect(expected);
    const TFilterOptions got = ParseFilterOptions(c.Arguments, Writable);
    EXPECT_FALSE(got.Help);
    EXPECT_EQ(got.Steps, expected.Steps);
    EXPECT_EQ(got.RecipeFile, expected.RecipeFile);
    EXPECT_EQ(got.Save, expected.Save);
    EXPECT_EQ(got.Preview, expected.Preview);
    EXPECT_EQ(got.BenchRuns, expected.BenchRuns);
    EXPECT_EQ(got.OutputDir, expected.OutputDir);
    EXPECT_EQ(got.Inputs, expected.Inputs);
    EXPECT_EQ(got.Output, expected.Output);
    EXPECT_EQ(got.Format, expected.Format);
    EXPECT_EQ(got.NameTemplate, expected.NameTemplate);
    // The four flags are compared together, SkipExisting included, so an option that switched on
    // the wrong flag would fail here even though none of the accepted cases uses --skip-existing.
    EXPECT_EQ(std::make_tuple(got.Recursive, got.Overwrite, got.SkipExisting, got.DryRun),
              std::make_tuple(expected.Recursive, expected.Overwrite, expected.SkipExisting, expected.DryRun));
    EXPECT_EQ(got.ReportFile, expected.ReportFile);
  }
}

// One refused command line. Each of MessageParts must occur somewhere in the error text, in no
// fixed order, which leaves the wording around them free to change.
struct TUsageCase {
  const char* Name;
  Args Arguments;
  std::vector<std::string> MessageParts;
};

// The messages have to help the user correct the call: they name the option or setting, what it
// allows and often the rejected text in quotes. Some cases are easy to misread. "1O" ends in a
// letter, 99999999999 must be reported against 0..512 and not wrap round, 18446744073709551616 is
// one more than the largest 64-bit seed, and the dot in "dir.png/out" belongs to the folder, so
// that name has no extension.
TEST(FilterOptions, RejectsUsageErrorsNamingWhatIsAllowed) {
  const std::vector<TUsageCase> cases = {
      {"AboveRange", {"--set", "BlurIterations=11", "in.bmp", "out.png"}, {"BlurIterations", "1..10", "\"11\""}},
      {"BelowRange", {"--set", "ExposureValue=-256", "in.bmp", "out.png"}, {"ExposureValue", "-255..512"}},
      {"ModeOutsideItsValues", {"--set", "Misc2Mode=0", "in.bmp", "out.png"}, {"Misc2Mode", "1..4"}},
      {"MalformedNumber", {"--set", "Contrast=1O", "in.bmp", "out.png"}, {"Contrast", "-100..100", "\"1O\""}},
      {"NumberBeyond32Bits", {"--set", "Saturation=99999999999", "in.bmp", "out.png"}, {"Saturation", "0..512"}},
      {"EmptyValue", {"--set", "MosaicSize=", "in.bmp", "out.png"}, {"MosaicSize", "0..100"}},
      {"UnknownSetting",
       {"--set", "Blur=3", "in.bmp", "out.png"},
       {"\"Blur\"", "BlurIterations (1..10)", "SplitColorAmount (0..255)"}},
      {"SettingNameIsCaseSensitive",
       {"--set", "contrast=3", "in.bmp", "out.png"},
       {"\"contrast\"", "Contrast (-100..100)"}},
      {"NoEqualsSign", {"--set", "Contrast", "in.bmp", "out.png"}, {"NAME=VALUE"}},
      {"UnknownGroupNumber", {"--group", "4", "in.bmp", "out.png"}, {"\"4\"", "0 \"Adjust color\"", "3 \"Misc2\""}},
      {"DialogCaptionIsNotAButton", {"--group", "Misc 2", "in.bmp", "out.png"}, {"\"Misc 2\"", "3 \"Misc2\""}},
      {"PreviewWithoutHeight", {"--preview", "320", "in.bmp", "out.png"}, {"--preview", "WxH"}},
      {"PreviewZero", {"--preview", "0x10", "in.bmp", "out.png"}, {"--preview"}},
      {"BenchZero", {"--bench", "0", "in.bmp", "out.png"}, {"--bench"}},
      {"SeedNegative", {"--seed", "-1", "in.bmp", "out.png"}, {"--seed", "\"-1\""}},
      {"SeedBeyond64Bits",
       {"--seed", "18446744073709551616", "in.bmp", "out.png"},
       {"--seed", "0..18446744073709551615"}},
      {"OptionWithoutValue", {"in.bmp", "out.png", "--group"}, {"--group needs a value"}},
      {"UnknownOption", {"--grup", "1", "in.bmp", "out.png"}, {"\"--grup\""}},
      {"MissingOutput", {"in.bmp"}, {"INPUT OUTPUT"}},
      {"TooManyFiles", {"a.bmp", "b.png", "c.png"}, {"INPUT OUTPUT"}},
      {"UnwritableExtension", {"in.bmp", "out.gif"}, {"\"out.gif\"", "bmp, jpeg, jpg, tif, tiff, png, ppm"}},
      {"UpperCaseIsTheSameType", {"in.bmp", "out.GIF"}, {"\"out.GIF\""}},
      {"NoExtension", {"in.bmp", "dir.png/out"}, {"\"dir.png/out\""}},
      {"OutputDirWithoutInputs", {"--output-dir", "res"}, {"INPUT"}},
      {"ThenFirst", {"--then", "--group", "1", "in.bmp", "out.png"}, {"--then follows a step"}},
      {"ThenLast", {"--group", "1", "--then", "in.bmp", "out.png"}, {"--then is not followed by a step"}},
      {"RecipeBesideSteps",
       {"--recipe", "r.txt", "--group", "1", "in.bmp", "out.png"},
       {"--recipe FILE takes the place"}},
      {"UnknownMetadataWord", {"--metadata", "some", "in.bmp", "out.png"}, {"keep, strip, no-location", "\"some\""}},
      {"QualityZero", {"--quality", "0", "in.bmp", "out.png"}, {"--quality", "1 to 100"}},
      {"QualityAbove100", {"--quality", "101", "in.bmp", "out.png"}, {"--quality", "\"101\""}},
      {"PngCompressionAbove9",
       {"--png-compression=10", "in.bmp", "out.png"},
       {"--png-compression", "0 to 9", "\"10\""}},
      {"PngCompressionNotANumber", {"--png-compression", "fast", "in.bmp", "out.png"}, {"\"fast\""}},
      {"FormatNotWritable", {"--format", "gif", "--output-dir", "d", "in.bmp"}, {"--format", "\"gif\"", "bmp, jpeg"}},
      {"NameWithUnknownField", {"--name", "{base}.png", "--output-dir", "d", "in.bmp"}, {"{base}", "{stem}"}},
      {"BatchWordWithoutOutputDir", {"--recursive", "in.bmp", "out.png"}, {"--recursive goes with --output-dir"}},
      {"OverwriteAndSkip",
       {"--overwrite", "--skip-existing", "--output-dir", "d", "in.bmp"},
       {"--overwrite and --skip-existing"}},
  };
  for (const TUsageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      ParseFilterOptions(c.Arguments, Writable);
      // Reached only when the parser did not throw; without this line a command line wrongly
      // accepted would pass unnoticed. An exception of another type is not caught below, so
      // googletest reports it as a failure too.
      ADD_FAILURE() << "accepted";
    } catch (const EUsageError& e) {
      for (const std::string& part : c.MessageParts)
        EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
  }
}

// A caller can tell a name that does not exist from a bad value for one that does by the exception
// type. The first gives EUnknownSetting, the second an EUsageError that is not an EUnknownSetting.
TEST(FilterOptions, UnknownSettingIsItsOwnError) {
  TFilterSettings s = Defaults();
  EXPECT_THROW(ApplySetting(s, "Blur=3"), EUnknownSetting);
  try {
    ApplySetting(s, "BlurIterations=11");
    ADD_FAILURE() << "accepted";
  } catch (const EUnknownSetting&) {
    // Handlers are tried in order, so this one must stay ahead of the EUsageError handler; behind
    // it, an EUnknownSetting that is also an EUsageError would be swallowed there and the test
    // would pass wrongly.
    ADD_FAILURE() << "a known setting out of range";
  } catch (const EUsageError&) {
  }
  ApplySetting(s, "BlurIterations=4");
  EXPECT_EQ(s.BlurIterations, 4);
}

// A picture's seed follows N and the file's own name, not the folder it lies in.
TEST(FilterOptions, PictureSeedComesFromTheSeedAndTheFileName) {
  EXPECT_EQ(PictureSeed(7, "a.png"), PictureSeed(7, "/data/in/a.png"));
  EXPECT_EQ(PictureSeed(7, "x/a.png"), PictureSeed(7, "y/z/a.png"));
  EXPECT_NE(PictureSeed(7, "a.png"), PictureSeed(7, "b.png"));
  EXPECT_NE(PictureSeed(7, "a.png"), PictureSeed(8, "a.png"));
  // The extension counts as part of the name, so a.png and a.jpg in one batch get different seeds.
  EXPECT_NE(PictureSeed(7, "a.png"), PictureSeed(7, "a.jpg"));
}

// The batch's workers get the steps and the saving's options as words, and read them back as
// the same options.
TEST(FilterOptions, JobWordsGiveTheSameJob) {
  const TFilterOptions o =
      ParseFilterOptions({"--group",  "Misc",       "--set",        "MiscMode=4", "--set",      "SprayAmount=12",
                          "--seed",   "7",          "--then",       "--set",      "Contrast=3", "--preview",
                          "40x30",    "--metadata", "strip",        "--quality",  "80",         "--lossless",
                          "--format", "png",        "--output-dir", "res",        "a.bmp"},
                         Writable);
  std::vector<std::string> words = FilterJobWords(o);
  EXPECT_EQ(std::count(words.begin(), words.end(), "--then"), 1);
  // --format was given above but concerns the choice of result names in a batch, so it must not be
  // among a single job's words. Two steps need exactly one --then between them.
  EXPECT_EQ(std::count(words.begin(), words.end(), "--format"), 0);
  // The words hold options only; the file names are added by whoever starts the job. The "--"
  // before them keeps a name that begins with '-' from being read as an option.
  words.insert(words.end(), {"--", "a.bmp", "out.png"});
  const TFilterOptions back = ParseFilterOptions(words, Writable);
  EXPECT_EQ(back.Steps, o.Steps);
  EXPECT_EQ(back.Save, o.Save);
  EXPECT_EQ(back.Preview, o.Preview);
}

// A caller's own options: their values returned, --output-dir required when asked.
TEST(FilterOptions, ExtraWordsOfACaller) {
  // The first member lists the additional options, each of which takes a value; the second, true,
  // makes --output-dir compulsory.
  const TExtraWords extra{{"--workers", "--scheduler"}, true};
  const TFilterOptions o = ParseFilterOptions(
      {"--workers", "3", "--group", "1", "--scheduler=tcp://h:1", "--output-dir", "d", "a.bmp"}, Writable, extra);
  // The pairs keep the order of the command line and are split at the first '=', and the step
  // words between them are still parsed as usual.
  EXPECT_EQ(o.Extra,
            (std::vector<std::pair<std::string, std::string>>{{"--workers", "3"}, {"--scheduler", "tcp://h:1"}}));
  EXPECT_EQ(o.Steps[0].Settings.FilterGroup, 1);
  // Two plain file names would be a complete command otherwise; here they are refused for want of
  // --output-dir. The next line shows that --workers is unknown unless the caller declares it.
  EXPECT_THROW(ParseFilterOptions({"a.bmp", "b.png"}, Writable, extra), EUsageError);
  EXPECT_THROW(ParseFilterOptions({"--workers", "3", "--output-dir", "d", "a.bmp"}, Writable), EUsageError);
}

TEST(FilterOptions, HelpWinsOverEverythingElse) {
  // "Blur" is no setting and there are no file names, yet --help at the very end still wins, so
  // errors found earlier must not be thrown before the remaining words have been looked at for it.
  EXPECT_TRUE(ParseFilterOptions({"--set", "Blur=3", "--help"}, Writable).Help);
  // After "--" it is a file name.
  EXPECT_THROW(ParseFilterOptions({"--", "--help"}, Writable), EUsageError);
}

}  // namespace
}  // namespace lumaret
