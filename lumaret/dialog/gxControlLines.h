#pragma once
// Control description lines: the small text language from which the preview dialog builds
// its controls. One line per control, fields separated by ":":
//   L:caption                      a label                      (advance 12)
//   T:min:max:position:frequency   a track bar                  (advance 36)
//   R:caption:state                a radio button, "1" checked  (advance 23)
//   S:pixels                       vertical space
// Any other line yields nothing. Plain text logic, no window; nothing here throws.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <lumaret/platform/StringList.h>

namespace lumaret {

// First..Last inclusive; empty when Last < First.
struct TLineRange {
  int32_t First = 0;
  int32_t Last = -1;
  bool Empty() const { return Last < First; }
};

TLineRange ResolveLineRange(int32_t ACount, bool AUseBeginEnd, int32_t ACtrlBegin, int32_t ACtrlEnd);

std::vector<std::string> SplitDescriptionLine(std::string_view ALine);
// The stored form: fields joined by ":", then ":" and CR LF.
std::string JoinDescriptionFields(const std::vector<std::string>& AFields);

enum class TControlKind : uint8_t { Label, RadioButton, TrackBar };

struct ControlPlanItem {
  TControlKind Kind = TControlKind::Label;
  int32_t Tag = 0;  // 1, 2, ... for radio buttons and track bars; 0 for labels
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;  // 154 for radio buttons and track bars; labels size themselves
  std::string Caption;
  bool Checked = false;
  int32_t Min = 0, Max = 0, Position = 0, Frequency = 0;
  bool operator==(const ControlPlanItem&) const = default;
};

// The controls of lines AFirst..ALast, in line order (lines outside the list are never read).
std::vector<ControlPlanItem> PlanControls(const TStringList& ALines, int32_t AFirst, int32_t ALast);

// What a screen reader calls each planned control, one name per plan item: labels and radio
// buttons their caption (a radio's mnemonic "&" removed, "&&" kept as "&"); a track bar the
// caption of the nearest label or radio button before it, "Track bar" when there is none,
// numbered "caption 1", "caption 2", ... when several track bars follow the same caption.
std::vector<std::string> AccessibleNames(const std::vector<ControlPlanItem>& APlan);

// Rewrites the position of the track-bar line number AIndex (counted from 1 over lines
// whose first character is T or t) of the current range.
void SetTrackbarPos(TStringList& ALines, bool AUseBeginEnd, int32_t ACtrlBegin, int32_t ACtrlEnd, int32_t AIndex,
                    int32_t AValue);
// Checks radio line number AIndex (counted from 1 over lines starting with R or r) of the
// current range and unchecks every other radio line of it.
void SetRadioBtn(TStringList& ALines, bool AUseBeginEnd, int32_t ACtrlBegin, int32_t ACtrlEnd, int32_t AIndex);

}  // namespace lumaret
