#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

#include <lumaret/settings/FilterSettings.h>

namespace lumaret {
namespace {

using S = TFilterSettings;

// One description line as designed, with what its control stores: a track bar names its
// setting, a radio button the mode it stores in its group's mode setting.
struct TDesignLine {
  const char* Text;
  const char* Setting = nullptr;
  int32_t S::*Field = nullptr;
  int32_t Mode = 0;
};

constexpr TDesignLine Line(const char* AText) { return {AText}; }
constexpr TDesignLine Bar(const char* AText, const char* ASetting, int32_t S::*AField) {
  return {AText, ASetting, AField};
}
template <class TMode>
constexpr TDesignLine Radio(const char* AText, TMode AMode) {
  return {AText, nullptr, nullptr, static_cast<int32_t>(AMode)};
}

using AM = TAdjustMode;
using MM = TMiscMode;
using M2 = TMisc2Mode;

// The 52 lines of the main window's dialog, numbered from 0. The first roll bar (line 39)
// carries the vertical shift, although the radio caption names the horizontal first.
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
    Radio("R:Auto adjust:1", AM::AutoAdjust),                         // 8
    Line("S:8"),                                                      // 9
    Radio("R:Exposure:0", AM::Exposure),                              // 10
    Line("L:Exposure adjustment"),                                    // 11
    Bar("T:-255:512:0:32", "ExposureValue", &S::ExposureValue),       // 12
    Line("S:8"),                                                      // 13
    Radio("R:Manuel adjustment:0", AM::ManualAdjustment),             // 14
    Line("L:Brightness"),                                             // 15
    Bar("T:0:512:255:16", "Brightness", &S::Brightness),              // 16
    Line("L:Contrast"),                                               // 17
    Bar("T:-100:100:0:10", "Contrast", &S::Contrast),                 // 18
    Line("L:Saturation"),                                             // 19
    Bar("T:0:512:255:16", "Saturation", &S::Saturation),              // 20
    Line("S:8"),                                                      // 21
    Radio("R:Grayscale(Hybrid):0", AM::GrayscaleHybrid),              // 22
    Radio("R:Grayscale(Average):0", AM::GrayscaleAverage),            // 23
    Radio("R:Grayscale(Lightness):0", AM::GrayscaleLightness),        // 24
    Line("--- Misc"),                                                 // 25
    Radio("R:Mosaic:1", MM::Mosaic),                                  // 26
    Bar("T:0:100:10:10", "MosaicSize", &S::MosaicSize),               // 27
    Line("S:16"),                                                     // 28
    Radio("R:Split light:0", MM::SplitLight),                         // 29
    Bar("T:0:10:1:1", "SplitLightCount", &S::SplitLightCount),        // 30
    Line("S:16"),                                                     // 31
    Radio("R:Split blur:0", MM::SplitBlur),                           // 32
    Bar("T:0:100:10:10", "SplitBlurAmount", &S::SplitBlurAmount),     // 33
    Line("S:16"),                                                     // 34
    Radio("R:Spray:0", MM::Spray),                                    // 35
    Bar("T:0:50:10:5", "SprayAmount", &S::SprayAmount),               // 36
    Line("S:16"),                                                     // 37
    Radio("R:Roll Horizontal/Vertical:0", MM::Roll),                  // 38
    Bar("T:0:100:10:10", "RollVertical", &S::RollVertical),           // 39
    Bar("T:0:100:10:10", "RollHorizontal", &S::RollHorizontal),       // 40
    Line("---Misc 2"),                                                // 41
    Line("L:Diverse Graphics fx"),                                    // 42
    Line("S:24"),                                                     // 43
    Radio("R:Split color:1", M2::SplitColor),                         // 44
    Bar("T:0:255:128:16", "SplitColorAmount", &S::SplitColorAmount),  // 45
    Line("S:16"),                                                     // 46
    Radio("R:Auto adjust Y channel:0", M2::AutoAdjustY),              // 47
    Line("S:16"),                                                     // 48
    Radio("R:Auto contrast:0", M2::AutoContrast),                     // 49
    Line("S:16"),                                                     // 50
    Radio("R:Soft filter:0", M2::SoftFilter),                         // 51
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

[[noreturn]] void DesignFault(int AIndex, const std::string& AWhat) {
  throw std::logic_error("control description line " + std::to_string(AIndex) + ": " + AWhat);
}

struct TDerived {
  std::array<TSettingInfo, SettingCount> Settings{};
  std::array<TGroupInfo, GroupCount> Groups;
};

// Plans each group's range as the dialog does and pairs every planned control with the
// line it came from (a line yields a control exactly when planning it alone does).
TDerived Derive() {
  TDerived d;
  const TStringList lines = DesignControlLines();
  std::vector<bool> used(std::size(DesignLines), false);
  size_t settings = 0;
  const auto addSetting = [&](const char* AName, int32_t AGroup, int32_t AMin, int32_t AMax, int32_t ADefault,
                              int32_t S::*AField, int32_t ALine) {
    for (size_t i = 0; i < settings; ++i)
      if (d.Settings[i].Field == AField) DesignFault(ALine, std::string(AName) + " is declared twice");
    d.Settings.at(settings++) = {AName, AGroup, AMin, AMax, ADefault, AField};
  };

  // Groups in line order, so that the settings come out in line order.
  std::array<const TGroupDesign*, GroupCount> byLine{};
  for (size_t i = 0; i < byLine.size(); ++i) byLine[i] = &GroupDesigns[i];
  std::sort(byLine.begin(), byLine.end(),
            [](const TGroupDesign* a, const TGroupDesign* b) { return a->CtrlBegin < b->CtrlBegin; });

  for (const TGroupDesign* gd : byLine) {
    const int32_t number = static_cast<int32_t>(gd->Number);
    TGroupInfo& g = d.Groups.at(static_cast<size_t>(number));
    g = {number, gd->ButtonCaption, gd->DialogCaption, gd->CtrlBegin, gd->CtrlEnd, gd->ModeField, {}, {}, {}};
    const TLineRange range = ResolveLineRange(lines.Count(), true, gd->CtrlBegin, gd->CtrlEnd);
    const std::vector<ControlPlanItem> plan = PlanControls(lines, range.First, range.Last);
    size_t next = 0;
    int32_t checkedMode = 0;
    bool modeDeclared = false;
    for (int32_t i = range.First; i <= range.Last; ++i) {
      const TDesignLine& dl = DesignLines[i];
      if (used[static_cast<size_t>(i)] && (dl.Field || dl.Mode)) DesignFault(i, "lies in two groups");
      used[static_cast<size_t>(i)] = true;
      // SetTrackbarPos and SetRadioBtn number the lines by their first letter, the plan by
      // their fields: the two must agree for the numbers to reach the right controls.
      const char letter = dl.Text[0] >= 'a' && dl.Text[0] <= 'z' ? static_cast<char>(dl.Text[0] - 32) : dl.Text[0];
      const std::vector<ControlPlanItem> alone = PlanControls(lines, i, i);
      const TControlKind kind = alone.empty() ? TControlKind::Label : alone[0].Kind;
      if ((letter == 'T') != (kind == TControlKind::TrackBar) || (letter == 'R') != (kind == TControlKind::RadioButton))
        DesignFault(i, "is numbered for rewriting otherwise than it is built");
      if (alone.empty()) {
        if (dl.Field || dl.Mode) DesignFault(i, "declares a setting but builds no control");
        continue;
      }
      const ControlPlanItem& c = plan.at(next++);
      if (c.Kind == TControlKind::Label) continue;
      if (c.Kind == TControlKind::TrackBar) {
        if (!dl.Field || dl.Mode) DesignFault(i, "a track bar needs its setting");
        addSetting(dl.Setting, number, c.Min, c.Max, c.Position, dl.Field, i);
        g.TrackBarFields.push_back(dl.Field);
        g.Controls.push_back({c.Tag, i, c.Kind, dl.Field, 0});
        continue;
      }
      // A radio button: its mode is its radio number in the group.
      if (!gd->ModeField || dl.Field) DesignFault(i, "a radio button needs its group's mode setting");
      g.ModeCaptions.push_back(c.Caption);
      const int32_t mode = static_cast<int32_t>(g.ModeCaptions.size());
      if (dl.Mode != mode)
        DesignFault(i, "declares mode " + std::to_string(dl.Mode) + " as radio " + std::to_string(mode));
      if (c.Checked) {
        if (checkedMode != 0) DesignFault(i, "a second radio button designed checked");
        checkedMode = mode;
      }
      if (!modeDeclared) {
        modeDeclared = true;
        addSetting(gd->ModeSetting, number, 1, 1, 1, gd->ModeField, i);  // range and default below
      }
      g.Controls.push_back({c.Tag, i, c.Kind, gd->ModeField, mode});
    }
    if (gd->ModeField) {
      if (checkedMode == 0) DesignFault(gd->CtrlBegin, "no radio button of the group is designed checked");
      for (TSettingInfo& s : d.Settings)
        if (s.Field == gd->ModeField) {
          s.Max = static_cast<int32_t>(g.ModeCaptions.size());
          s.Default = checkedMode;
        }
    }
  }
  for (size_t i = 0; i < std::size(DesignLines); ++i)
    if (!used[i] && (DesignLines[i].Field || DesignLines[i].Mode))
      DesignFault(static_cast<int>(i), "declares a setting outside every group");
  return d;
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
