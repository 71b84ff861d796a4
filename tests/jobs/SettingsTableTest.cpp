// The main window's controls and settings as designed, written out once here and compared
// with everything that is derived from the description lines: the lines, the tag of each
// control and what it stores, the track-bar and radio numbers the window rewrites, every
// setting's range and default, the groups, and lumaret-filter --help.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <lumaret/dialog/gxControlLines.h>
#include <lumaret/jobs/FilterOptions.h>
#include <lumaret/settings/FilterSettings.h>

namespace lumaret {
namespace {

using S = TFilterSettings;

// What one stored setting must look like. Field is a pointer to member, so a loop can read and
// write the same setting in different TFilterSettings objects with s.*Field and can also compare
// it with the field the program's own table names.
struct TSettingRow {
  const char* Name;
  int32_t S::*Field;
  int32_t Group, Min, Max, Default;
};

// clang-format off
const TSettingRow ExpectedSettings[] = {
    {"BlurIterations",   &S::BlurIterations,   1,    1,  10,   3},
    {"BlurHorizontal",   &S::BlurHorizontal,   1,    0, 100,  10},
    {"BlurVertical",     &S::BlurVertical,     1,    0, 100,  10},
    {"AdjustMode",       &S::AdjustMode,       0,    1,   6,   1},
    {"ExposureValue",    &S::ExposureValue,    0, -255, 512,   0},
    {"Brightness",       &S::Brightness,       0,    0, 512, 255},
    {"Contrast",         &S::Contrast,         0, -100, 100,   0},
    {"Saturation",       &S::Saturation,       0,    0, 512, 255},
    {"MiscMode",         &S::MiscMode,         2,    1,   5,   1},
    {"MosaicSize",       &S::MosaicSize,       2,    0, 100,  10},
    {"SplitLightCount",  &S::SplitLightCount,  2,    0,  10,   1},
    {"SplitBlurAmount",  &S::SplitBlurAmount,  2,    0, 100,  10},
    {"SprayAmount",      &S::SprayAmount,      2,    0,  50,  10},
    {"RollVertical",     &S::RollVertical,     2,    0, 100,  10},
    {"RollHorizontal",   &S::RollHorizontal,   2,    0, 100,  10},
    {"Misc2Mode",        &S::Misc2Mode,        3,    1,   4,   1},
    {"SplitColorAmount", &S::SplitColorAmount, 3,    0, 255, 128},
};

// Every line; Tag 0 builds no control. A radio button stores Mode in its group's mode
// setting, a track bar its value in Setting; Number is the track-bar or radio number.
struct TLineRow {
  const char* Text;
  // Tags start again at 1 in each group and count track bars and radio buttons together, while
  // Number counts the two kinds apart. In group 0 the Exposure track bar has tag 3 but is track
  // bar 1. The "---" header lines belong to no group and have -1.
  int32_t Group, Tag, Number;
  int32_t S::*Field;
  // Modes start at 1, so 0 marks a row that is not a radio button; the loops below rely on this to
  // tell the two kinds of control apart.
  int32_t Mode;
};
// The position in this table is the line number that the groups' Begin and End and each control's
// Line refer to, so adding or moving a row shifts those numbers. In a "T:" line the first three
// numbers are the minimum, maximum and default of its setting: "T:1:10:3:1" gives BlurIterations
// 1..10 with default 3. The radio lines ending in 1 are those of the default modes.
const TLineRow Lines[] = {
    {"L:Iterations",                  1,  0, 0, nullptr, 0},
    {"T:1:10:3:1",                    1,  1, 1, &S::BlurIterations, 0},
    {"S:24",                          1,  0, 0, nullptr, 0},
    {"L:Horizontal blur",             1,  0, 0, nullptr, 0},
    {"T:0:100:10:10",                 1,  2, 2, &S::BlurHorizontal, 0},
    {"L:Vertical blur",               1,  0, 0, nullptr, 0},
    {"T:0:100:10:10",                 1,  3, 3, &S::BlurVertical, 0},
    {"--- Adjust color",             -1,  0, 0, nullptr, 0},
    {"R:Auto adjust:1",               0,  1, 1, &S::AdjustMode, 1},
    {"S:8",                           0,  0, 0, nullptr, 0},
    {"R:Exposure:0",                  0,  2, 2, &S::AdjustMode, 2},
    {"L:Exposure adjustment",         0,  0, 0, nullptr, 0},
    {"T:-255:512:0:32",               0,  3, 1, &S::ExposureValue, 0},
    {"S:8",                           0,  0, 0, nullptr, 0},
    {"R:Manuel adjustment:0",         0,  4, 3, &S::AdjustMode, 3},
    {"L:Brightness",                  0,  0, 0, nullptr, 0},
    {"T:0:512:255:16",                0,  5, 2, &S::Brightness, 0},
    {"L:Contrast",                    0,  0, 0, nullptr, 0},
    {"T:-100:100:0:10",               0,  6, 3, &S::Contrast, 0},
    {"L:Saturation",                  0,  0, 0, nullptr, 0},
    {"T:0:512:255:16",                0,  7, 4, &S::Saturation, 0},
    {"S:8",                           0,  0, 0, nullptr, 0},
    {"R:Grayscale(Hybrid):0",         0,  8, 4, &S::AdjustMode, 4},
    {"R:Grayscale(Average):0",        0,  9, 5, &S::AdjustMode, 5},
    {"R:Grayscale(Lightness):0",      0, 10, 6, &S::AdjustMode, 6},
    {"--- Misc",                     -1,  0, 0, nullptr, 0},
    {"R:Mosaic:1",                    2,  1, 1, &S::MiscMode, 1},
    {"T:0:100:10:10",                 2,  2, 1, &S::MosaicSize, 0},
    {"S:16",                          2,  0, 0, nullptr, 0},
    {"R:Split light:0",               2,  3, 2, &S::MiscMode, 2},
    {"T:0:10:1:1",                    2,  4, 2, &S::SplitLightCount, 0},
    {"S:16",                          2,  0, 0, nullptr, 0},
    {"R:Split blur:0",                2,  5, 3, &S::MiscMode, 3},
    {"T:0:100:10:10",                 2,  6, 3, &S::SplitBlurAmount, 0},
    {"S:16",                          2,  0, 0, nullptr, 0},
    {"R:Spray:0",                     2,  7, 4, &S::MiscMode, 4},
    {"T:0:50:10:5",                   2,  8, 4, &S::SprayAmount, 0},
    {"S:16",                          2,  0, 0, nullptr, 0},
    {"R:Roll Horizontal/Vertical:0",  2,  9, 5, &S::MiscMode, 5},
    {"T:0:100:10:10",                 2, 10, 5, &S::RollVertical, 0},
    {"T:0:100:10:10",                 2, 11, 6, &S::RollHorizontal, 0},
    {"---Misc 2",                    -1,  0, 0, nullptr, 0},
    {"L:Diverse Graphics fx",         3,  0, 0, nullptr, 0},
    {"S:24",                          3,  0, 0, nullptr, 0},
    {"R:Split color:1",               3,  1, 1, &S::Misc2Mode, 1},
    {"T:0:255:128:16",                3,  2, 1, &S::SplitColorAmount, 0},
    {"S:16",                          3,  0, 0, nullptr, 0},
    {"R:Auto adjust Y channel:0",     3,  3, 2, &S::Misc2Mode, 2},
    {"S:16",                          3,  0, 0, nullptr, 0},
    {"R:Auto contrast:0",             3,  4, 3, &S::Misc2Mode, 3},
    {"S:16",                          3,  0, 0, nullptr, 0},
    {"R:Soft filter:0",               3,  5, 4, &S::Misc2Mode, 4},
};

// What one group must look like. Button is the caption --group accepts and Dialog the one
// PrepareGroup returns; they differ only for "Misc2" and "Misc 2". Modes holds the radio captions
// in order, so the caption of mode m is at index m - 1.
struct TGroupRow {
  const char* Button;
  const char* Dialog;
  int32_t Begin, End;
  int32_t S::*ModeField;
  std::vector<std::string> Modes;
};
// Ordered by group number, which is not the order of the lines: BoxBlur is group 1 although its
// lines come first. BoxBlur has no radio buttons, hence the null ModeField and the empty list.
const TGroupRow ExpectedGroups[] = {
    {"Adjust color", "Adjust color",  8, 24, &S::AdjustMode,
     {"Auto adjust", "Exposure", "Manuel adjustment", "Grayscale(Hybrid)", "Grayscale(Average)", "Grayscale(Lightness)"}},
    {"BoxBlur",      "BoxBlur",       0,  6, nullptr, {}},
    {"Misc",         "Misc",         26, 40, &S::MiscMode,
     {"Mosaic", "Split light", "Split blur", "Spray", "Roll Horizontal/Vertical"}},
    {"Misc2",        "Misc 2",       42, 52, &S::Misc2Mode,
     {"Split color", "Auto adjust Y channel", "Auto contrast", "Soft filter"}},
};
// clang-format on

const std::vector<std::string> Writable = {"bmp", "jpeg", "jpg", "tif", "tiff", "png", "ppm"};

// The literal needs its own delimiter because the text contains )" in captions such as
// "Grayscale(Hybrid)", which would end a plain raw string. The comparison is exact, so column
// spacing, the order of the lists and the newline at the end all count. The text begins right
// after the opening parenthesis to avoid an empty first line.
const char* const Help =
    R"help(Usage: lumaret-filter [STEP] [--then STEP]... [OPTION]... INPUT OUTPUT
  or:  lumaret-filter --recipe FILE [OPTION]... INPUT OUTPUT
  or:  lumaret-filter [STEP | --recipe FILE] [OPTION]... --output-dir DIR INPUT...

A STEP is [--group G] [--set NAME=VALUE]... [--seed N]; steps are separated by --then.

Runs the filter that each step's group and mode select on a picture, step after step,
and writes the result.

Steps:
  --group G          filter group, by number or button caption (default 0)
  --set NAME=VALUE   a stored setting; settings not given keep their defaults
  --seed N           repeatable randomness: the step's generator is seeded from
                     N and the input's file name (without it, from the clock)
  --then             ends a step; the next starts from the defaults again
  --recipe FILE      the steps are FILE's lines, one step a line in the words
                     above ('#' starts a comment)

Saving:
  --metadata WHAT    what the result keeps of INPUT's Exif, XMP, IPTC and comment:
                     keep (the default; brought up to date: upright, new size, no
                     thumbnail), strip (none), no-location (all but GPS and places)
  --quality N        1 to 100, for jpg (default 95), webp, heic, avif and jxl
                     (default lossless for webp and jxl; 100 is lossless for webp)
  --png-compression N
                     0 (stored) to 9 (smallest), zlib's scale, for png (default 6)
  --lossless         the lossless form of webp, heic, avif and jxl

Batch:
  --output-dir DIR   write each INPUT's result into DIR (made when missing), in
                     parallel; an INPUT that is a folder stands for its pictures
  --format EXT       the results' type (default: each INPUT's own where it is
                     writable, else png)
  --name TEMPLATE    each result's name (default '{stem}{ext}'): {stem} the INPUT's
                     name without its extension, {ext} the result's extension
                     with its dot, {parent} the name of the INPUT's folder, {n} its
                     number in the batch ({n:3}: three digits, 001)
  --recursive        a folder's pictures at every depth, its tree mirrored in DIR
  --overwrite        replace results that exist
  --skip-existing    leave INPUTs whose result exists alone (resumes a batch)
  --dry-run          print each INPUT -> result and exit, writing nothing
  --report FILE      one line per INPUT (input, status, message, output) as TSV
  Nothing runs when two INPUTs would have one result, a result would replace an
  INPUT, or a result exists without --overwrite or --skip-existing; nor while
  another batch writes into DIR. Each failure is reported with its INPUT, then a
  line sums up.

Other options:
  --preview WxH      filter what the dialog previews in an area of W x H pixels
  --bench N          run the filter N times on fresh copies; print minimum and
                     median time of the filter alone to standard error
  --help             this text
  --                 end of options (for file names beginning with -)

OUTPUT's extension picks the format: bmp, jpeg, jpg, tif, tiff, png, ppm (jpg and jpeg lossy).
Exit status: 0 success, 1 usage or file error, 2 the filter raised an error.

Groups and their modes:
  0 "Adjust color"  (modes by AdjustMode)
      AdjustMode=1  "Auto adjust"
      AdjustMode=2  "Exposure"
      AdjustMode=3  "Manuel adjustment"
      AdjustMode=4  "Grayscale(Hybrid)"
      AdjustMode=5  "Grayscale(Average)"
      AdjustMode=6  "Grayscale(Lightness)"
  1 "BoxBlur"  (one filter, no modes)
  2 "Misc"  (modes by MiscMode)
      MiscMode=1  "Mosaic"
      MiscMode=2  "Split light"
      MiscMode=3  "Split blur"
      MiscMode=4  "Spray"
      MiscMode=5  "Roll Horizontal/Vertical"
  3 "Misc2"  (modes by Misc2Mode)
      Misc2Mode=1  "Split color"
      Misc2Mode=2  "Auto adjust Y channel"
      Misc2Mode=3  "Auto contrast"
      Misc2Mode=4  "Soft filter"

Settings (NAME  range  default):
  group 0 "Adjust color":
    AdjustMode          1..6        default 1
    ExposureValue       -255..512   default 0
    Brightness          0..512      default 255
    Contrast            -100..100   default 0
    Saturation          0..512      default 255
  group 1 "BoxBlur":
    BlurIterations      1..10       default 3
    BlurHorizontal      0..100      default 10
    BlurVertical        0..100      default 10
  group 2 "Misc":
    MiscMode            1..5        default 1
    MosaicSize          0..100      default 10
    SplitLightCount     0..10       default 1
    SplitBlurAmount     0..100      default 10
    SprayAmount         0..50       default 10
    RollVertical        0..100      default 10
    RollHorizontal      0..100      default 10
  group 3 "Misc2":
    Misc2Mode           1..4        default 1
    SplitColorAmount    0..255      default 128
)help";

