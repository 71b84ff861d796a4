/*
 * Translates between settings and mode rows through the GroupInfos table, where mode n sits at
 * index n - 1; ApplyFilter runs the row SelectedMode finds.
 */
#include <algorithm>
#include <stdexcept>
#include <string_view>

#include <lumaret/settings/FilterDispatch.h>

namespace lumaret {

const TFilterMode* SelectedMode(const TFilterSettings& ASettings) {
  if (ASettings.FilterGroup < 0 || ASettings.FilterGroup >= GroupCount) return nullptr;
  const TGroupInfo& g = GroupInfos()[static_cast<size_t>(ASettings.FilterGroup)];
  // A group without a mode setting has a single row, so its mode is fixed at 1.
  const int32_t mode = g.ModeField ? ASettings.*g.ModeField : 1;
  if (mode < 1 || mode > static_cast<int32_t>(g.Modes.size())) return nullptr;
  return g.Modes[static_cast<size_t>(mode - 1)];
}

void SelectMode(TFilterSettings& ASettings, const TFilterMode& AMode) {
  const TGroupInfo& g = GroupInfos().at(static_cast<size_t>(AMode.Group));
  // Matching by name lets a copy of a row be passed too. A failed search throws before anything is
  // written, so ASettings stays unchanged.
  const auto row = std::find_if(g.Modes.begin(), g.Modes.end(),
                                [&](const TFilterMode* m) { return std::string_view(m->Name) == AMode.Name; });
  if (row == g.Modes.end()) throw std::invalid_argument("SelectMode: not a row of FilterModes");
  ASettings.FilterGroup = g.Number;
  if (g.ModeField) ASettings.*g.ModeField = static_cast<int32_t>(row - g.Modes.begin()) + 1;
}

void ApplyFilter(const TFilterSettings& ASettings, TBitmap& ABitmap) {
  if (const TFilterMode* mode = SelectedMode(ASettings)) mode->Apply(ASettings, ABitmap);
}

}  // namespace lumaret
