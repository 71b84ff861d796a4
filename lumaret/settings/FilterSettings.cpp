#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include <lumaret/settings/FilterModes.h>
#include <lumaret/settings/FilterSettings.h>

namespace lumaret {
namespace {

using S = TFilterSettings;

// One description line as designed, with what its control stores: a track bar names its
// setting, a radio button the index of the mode row that it selects (and stores in its
// group's mode setting) and whose radio line it is.
struct TDesignLine {
  const char* Text;
  const char* Setting = nullptr;
  int32_t S::*Field = nullptr;
  int32_t ModeRow = -1;
};

constexpr TDesignLine Line(const char* AText) { return {AText}; }
constexpr TDesignLine Bar(const char* AText, const char* ASetting, int32_t S::*AField) {
  return {AText, ASetting, AField};
}
constexpr TDesignLine Radio(std::string_view AMode) {
  const int32_t row = ModeIndex(AMode);
  return {FilterModes[row].RadioLine, nullptr, nullptr, row};
}

// The 52 lines of the main window's dialog, numbered from 0; a radio line is its mode row's.
// The first roll bar (line 39) carries the vertical shift, although the radio caption names
// the horizontal first.
// clang-format off
constexpr TDesignLine DesignLines[] = {
    Line("L:Iterations"),                                             // 0
    Bar("T:1:10:3:1", "BlurIterations", &S::BlurIterations),          // 1
    Line("S:24"),                                                     // 2
    Line("L:Horizontal blur"),                                        // 3
    Bar("T:0:100:10:10", "BlurHorizontal", &S::BlurHorizontal),       // 4
    Line("L:Vertical blur"),                                          // 5
    Bar("T:0:100:10:10", "BlurVertical", &S::BlurVertical),           // 6
    Line("--- Adjust color"),                                         // 7
    Radio("AutoAdjust"),                                              // 8
    Line("S:8"),                                                      // 9
    Radio("Exposure"),                                                // 10
    Line("L:Exposure adjustment"),                                    // 11
    Bar("T:-255:512:0:32", "ExposureValue", &S::ExposureValue),       // 12
    Line("S:8"),                                                      // 13
    Radio("BrightnessContrastSaturation"),                            // 14
    Line("L:Brightness"),                                             // 15
    Bar("T:0:512:255:16", "Brightness", &S::Brightness),              // 16
    Line("L:Contrast"),                                               // 17
    Bar("T:-100:100:0:10", "Contrast", &S::Contrast),                 // 18
    Line("L:Saturation"),                                             // 19
    Bar("T:0:512:255:16", "Saturation", &S::Saturation),              // 20
    Line("S:8"),                                                      // 21
    Radio("GrayscaleHybrid"),                                         // 22
    Radio("GrayscaleAverage"),                                        // 23
    Radio("GrayscaleLightness"),                                      // 24
    Line("--- Misc"),                                                 // 25
    Radio("Mosaic"),                                                  // 26
    Bar("T:0:100:10:10", "MosaicSize", &S::MosaicSize),               // 27
    Line("S:16"),                                                     // 28
    Radio("SplitLight"),                                              // 29
    Bar("T:0:10:1:1", "SplitLightCount", &S::SplitLightCount),        // 30
    Line("S:16"),                                                     // 31
    Radio("SplitBlur"),                                               // 32
    Bar("T:0:100:10:10", "SplitBlurAmount", &S::SplitBlurAmount),     // 33
    Line("S:16"),                                                     // 34
    Radio("Spray"),                                                   // 35
    Bar("T:0:50:10:5", "SprayAmount", &S::SprayAmount),               // 36
    Line("S:16"),                                                     // 37
    Radio("Roll"),                                                    // 38
    Bar("T:0:100:10:10", "RollVertical", &S::RollVertical),           // 39
    Bar("T:0:100:10:10", "RollHorizontal", &S::RollHorizontal),       // 40
    Line("---Misc 2"),                                                // 41
    Line("L:Diverse Graphics fx"),                                    // 42
    Line("S:24"),                                                     // 43
    Radio("SplitColor"),                                              // 44
    Bar("T:0:255:128:16", "SplitColorAmount", &S::SplitColorAmount),  // 45
    Line("S:16"),                                                     // 46
    Radio("AutoAdjustY"),                                             // 47
    Line("S:16"),                                                     // 48
    Radio("AutoContrast"),                                            // 49
    Line("S:16"),                                                     // 50
    Radio("SoftFilter"),                                              // 51
};
// clang-format on

// One group as the window offers it; its mode setting is the one its radio buttons store.
struct TGroupDesign {
  TFilterGroup Number;
  const char* ButtonCaption;
  const char* DialogCaption;
  int32_t CtrlBegin, CtrlEnd;  // as the window sets them; 52 lies past the last line
  const char* ModeSetting;
  int32_t S::*ModeField;
};

constexpr TGroupDesign GroupDesigns[] = {
    {TFilterGroup::AdjustColor, "Adjust color", "Adjust color", 8, 24, "AdjustMode", &S::AdjustMode},
    {TFilterGroup::BoxBlur, "BoxBlur", "BoxBlur", 0, 6, nullptr, nullptr},
    {TFilterGroup::Misc, "Misc", "Misc", 26, 40, "MiscMode", &S::MiscMode},
    {TFilterGroup::Misc2, "Misc2", "Misc 2", 42, 52, "Misc2Mode", &S::Misc2Mode},
};

constexpr int DeclaredSettings() {
  int n = 0;
  for (const TDesignLine& l : DesignLines) n += l.Field ? 1 : 0;
  for (const TGroupDesign& g : GroupDesigns) n += g.ModeField ? 1 : 0;
  return n;
}
static_assert(std::size(GroupDesigns) == GroupCount);
static_assert(DeclaredSettings() == SettingCount);
// Every field but FilterGroup is a setting declared above (the derivation checks that no
// field is declared twice).
static_assert(sizeof(TFilterSettings) == sizeof(int32_t) * (SettingCount + 1));

// A radio line's text is its row's: every line has a text (no row without a radio line is
// placed) and every row with one is placed exactly once. The derivation checks the group
// and the number that the row's place gives it.
constexpr bool EveryRadioLinePlacedOnce() {
  for (const TDesignLine& l : DesignLines)
    if (!l.Text) return false;
  for (int32_t row = 0; row < ModeCount; ++row) {
    int placed = 0;
    for (const TDesignLine& l : DesignLines) placed += l.ModeRow == row ? 1 : 0;
    if (placed != (FilterModes[row].RadioLine ? 1 : 0)) return false;
  }
  return true;
}
static_assert(EveryRadioLinePlacedOnce());

constexpr bool EveryModeInADesignedGroup() {
  for (const TFilterMode& m : FilterModes)
    if (std::none_of(std::begin(GroupDesigns), std::end(GroupDesigns),
                     [&](const TGroupDesign& g) { return g.Number == m.Group; }))
      return false;
  return true;
}
static_assert(EveryModeInADesignedGroup());

[[noreturn]] void DesignFault(int AIndex, const std::string& AWhat) {
  throw std::logic_error("control description line " + std::to_string(AIndex) + ": " + AWhat);
}

struct TDerived {
  std::array<TSettingInfo, SettingCount> Settings{};
  std::array<TGroupInfo, GroupCount> Groups;
};

// The groups in line order, so that the settings come out in line order.
std::array<const TGroupDesign*, GroupCount> GroupsInLineOrder() {
  std::array<const TGroupDesign*, GroupCount> byLine{};
  for (size_t i = 0; i < byLine.size(); ++i) byLine[i] = &GroupDesigns[i];
  std::sort(byLine.begin(), byLine.end(),
            [](const TGroupDesign* a, const TGroupDesign* b) { return a->CtrlBegin < b->CtrlBegin; });
  return byLine;
}

// The derivation, group by group in line order, in named steps. Each group's range is
// planned as the dialog does and every planned control is paired with the line it came
// from (a line yields a control exactly when planning it alone does).
class TDerivation {
 public:
  TDerived Take() { return std::move(FResult); }

