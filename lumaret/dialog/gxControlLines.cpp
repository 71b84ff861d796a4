/*
 * Translates description lines into positioned controls, names those controls for screen readers,
 * and writes changed settings back into the lines. Planning and rewriting share
 * SplitDescriptionLine, and the rewriting functions rebuild each line they touch with
 * JoinDescriptionFields. The two sides recognise lines differently: planning needs an exact kind
 * field and field count, while rewriting counts lines by first letter alone.
 */
#include <lumaret/dialog/gxControlLines.h>
#include <lumaret/platform/Strings.h>

namespace lumaret {
namespace {

constexpr int32_t ControlWidth = 154;
constexpr int32_t TopMargin = 8;
constexpr int32_t RadioLeft = 25, TrackBarLeft = 17, LabelLeft = 24;
constexpr int32_t RadioAdvance = 23, TrackBarAdvance = 36, LabelAdvance = 12;
constexpr int32_t DefaultMin = 0, DefaultMax = 100, DefaultPosition = 50, DefaultFrequency = 10;
constexpr int32_t DefaultSpace = 10;

// The layout position wraps like the 32-bit integer it is; huge spacers cannot overflow.
int32_t Advance(int32_t AY, int32_t ABy) {
  return static_cast<int32_t>(static_cast<uint32_t>(AY) + static_cast<uint32_t>(ABy));
}

// Rewriting recognises a line by its first character alone, a to z folded to A to Z.
char KindLetter(const std::string& ALine) {
  if (ALine.empty()) return '\0';
  const char c = ALine.front();
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// With a positive count the result holds at least one line, as both ends are clamped and Last
// never falls below First. For 5 lines, begin 7 and end 2 give 4..4, and -3 and 99 give 0..4.
TLineRange ResolveLineRange(int32_t ACount, bool AUseBeginEnd, int32_t ACtrlBegin, int32_t ACtrlEnd) {
  if (ACount <= 0) return {0, -1};
  if (!AUseBeginEnd) return {0, ACount - 1};
  TLineRange r;
  r.First = ACtrlBegin < 0 ? 0 : (ACtrlBegin > ACount - 1 ? ACount - 1 : ACtrlBegin);
  r.Last = ACtrlEnd < r.First ? r.First : (ACtrlEnd > ACount - 1 ? ACount - 1 : ACtrlEnd);
  return r;
}

// Colons have no escape, so a caption cannot contain one: "L:a:b" splits into three fields and
// PlanControls makes no label of it.
std::vector<std::string> SplitDescriptionLine(std::string_view ALine) {
  const std::string text = TrimControl(StringReplaceAll(ALine, ":", "\r\n"));
  return SplitLines(text);
}

// The fields R, One and 1 give "R:One:1:" and a line end.
std::string JoinDescriptionFields(const std::vector<std::string>& AFields) {
  std::string out;
  for (size_t i = 0; i < AFields.size(); ++i) {
    if (i > 0) out += ':';
    out += AFields[i];
  }
  out += ":\r\n";
  return out;
}

// Stacks controls downwards from y = 8: a radio button, a track bar and a label land at tops 8, 31
// and 67.
std::vector<ControlPlanItem> PlanControls(const TStringList& ALines, int32_t AFirst, int32_t ALast) {
  std::vector<ControlPlanItem> plan;
  if (AFirst < 0) AFirst = 0;
  if (ALast > ALines.Count() - 1) ALast = ALines.Count() - 1;
  int32_t y = TopMargin;
  // One sequence for radio buttons and track bars together, so a tag is not the AIndex of
  // SetTrackbarPos or SetRadioBtn: a bar after one radio button has tag 2 but is track bar 1.
  int32_t tag = 1;
  for (int32_t i = AFirst; i <= ALast; ++i) {
    const std::vector<std::string> f = SplitDescriptionLine(ALines.Get(i));
    if (f.size() < 2) continue;
    ControlPlanItem item;
    if (f[0] == "R" && f.size() == 3) {
      item.Kind = TControlKind::RadioButton;
      item.Tag = tag++;
      item.Left = RadioLeft;
      item.Top = y;
      item.Width = ControlWidth;
      item.Caption = f[1];
      item.Checked = f[2] == "1";
      y = Advance(y, RadioAdvance);
    } else if (f[0] == "T" && f.size() == 5) {
      item.Kind = TControlKind::TrackBar;
      item.Tag = tag++;
      item.Left = TrackBarLeft;
      item.Top = y;
      item.Width = ControlWidth;
      // An unreadable number takes its default; the values are not checked against each other, so
      // Min may exceed Max.
      item.Min = StrToIntDef(f[1], DefaultMin);
      item.Max = StrToIntDef(f[2], DefaultMax);
      item.Position = StrToIntDef(f[3], DefaultPosition);
      item.Frequency = StrToIntDef(f[4], DefaultFrequency);
      y = Advance(y, TrackBarAdvance);
    } else if (f[0] == "L" && f.size() == 2) {
      item.Kind = TControlKind::Label;
      item.Left = LabelLeft;
      item.Top = y;
      item.Caption = f[1];
      y = Advance(y, LabelAdvance);
    } else {
      // A spacer only moves y and adds no item; a negative one moves the following controls up.
      if (f[0] == "S" && f.size() == 2) y = Advance(y, StrToIntDef(f[1], DefaultSpace));
      continue;
    }
    plan.push_back(std::move(item));
  }
  return plan;
}

std::vector<std::string> AccessibleNames(const std::vector<ControlPlanItem>& APlan) {
  auto withoutMnemonic = [](const std::string& ACaption) {
    std::string out;
    for (size_t i = 0; i < ACaption.size(); ++i) {
      if (ACaption[i] == '&' && i + 1 < ACaption.size()) ++i;  // "&x" gives x, "&&" gives &
      out += ACaption[i];
    }
    return out;
  };
  std::vector<std::string> names(APlan.size());
  std::string caption = "Track bar";
  std::vector<size_t> bars;  // the track bars after the current caption
  // Runs when a caption's group of bars ends, since only then is it known whether there are
  // several: two bars after "Size" become "Size 1" and "Size 2", a lone one stays "Size".
  auto numberBars = [&] {
    if (bars.size() > 1)
      for (size_t k = 0; k < bars.size(); ++k) names[bars[k]] += " " + std::to_string(k + 1);
    bars.clear();
  };
  for (size_t i = 0; i < APlan.size(); ++i) {
    const ControlPlanItem& item = APlan[i];
    if (item.Kind == TControlKind::TrackBar) {
      names[i] = caption;
      bars.push_back(i);
      continue;
    }
    numberBars();
    names[i] = item.Kind == TControlKind::RadioButton ? withoutMnemonic(item.Caption) : item.Caption;
    // A blank caption names nothing: the bars after it keep a name that can be spoken.
    if (names[i].find_first_not_of(' ') != std::string::npos) caption = names[i];
  }
  // The last group has no following caption to close it.
  numberBars();
  return names;
}

void SetTrackbarPos(TStringList& ALines, bool AUseBeginEnd, int32_t ACtrlBegin, int32_t ACtrlEnd, int32_t AIndex,
                    int32_t AValue) {
  if (AIndex > ALines.Count() || AIndex < 1) return;
  const TLineRange range = ResolveLineRange(ALines.Count(), AUseBeginEnd, ACtrlBegin, ACtrlEnd);
  int32_t count = 0;
  for (int32_t i = range.First; i <= range.Last; ++i) {
    // The short circuit matters: count rises only on track-bar lines.
    if (KindLetter(ALines.Get(i)) != 'T' || ++count != AIndex) continue;
    std::vector<std::string> f = SplitDescriptionLine(ALines.Get(i));
    // A line with another field count keeps its fields and is merely stored again in the joined
    // form, though it still counts towards AIndex.
    if (f.size() == 5) f[3] = IntToStr(AValue);
    ALines.Put(i, JoinDescriptionFields(f));
    return;
  }
}

void SetRadioBtn(TStringList& ALines, bool AUseBeginEnd, int32_t ACtrlBegin, int32_t ACtrlEnd, int32_t AIndex) {
  // There is no lower limit: an index of 0 or less matches no line, so every well-formed radio
  // line in the range is unchecked.
  if (AIndex > ALines.Count()) return;
  const TLineRange range = ResolveLineRange(ALines.Count(), AUseBeginEnd, ACtrlBegin, ACtrlEnd);
  int32_t count = 0;
  for (int32_t i = range.First; i <= range.Last; ++i) {
    if (KindLetter(ALines.Get(i)) != 'R') continue;
    ++count;
    std::vector<std::string> f = SplitDescriptionLine(ALines.Get(i));
    // The loop runs on past the match, because later radio lines must be cleared too.
    if (f.size() == 3) f[2] = count == AIndex ? "1" : "0";
    ALines.Put(i, JoinDescriptionFields(f));
  }
}

}  // namespace lumaret
