/*
 * Holds the tables that tie the stored settings to the dialog's controls, and the two steps that
 * use them. PrepareGroup makes a group current and reads its settings out for the dialog;
 * ControlChange then writes a reported control back into the field that belongs to its tag in that
 * group. Both reach the fields through pointers to members. The setting ranges, the group table,
 * the control lines and the tag table describe the same controls, so a change to one has to be
 * carried through the others.
 */
#include <lumaret/app/FilterSettings.h>

namespace lumaret {

void SetDefaultSettings(TFilterSettings& ASettings) {
  // Kept aside because the assignment below resets every member, the group to 0 with them. The
  // values come from the member initialisers, so these and the Default column of SettingInfos must
  // agree.
  const int32_t group = ASettings.FilterGroup;
  ASettings = TFilterSettings{};
  ASettings.FilterGroup = group;
}

const std::array<TSettingInfo, SettingCount>& SettingInfos() {
  using S = TFilterSettings;
  static const std::array<TSettingInfo, SettingCount> infos = {{
      {"BlurIterations", 1, 1, 10, 3, &S::BlurIterations},
      {"BlurHorizontal", 1, 0, 100, 10, &S::BlurHorizontal},
      {"BlurVertical", 1, 0, 100, 10, &S::BlurVertical},
      {"AdjustMode", 0, 1, 6, 1, &S::AdjustMode},
      {"ExposureValue", 0, -255, 512, 0, &S::ExposureValue},
      {"Brightness", 0, 0, 512, 255, &S::Brightness},
      {"Contrast", 0, -100, 100, 0, &S::Contrast},
      {"Saturation", 0, 0, 512, 255, &S::Saturation},
      {"MiscMode", 2, 1, 5, 1, &S::MiscMode},
      {"MosaicSize", 2, 0, 100, 10, &S::MosaicSize},
      {"SplitLightCount", 2, 0, 10, 1, &S::SplitLightCount},
      {"SplitBlurAmount", 2, 0, 100, 10, &S::SplitBlurAmount},
      {"SprayAmount", 2, 0, 50, 10, &S::SprayAmount},
      {"RollVertical", 2, 0, 100, 10, &S::RollVertical},
      {"RollHorizontal", 2, 0, 100, 10, &S::RollHorizontal},
      {"Misc2Mode", 3, 1, 4, 1, &S::Misc2Mode},
      {"SplitColorAmount", 3, 0, 255, 128, &S::SplitColorAmount},
  }};
  return infos;
}

const std::array<TGroupInfo, GroupCount>& GroupInfos() {
  using S = TFilterSettings;
  // The two numbers after the captions index DesignControlLines from 0: Adjust color runs from 8,
  // its first radio button, to 24, its last, and leaves out the separators at 7 and 25. Track bar
  // fields and mode captions follow the order of those lines.
  static const std::array<TGroupInfo, GroupCount> groups = {{
      {0,
       "Adjust color",
       "Adjust color",
       8,
       24,
       &S::AdjustMode,
       {&S::ExposureValue, &S::Brightness, &S::Contrast, &S::Saturation},
       {"Auto adjust", "Exposure", "Manuel adjustment", "Grayscale(Hybrid)", "Grayscale(Average)",
        "Grayscale(Lightness)"}},
      {1, "BoxBlur", "BoxBlur", 0, 6, nullptr, {&S::BlurIterations, &S::BlurHorizontal, &S::BlurVertical}, {}},
      {2,
       "Misc",
       "Misc",
       26,
       40,
       &S::MiscMode,
       {&S::MosaicSize, &S::SplitLightCount, &S::SplitBlurAmount, &S::SprayAmount, &S::RollVertical,
        &S::RollHorizontal},
       {"Mosaic", "Split light", "Split blur", "Spray", "Roll Horizontal/Vertical"}},
      {3,
       "Misc2",
       "Misc 2",
       42,
       52,
       &S::Misc2Mode,
       {&S::SplitColorAmount},
       {"Split color", "Auto adjust Y channel", "Auto contrast", "Soft filter"}},
  }};
  return groups;
}

// A T line starts with the minimum, maximum and default of its setting, as in SettingInfos:
// T:-255:512:0:32 is ExposureValue. An R line ends in 1 for the default mode of its group and in 0
// for the others. Adding or removing a line shifts the ranges in GroupInfos.
TStringList DesignControlLines() {
  return TStringList{
      "L:Iterations",
      "T:1:10:3:1",
      "S:24",
      "L:Horizontal blur",
      "T:0:100:10:10",
      "L:Vertical blur",
      "T:0:100:10:10",
      "--- Adjust color",
      "R:Auto adjust:1",
      "S:8",
      "R:Exposure:0",
      "L:Exposure adjustment",
      "T:-255:512:0:32",
      "S:8",
      "R:Manuel adjustment:0",
      "L:Brightness",
      "T:0:512:255:16",
      "L:Contrast",
      "T:-100:100:0:10",
      "L:Saturation",
      "T:0:512:255:16",
      "S:8",
      "R:Grayscale(Hybrid):0",
      "R:Grayscale(Average):0",
      "R:Grayscale(Lightness):0",
      "--- Misc",
      "R:Mosaic:1",
      "T:0:100:10:10",
      "S:16",
      "R:Split light:0",
      "T:0:10:1:1",
      "S:16",
      "R:Split blur:0",
      "T:0:100:10:10",
      "S:16",
      "R:Spray:0",
      "T:0:50:10:5",
      "S:16",
      "R:Roll Horizontal/Vertical:0",
      "T:0:100:10:10",
      "T:0:100:10:10",
      "---Misc 2",
      "L:Diverse Graphics fx",
      "S:24",
      "R:Split color:1",
      "T:0:255:128:16",
      "S:16",
      "R:Auto adjust Y channel:0",
      "S:16",
      "R:Auto contrast:0",
      "S:16",
      "R:Soft filter:0",
  };
}

TGroupPreparation PrepareGroup(TFilterSettings& ASettings, int32_t AGroup) {
  // For a group out of range at() throws before ASettings is touched; a negative one casts to a
  // huge index and throws too.
  const TGroupInfo& g = GroupInfos().at(static_cast<size_t>(AGroup));
  ASettings.FilterGroup = AGroup;
  TGroupPreparation p;
  p.Caption = g.DialogCaption;
  p.CtrlBegin = g.CtrlBegin;
  p.CtrlEnd = g.CtrlEnd;
  if (g.ModeField) p.RadioIndex = ASettings.*g.ModeField;
  // Position 0 is track bar 1: with the defaults Adjust color gives 0, 255, 0, 255.
  for (auto field : g.TrackBarFields) p.TrackBarValues.push_back(ASettings.*field);
  return p;
}

void ControlChange(TFilterSettings& ASettings, int32_t AIdx, int32_t AValue) {
  using S = TFilterSettings;
  // Per group, the control of each tag from 1 in line order: a radio button stores its
  // fixed mode, a track bar its value.
  struct TTagAction {
    int32_t S::*Field;
    int32_t Mode;  // 0: a track bar, the value is stored
  };
  // Labels, spacers and separators take no tag. In Misc, tag 3 is the second radio button and sets
  // MiscMode to 2 whatever AValue is; tag 4 with a value of 7 sets SplitLightCount to 7.
  static const std::vector<TTagAction> tags[GroupCount] = {
      {{&S::AdjustMode, 1},
       {&S::AdjustMode, 2},
       {&S::ExposureValue, 0},
       {&S::AdjustMode, 3},
       {&S::Brightness, 0},
       {&S::Contrast, 0},
       {&S::Saturation, 0},
       {&S::AdjustMode, 4},
       {&S::AdjustMode, 5},
       {&S::AdjustMode, 6}},
      {{&S::BlurIterations, 0}, {&S::BlurHorizontal, 0}, {&S::BlurVertical, 0}},
      {{&S::MiscMode, 1},
       {&S::MosaicSize, 0},
       {&S::MiscMode, 2},
       {&S::SplitLightCount, 0},
       {&S::MiscMode, 3},
       {&S::SplitBlurAmount, 0},
       {&S::MiscMode, 4},
       {&S::SprayAmount, 0},
       {&S::MiscMode, 5},
       {&S::RollVertical, 0},
       {&S::RollHorizontal, 0}},
      {{&S::Misc2Mode, 1}, {&S::SplitColorAmount, 0}, {&S::Misc2Mode, 2}, {&S::Misc2Mode, 3}, {&S::Misc2Mode, 4}},
  };
  if (ASettings.FilterGroup < 0 || ASettings.FilterGroup >= GroupCount) return;
  const auto& table = tags[ASettings.FilterGroup];
  if (AIdx < 1 || AIdx > static_cast<int32_t>(table.size())) return;
  const TTagAction& a = table[static_cast<size_t>(AIdx - 1)];
  ASettings.*a.Field = a.Mode != 0 ? a.Mode : AValue;
}

}  // namespace lumaret