  void AddGroup(const TGroupDesign& ADesign) {
    const int32_t number = static_cast<int32_t>(ADesign.Number);
    TGroupWork w{ADesign, FResult.Groups.at(static_cast<size_t>(number))};
    w.Info.Number = number;
    w.Info.ButtonCaption = ADesign.ButtonCaption;
    w.Info.DialogCaption = ADesign.DialogCaption;
    w.Info.CtrlBegin = ADesign.CtrlBegin;
    w.Info.CtrlEnd = ADesign.CtrlEnd;
    w.Info.ModeField = ADesign.ModeField;
    const TLineRange range = ResolveLineRange(FLines.Count(), true, ADesign.CtrlBegin, ADesign.CtrlEnd);
    const std::vector<ControlPlanItem> plan = PlanControls(FLines, range.First, range.Last);
    size_t next = 0;
    for (int32_t i = range.First; i <= range.Last; ++i) {
      ClaimLine(i);
      if (!BuildsControl(i)) continue;
      const ControlPlanItem& c = plan.at(next++);
      if (c.Kind == TControlKind::TrackBar) AddTrackBar(w, c, i);
      if (c.Kind == TControlKind::RadioButton) AddRadio(w, c, i);
    }
    FinishModeSetting(w);
    MatchModeRows(w);
  }

