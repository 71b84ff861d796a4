// Fuzz target for the control description lines: any list of lines and any range, then the
// layout walk, the rewriting operations and the layout walk again. Properties checked:
// nothing outside the list is read (TStringList checks every index and throws, which
// aborts here), lines outside the range are never changed, tags count 1, 2, ... over the
// planned radio buttons and track bars, at most one radio line says "1" after SetRadioBtn,
// the stored form reads back to the same fields and rewriting it again gives the same text.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <lumaret/dialog/gxControlLines.h>

#include "tests/fuzz/FuzzCheck.h"

using namespace lumaret;

namespace {

int32_t ConsumeIndex(FuzzedDataProvider& AData, int32_t ACount) {
  // Mostly near the list, sometimes anywhere in 32 bits.
  if (AData.ConsumeIntegralInRange<int>(0, 7) == 0) return AData.ConsumeIntegral<int32_t>();
  return AData.ConsumeIntegralInRange<int32_t>(-3, ACount + 3);
}

// Splitting the stored form gives the same fields; storing them again gives the same text.
void CheckStoredFormFixedPoint(const std::string& ALine) {
  const std::vector<std::string> fields = SplitDescriptionLine(ALine);
  const std::string stored = JoinDescriptionFields(fields);
  FUZZ_CHECK(SplitDescriptionLine(stored) == fields);
  FUZZ_CHECK(JoinDescriptionFields(SplitDescriptionLine(stored)) == stored);
}

void CheckPlan(const TStringList& ALines, int32_t AFirst, int32_t ALast) {
  const std::vector<ControlPlanItem> plan = PlanControls(ALines, AFirst, ALast);
  const int64_t first = AFirst < 0 ? 0 : AFirst;
  const int64_t last = ALast > ALines.Count() - 1 ? ALines.Count() - 1 : ALast;
  FUZZ_CHECK(static_cast<int64_t>(plan.size()) <= (last >= first ? last - first + 1 : 0));
  int32_t tag = 1;
  for (const ControlPlanItem& item : plan) {
    if (item.Kind == TControlKind::Label) {
      FUZZ_CHECK(item.Tag == 0 && item.Left == 24 && item.Width == 0);
    } else {
      FUZZ_CHECK(item.Tag == tag++);
      FUZZ_CHECK(item.Width == 154);
      FUZZ_CHECK(item.Left == (item.Kind == TControlKind::RadioButton ? 25 : 17));
    }
  }
}

bool IsRewriteLine(const std::string& ALine, char AKind) {
  return !ALine.empty() && (ALine.front() == AKind || ALine.front() == AKind - 'A' + 'a');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // The input is the lines, split at line feeds (a line keeps any lone carriage return),
  // then optionally a zero byte and the bytes that choose the operations.
  const std::string_view input(reinterpret_cast<const char*>(AData), ASize);
  const size_t zero = input.find('\0');
  const std::string_view text = input.substr(0, zero);
  FuzzedDataProvider data(AData + (zero == std::string_view::npos ? ASize : zero + 1),
                          zero == std::string_view::npos ? 0 : ASize - zero - 1);
  TStringList lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.Add(std::string(text.substr(start, end - start)));
    start = end + 1;
  }
  for (const std::string& line : lines.Lines()) CheckStoredFormFixedPoint(line);

  const int32_t count = lines.Count();
  // Planning takes any bounds and clamps them to the list.
  CheckPlan(lines, ConsumeIndex(data, count), ConsumeIndex(data, count));

  const int ops = data.ConsumeIntegralInRange<int>(0, 6);
  for (int op = 0; op < ops; ++op) {
    const bool useBeginEnd = data.ConsumeBool();
    const int32_t ctrlBegin = ConsumeIndex(data, count);
    const int32_t ctrlEnd = ConsumeIndex(data, count);
    const bool radio = data.ConsumeBool();
    const int32_t index = ConsumeIndex(data, count);
    const int32_t value = data.ConsumeIntegral<int32_t>();

    const TLineRange range = ResolveLineRange(count, useBeginEnd, ctrlBegin, ctrlEnd);
    if (count == 0) {
      FUZZ_CHECK(range.Empty());
    } else {
      FUZZ_CHECK(range.First >= 0 && range.Last <= count - 1 && range.First <= range.Last);
      if (!useBeginEnd) FUZZ_CHECK(range.First == 0 && range.Last == count - 1);
    }

    const TStringList before = lines;
    if (radio)
      SetRadioBtn(lines, useBeginEnd, ctrlBegin, ctrlEnd, index);
    else
      SetTrackbarPos(lines, useBeginEnd, ctrlBegin, ctrlEnd, index, value);
    FUZZ_CHECK(lines.Count() == count);
    for (int32_t i = 0; i < count; ++i) {
      if (i < range.First || i > range.Last) FUZZ_CHECK(lines[i] == before[i]);
      if (lines[i] != before[i]) {
        // Only lines of the kind being rewritten change, and they keep that kind.
        FUZZ_CHECK(IsRewriteLine(before[i], radio ? 'R' : 'T'));
        FUZZ_CHECK(IsRewriteLine(lines[i], radio ? 'R' : 'T'));
        FUZZ_CHECK(lines[i] == JoinDescriptionFields(SplitDescriptionLine(lines[i])));
      }
    }
    if (radio && index <= count) {
      int checked = 0;
      for (int32_t i = range.First; i <= range.Last; ++i) {
        if (!IsRewriteLine(lines[i], 'R')) continue;
        const std::vector<std::string> f = SplitDescriptionLine(lines[i]);
        if (f.size() == 3) checked += f[2] == "1";
      }
      FUZZ_CHECK(checked <= 1);
    }

    // The same call on the rewritten list changes nothing: stored lines do not grow.
    const TStringList once = lines;
    if (radio)
      SetRadioBtn(lines, useBeginEnd, ctrlBegin, ctrlEnd, index);
    else
      SetTrackbarPos(lines, useBeginEnd, ctrlBegin, ctrlEnd, index, value);
    FUZZ_CHECK(lines == once);

    CheckPlan(lines, range.First, range.Last);
  }
  CheckPlan(lines, 0, count - 1);
  return 0;
}
