#pragma once
// The program's filter state: the current group and the seventeen stored settings, the
// control description lines of the four groups, how a group is prepared for the dialog
// and how a reported control change is folded back. No Qt.
//
// The description lines are the one declaration of the controls: FilterSettings.cpp lists
// each line once, a track-bar line with the setting it reads and writes, a radio line with
// the mode row (FilterModes.h) that it selects, and derives tags, ranges, defaults and the
// group tables below from planning each group's line range with PlanControls.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <lumaret/dialog/gxControlLines.h>
#include <lumaret/platform/StringList.h>

namespace lumaret {

// The filter groups by the number that FilterGroup, the window's buttons and --group use.
enum class TFilterGroup : int32_t { AdjustColor = 0, BoxBlur = 1, Misc = 2, Misc2 = 3 };

struct TFilterMode;  // one row of FilterModes.h

struct TFilterSettings {
  // Every setting at the position or mode that its control is designed with; group 0.
  TFilterSettings();
  int32_t FilterGroup;  // a TFilterGroup; any other number selects no filter
  int32_t BlurIterations;
  int32_t BlurHorizontal;
  int32_t BlurVertical;
  int32_t AdjustMode;  // the number of one of the group's modes: 1, 2, ... in row order
  int32_t ExposureValue;
  int32_t Brightness;
  int32_t Contrast;
  int32_t Saturation;
  int32_t MiscMode;  // a mode number, as AdjustMode
  int32_t MosaicSize;
  int32_t SplitLightCount;
  int32_t SplitBlurAmount;
  int32_t SprayAmount;
  int32_t RollVertical;
  int32_t RollHorizontal;
  int32_t Misc2Mode;  // a mode number, as AdjustMode
  int32_t SplitColorAmount;
  bool operator==(const TFilterSettings&) const = default;
};

// The defaults that the main window's creation handler sets (FilterGroup untouched).
void SetDefaultSettings(TFilterSettings& ASettings);

// One stored setting: its name, group, range and default, and where it lives. A track
// bar's setting has the bar's minimum, maximum and designed position; a mode setting the
// range 1 to the number of radio buttons and the one designed checked.
struct TSettingInfo {
  const char* Name;
  int32_t Group;
  int32_t Min, Max, Default;
  int32_t TFilterSettings::*Field;
};
constexpr int SettingCount = 17;
// In line order, a group's mode setting at its first radio line.
const std::array<TSettingInfo, SettingCount>& SettingInfos();
// The setting that lives in AField; nullptr for a null field or one that holds no setting
// (FilterGroup).
const TSettingInfo* SettingInfoOf(int32_t TFilterSettings::*AField);

// One control of a group's range, in line order: the tag it reports, the line it is built
// from, and what a change of it stores (a track bar its value, a radio button its mode).
struct TGroupControl {
  int32_t Tag;
  int32_t Line;  // in DesignControlLines()
  TControlKind Kind;
  int32_t TFilterSettings::*Field;
  int32_t Mode;  // radio buttons: the mode stored in Field; track bars: 0
};

// One group: captions, line range, the settings behind its radio and track bars, and its
// mode rows (a group without radio buttons has one).
struct TGroupInfo {
  int32_t Number;
  const char* ButtonCaption;  // "Adjust color", "BoxBlur", "Misc", "Misc2"
  const char* DialogCaption;  // "Adjust color", "BoxBlur", "Misc", "Misc 2"
  int32_t CtrlBegin, CtrlEnd;
  int32_t TFilterSettings::*ModeField;                     // nullptr for BoxBlur
  std::vector<int32_t TFilterSettings::*> TrackBarFields;  // track bar 1, 2, ...
  std::vector<std::string> ModeCaptions;                   // radio captions, mode 1, 2, ...
  std::vector<const TFilterMode*> Modes;                   // its rows, mode 1, 2, ...
  std::vector<TGroupControl> Controls;                     // tag 1, 2, ...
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