  void CheckNoDeclarationOutsideGroups() const {
    for (size_t i = 0; i < std::size(DesignLines); ++i)
      if (!FUsed[i] && Declares(DesignLines[i]))
        DesignFault(static_cast<int>(i), "declares a setting outside every group");
  }

 private:
  struct TGroupWork {
    const TGroupDesign& Design;
    TGroupInfo& Info;
    int32_t CheckedMode = 0;
  };

  TDerived FResult;
  const TStringList FLines = DesignControlLines();
  std::vector<bool> FUsed = std::vector<bool>(std::size(DesignLines), false);
  size_t FSettings = 0;

  static bool Declares(const TDesignLine& ALine) { return ALine.Field || ALine.ModeRow >= 0; }

  void ClaimLine(int32_t ALine) {
    const size_t i = static_cast<size_t>(ALine);
    if (FUsed[i] && Declares(DesignLines[i])) DesignFault(ALine, "lies in two groups");
    FUsed[i] = true;
  }

  // Whether the line builds a control, after checking that SetTrackbarPos and SetRadioBtn,
  // which number the lines by their first letter, count it as the plan builds it: the two
  // must agree for the numbers to reach the right controls.
  bool BuildsControl(int32_t ALine) const {
    const TDesignLine& dl = DesignLines[ALine];
    const char letter = dl.Text[0] >= 'a' && dl.Text[0] <= 'z' ? static_cast<char>(dl.Text[0] - 32) : dl.Text[0];
    const std::vector<ControlPlanItem> alone = PlanControls(FLines, ALine, ALine);
    const TControlKind kind = alone.empty() ? TControlKind::Label : alone[0].Kind;
    if ((letter == 'T') != (kind == TControlKind::TrackBar) || (letter == 'R') != (kind == TControlKind::RadioButton))
      DesignFault(ALine, "is numbered for rewriting otherwise than it is built");
    if (alone.empty() && Declares(dl)) DesignFault(ALine, "declares a setting but builds no control");
    return !alone.empty();
  }

  void AddSetting(const char* AName, int32_t AGroup, int32_t AMin, int32_t AMax, int32_t ADefault, int32_t S::*AField,
                  int32_t ALine) {
    for (size_t i = 0; i < FSettings; ++i)
      if (FResult.Settings[i].Field == AField) DesignFault(ALine, std::string(AName) + " is declared twice");
    FResult.Settings.at(FSettings++) = {AName, AGroup, AMin, AMax, ADefault, AField};
  }

  void AddTrackBar(TGroupWork& AWork, const ControlPlanItem& AControl, int32_t ALine) {
    const TDesignLine& dl = DesignLines[ALine];
    if (!dl.Field || dl.ModeRow >= 0) DesignFault(ALine, "a track bar needs its setting");
    AddSetting(dl.Setting, AWork.Info.Number, AControl.Min, AControl.Max, AControl.Position, dl.Field, ALine);
    AWork.Info.TrackBarFields.push_back(dl.Field);
    AWork.Info.Controls.push_back({AControl.Tag, ALine, AControl.Kind, dl.Field, 0});
  }