// A value of setting number AIndex inside its range and away from its default; the track
// bars of one group get different values.
int32_t Distinct(const TSettingRow& ARow, int32_t AIndex) {
  // Steps AIndex + 1 places up from the default and wraps inside the range. BlurIterations (index
  // 0) gives 1 + (3 - 1 + 1 + 0) % 10 = 4, and BlurHorizontal (index 1) gives 0 + (10 + 1 + 1) %
  // 101 = 12. The index makes neighbouring settings with equal ranges and defaults differ, so two
  // swapped track bars are noticed.
  const int32_t v = ARow.Min + (ARow.Default - ARow.Min + 1 + AIndex) % (ARow.Max - ARow.Min + 1);
  // The wrap can land on the default again, and then the next value is taken. Misc2Mode (index 15)
  // gives 1 + 16 % 4 = 1, its default, and so becomes 2. A default at the top of its range moves
  // to the minimum instead of leaving the range; this needs a range of at least two values.
  return v != ARow.Default ? v : v == ARow.Max ? ARow.Min : v + 1;
}

// Follows one description through all its uses: the raw lines, the settings and groups read from
// them, the changes that controls store, the dialog opened with stored values, and the help text.
// When a control is changed on purpose, the tables above have to be changed with it, usually in
// several places.
TEST(SettingsTable, LinesTagsNumbersRangesDefaultsAndHelpAgree) {
  // The lines.
  const TStringList lines = DesignControlLines();
  // The counts are asserted, not merely expected, because the loop after it indexes the expected
  // table by the same number and would read past its end if there were more lines.
  ASSERT_EQ(lines.Count(), static_cast<int>(std::size(Lines)));
  for (int i = 0; i < lines.Count(); ++i) EXPECT_EQ(lines[i], Lines[i].Text) << "line " << i;

  // The settings: names, groups, ranges and defaults in line order, and the defaults that a
  // fresh TFilterSettings and SetDefaultSettings hold.
  const auto& infos = SettingInfos();
  ASSERT_EQ(infos.size(), std::size(ExpectedSettings));
  TFilterSettings fresh, reset;
  // A group other than 0, so that the check below can show that SetDefaultSettings resets the
  // settings but leaves the selected group alone.
  reset.FilterGroup = 3;
  // Moves each setting off its default first; otherwise a setting that SetDefaultSettings forgot
  // would still pass. The value is written straight into the field, so it does not have to respect
  // the setting's range.
  for (TSettingInfo i : infos) reset.*i.Field = i.Default + 1;
  SetDefaultSettings(reset);
  EXPECT_EQ(fresh.FilterGroup, 0);
  EXPECT_EQ(reset.FilterGroup, 3);
  for (size_t i = 0; i < infos.size(); ++i) {
    const TSettingRow& e = ExpectedSettings[i];
    SCOPED_TRACE(e.Name);
    EXPECT_STREQ(infos[i].Name, e.Name);
    EXPECT_EQ(infos[i].Field, e.Field);
    // Compares addresses: the lookup must return the very entry of the shared table and not an
    // equal copy. This is also why infos is bound as a reference above.
    EXPECT_EQ(SettingInfoOf(e.Field), &infos[i]);
    // The extra parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces, though not inside parentheses.
    EXPECT_EQ((std::vector{infos[i].Group, infos[i].Min, infos[i].Max, infos[i].Default}),
              (std::vector{e.Group, e.Min, e.Max, e.Default}));
    EXPECT_EQ(fresh.*e.Field, e.Default);
    EXPECT_EQ(reset.*e.Field, e.Default);
  }
  // FilterGroup is a member of TFilterSettings but not a setting with a range and default, so the
  // lookup finds nothing, just as for a null member pointer.
  EXPECT_EQ(SettingInfoOf(&S::FilterGroup), nullptr);
  EXPECT_EQ(SettingInfoOf(nullptr), nullptr);

  // The groups.
  for (int32_t g = 0; g < GroupCount; ++g) {
    // The index into GroupInfos is the group number, which the check of Number confirms; the later
    // loops depend on it when they look up a group's controls.
    const TGroupInfo& got = GroupInfos()[static_cast<size_t>(g)];
    const TGroupRow& e = ExpectedGroups[g];
    SCOPED_TRACE(e.Button);
    EXPECT_EQ(got.Number, g);
    EXPECT_STREQ(got.ButtonCaption, e.Button);
    EXPECT_STREQ(got.DialogCaption, e.Dialog);
    EXPECT_EQ((std::vector{got.CtrlBegin, got.CtrlEnd}), (std::vector{e.Begin, e.End}));
    EXPECT_EQ(got.ModeField, e.ModeField);
    EXPECT_EQ(got.ModeCaptions, e.Modes);
  }

  // Each tag stores into its setting, in its group only, and nothing else changes.
  for (size_t line = 0; line < std::size(Lines); ++line) {
    const TLineRow& r = Lines[line];
    // Rows without a control must be skipped before Field is used, since theirs is null. The
    // header rows, whose group is -1, go with them and so never index GroupInfos.
    if (r.Tag == 0) continue;
    SCOPED_TRACE(testing::Message() << "line " << line << " tag " << r.Tag);
    TFilterSettings s;
    s.FilterGroup = r.Group;
    TFilterSettings expected = s;
    // A radio button stores its own mode and ignores the 7 passed in, while a track bar stores the
    // 7. No default and no mode equals 7, so a track bar that stored nothing, or a radio button
    // that stored the position, would show.
    expected.*r.Field = r.Mode != 0 ? r.Mode : 7;
    ControlChange(s, r.Tag, 7);
    // Whole objects are compared, which also catches a tag that writes into a second setting or
    // into the same tag's setting in another group. Tag 1, for instance, means BlurIterations in
    // group 1 but MiscMode in group 2.
    EXPECT_EQ(s, expected);
    const std::vector<TGroupControl>& controls = GroupInfos()[static_cast<size_t>(r.Group)].Controls;
    // Tags count from 1 and the vector from 0, so the control of tag t is at t - 1. The assertion
    // guards that access.
    ASSERT_GE(controls.size(), static_cast<size_t>(r.Tag));
    EXPECT_EQ(controls[static_cast<size_t>(r.Tag - 1)].Line, static_cast<int32_t>(line));
  }
  for (int32_t g = 0; g < GroupCount; ++g) {
    const int32_t tags = static_cast<int32_t>(GroupInfos()[static_cast<size_t>(g)].Controls.size());
    // The tags just outside the valid ones must be ignored. BoxBlur has three controls, so 0, -1
    // and 4 are tried there and have to leave the settings as they were.
    for (int32_t tag : {0, -1, tags + 1}) {
      TFilterSettings s;
      s.FilterGroup = g;
      const TFilterSettings before = s;
      ControlChange(s, tag, 7);
      EXPECT_EQ(s, before) << "group " << g << " tag " << tag;
    }
  }

  // Preparing a group with distinct settings and rewriting the lines as the dialog does
  // opens every track bar at its own setting and checks the radio button of the mode.
  for (int32_t g = 0; g < GroupCount; ++g) {
    SCOPED_TRACE(ExpectedGroups[g].Button);
    TFilterSettings s;
    for (size_t i = 0; i < std::size(ExpectedSettings); ++i)
      s.*ExpectedSettings[i].Field = Distinct(ExpectedSettings[i], int32_t(i));
    // PrepareGroup does two things: it selects the group in s and returns what the dialog needs,
    // namely the caption, the line range, the track-bar values and, for a group with modes, which
    // radio button to check.
    const TGroupPreparation p = PrepareGroup(s, g);
    EXPECT_EQ(s.FilterGroup, g);
    EXPECT_EQ(p.Caption, ExpectedGroups[g].Dialog);
    // A new copy of the design for each group, so that positions written for one group are not
    // carried into the next.
    TStringList rewritten = DesignControlLines();
    // BoxBlur has no radio buttons, so the index is tested before it is read.
    if (p.RadioIndex) SetRadioBtn(rewritten, true, p.CtrlBegin, p.CtrlEnd, *p.RadioIndex);
    // TrackBarValues is in track-bar order and starts at 0, whereas SetTrackbarPos counts the bars
    // of the range from 1; hence n + 1. A value put at the wrong place would open another bar at
    // it.
    for (size_t n = 0; n < p.TrackBarValues.size(); ++n)
      SetTrackbarPos(rewritten, true, p.CtrlBegin, p.CtrlEnd, static_cast<int32_t>(n + 1), p.TrackBarValues[n]);
    const TLineRange range = ResolveLineRange(rewritten.Count(), true, p.CtrlBegin, p.CtrlEnd);
    std::vector<ControlPlanItem> plan = PlanControls(rewritten, range.First, range.Last);
    size_t bars = 0, radios = 0;
    for (const TLineRow& r : Lines) {
      if (r.Group != g || r.Tag == 0) continue;
      const auto item =
          std::find_if(plan.begin(), plan.end(), [&](const ControlPlanItem& c) { return c.Tag == r.Tag; });
      // Stops the test when the planned controls lack this tag, because the iterator is
      // dereferenced just below.
      ASSERT_NE(item, plan.end()) << "tag " << r.Tag;
      if (r.Mode == 0) {
        EXPECT_EQ(item->Position, s.*r.Field) << "tag " << r.Tag;
        // The counter goes up inside the comparison, so the Numbers of a group's track bars must
        // run 1, 2, 3 in line order without gaps. Radio buttons are counted separately in the
        // other branch.
        EXPECT_EQ(r.Number, static_cast<int32_t>(++bars));
      } else {
        // Checks the unselected buttons as well as the selected one. In group 3 Distinct gives
        // Misc2Mode 2, so "Auto adjust Y channel" must be checked and "Split color", which the
        // design line marks with 1, must have been cleared.
        EXPECT_EQ(item->Checked, r.Mode == s.*r.Field) << "tag " << r.Tag;
        EXPECT_EQ(r.Number, static_cast<int32_t>(++radios));
      }
    }
    // The loop above starts from the expected rows and would not notice a surplus value, so the
    // number of values is compared with the number of bars found.
    EXPECT_EQ(p.TrackBarValues.size(), bars);
  }

  // lumaret-filter's help, from the same tables.
  EXPECT_EQ(FilterHelpText(Writable), Help);
}

}  // namespace
}  // namespace lumaret
