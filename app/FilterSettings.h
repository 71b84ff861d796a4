#pragma once
// The program's filter state: the current group and the seventeen stored settings, the
// control description lines of the four groups, how a group is prepared for the dialog
// and how a reported control change is folded back. No Qt.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <lumaret/platform/StringList.h>

namespace lumaret {

struct TFilterSettings {
  int32_t FilterGroup = 0;  // 0 Adjust color, 1 BoxBlur, 2 Misc, 3 Misc2
  int32_t BlurIterations = 3;
  int32_t BlurHorizontal = 10;
  int32_t BlurVertical = 10;
  int32_t AdjustMode = 1;
  int32_t ExposureValue = 0;
  int32_t Brightness = 255;
  int32_t Contrast = 0;
  int32_t Saturation = 255;
  int32_t MiscMode = 1;
  int32_t MosaicSize = 10;
  int32_t SplitLightCount = 1;
  int32_t SplitBlurAmount = 10;
  int32_t SprayAmount = 10;
  int32_t RollVertical = 10;
  int32_t RollHorizontal = 10;
  int32_t Misc2Mode = 1;
  int32_t SplitColorAmount = 128;
  bool operator==(const TFilterSettings&) const = default;
};

// The defaults that the main window's creation handler sets (FilterGroup untouched).
void SetDefaultSettings(TFilterSettings& ASettings);

// One stored setting: its name, group, range and default, and where it lives.
struct TSettingInfo {
  const char* Name;
  int32_t Group;
  int32_t Min, Max, Default;
  int32_t TFilterSettings::*Field;
};
constexpr int SettingCount = 17;
const std::array<TSettingInfo, SettingCount>& SettingInfos();

// One group: captions, line range, and the settings behind its radio and track bars.
struct TGroupInfo {
  int32_t Number;
  const char* ButtonCaption;  // "Adjust color", "BoxBlur", "Misc", "Misc2"
  const char* DialogCaption;  // "Adjust color", "BoxBlur", "Misc", "Misc 2"
  int32_t CtrlBegin, CtrlEnd;
  int32_t TFilterSettings::*ModeField;                     // nullptr for BoxBlur
  std::vector<int32_t TFilterSettings::*> TrackBarFields;  // track bar 1, 2, ...
  std::vector<std::string> ModeCaptions;                   // radio captions, mode 1, 2, ...
};
constexpr int GroupCount = 4;
const std::array<TGroupInfo, GroupCount>& GroupInfos();

// The 52 control description lines of the main window's dialog, as designed.
TStringList DesignControlLines();

// What preparing a group asks of the dialog, in this order: caption, range, the radio
// choice (if the group has radio buttons), then SetTrackbarPos(n, value) for n = 1, 2, ...
struct TGroupPreparation {
  std::string Caption;
  int32_t CtrlBegin = 0, CtrlEnd = 0;
  std::optional<int32_t> RadioIndex;
  std::vector<int32_t> TrackBarValues;
};
// Sets FilterGroup to AGroup (0..3) and returns the preparation from the stored settings.
TGroupPreparation PrepareGroup(TFilterSettings& ASettings, int32_t AGroup);

// The dialog's control-change report: stores AValue (track bar) or the fixed mode (radio)
// for the control of the current group with tag AIdx; other tags change nothing.
void ControlChange(TFilterSettings& ASettings, int32_t AIdx, int32_t AValue);

}  // namespace lumaret