  // A radio button's mode is its radio number in the group; the first declares the group's
  // mode setting, whose range and default FinishModeSetting sets.
  void AddRadio(TGroupWork& AWork, const ControlPlanItem& AControl, int32_t ALine) {
    const TDesignLine& dl = DesignLines[ALine];
    int32_t S::*const field = AWork.Design.ModeField;
    if (!field || dl.Field || dl.ModeRow < 0)
      DesignFault(ALine, "a radio button needs its mode row and its group's mode setting");
    AWork.Info.ModeCaptions.push_back(AControl.Caption);
    AWork.Info.Modes.push_back(&FilterModes[dl.ModeRow]);
    const int32_t mode = static_cast<int32_t>(AWork.Info.Modes.size());
    if (AControl.Checked) {
      if (AWork.CheckedMode != 0) DesignFault(ALine, "a second radio button designed checked");
      AWork.CheckedMode = mode;
    }
    if (mode == 1) AddSetting(AWork.Design.ModeSetting, AWork.Info.Number, 1, 1, 1, field, ALine);
    AWork.Info.Controls.push_back({AControl.Tag, ALine, AControl.Kind, field, mode});
  }

  void FinishModeSetting(const TGroupWork& AWork) {
    if (!AWork.Design.ModeField) return;
    if (AWork.CheckedMode == 0) DesignFault(AWork.Design.CtrlBegin, "no radio button of the group is designed checked");
    for (TSettingInfo& s : FResult.Settings)
      if (s.Field == AWork.Design.ModeField) {
        s.Max = static_cast<int32_t>(AWork.Info.Modes.size());
        s.Default = AWork.CheckedMode;
      }
  }

  // A group's modes are its rows of FilterModes in row order: radio number k selects the
  // k-th, and a group without radio buttons has one row, without a radio line.
  static void MatchModeRows(TGroupWork& AWork) {
    std::vector<const TFilterMode*> rows;
    for (const TFilterMode& m : FilterModes)
      if (m.Group == AWork.Design.Number) rows.push_back(&m);
    if (AWork.Design.ModeField) {
      if (AWork.Info.Modes != rows)
        DesignFault(AWork.Design.CtrlBegin, "the radio lines are not the group's mode rows in row order");
      return;
    }
    if (rows.size() != 1 || rows[0]->RadioLine)
      DesignFault(AWork.Design.CtrlBegin, "a group without radio buttons needs one mode row without a radio line");
    AWork.Info.Modes = rows;
  }
};

TDerived Derive() {
  TDerivation d;
  for (const TGroupDesign* g : GroupsInLineOrder()) d.AddGroup(*g);
  d.CheckNoDeclarationOutsideGroups();
  return d.Take();
}

const TDerived& Derived() {
  static const TDerived derived = Derive();
  return derived;
}

}  // namespace

TFilterSettings::TFilterSettings() : FilterGroup(static_cast<int32_t>(TFilterGroup::AdjustColor)) {
  for (const TSettingInfo& s : SettingInfos()) this->*s.Field = s.Default;
}

void SetDefaultSettings(TFilterSettings& ASettings) {
  const int32_t group = ASettings.FilterGroup;
  ASettings = TFilterSettings{};
  ASettings.FilterGroup = group;
}

const std::array<TSettingInfo, SettingCount>& SettingInfos() { return Derived().Settings; }

const TSettingInfo* SettingInfoOf(int32_t TFilterSettings::*AField) {
  for (const TSettingInfo& info : SettingInfos())
    if (info.Field == AField) return &info;
  return nullptr;
}

const std::array<TGroupInfo, GroupCount>& GroupInfos() { return Derived().Groups; }

TStringList DesignControlLines() {
  TStringList lines;
  for (const TDesignLine& l : DesignLines) lines.Add(l.Text);
  return lines;
}

TGroupPreparation PrepareGroup(TFilterSettings& ASettings, int32_t AGroup) {
  const TGroupInfo& g = GroupInfos().at(static_cast<size_t>(AGroup));
  ASettings.FilterGroup = AGroup;
  TGroupPreparation p;
  p.Caption = g.DialogCaption;
  p.CtrlBegin = g.CtrlBegin;
  p.CtrlEnd = g.CtrlEnd;
  if (g.ModeField) p.RadioIndex = ASettings.*g.ModeField;
  for (auto field : g.TrackBarFields) p.TrackBarValues.push_back(ASettings.*field);
  return p;
}

void ControlChange(TFilterSettings& ASettings, int32_t AIdx, int32_t AValue) {
  if (ASettings.FilterGroup < 0 || ASettings.FilterGroup >= GroupCount) return;
  for (const TGroupControl& c : GroupInfos()[static_cast<size_t>(ASettings.FilterGroup)].Controls)
    if (c.Tag == AIdx) {
      ASettings.*c.Field = c.Kind == TControlKind::RadioButton ? c.Mode : AValue;
      return;
    }
}

}  // namespace lumaret
