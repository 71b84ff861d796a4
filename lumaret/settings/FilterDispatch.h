#pragma once
// Which mode row (FilterModes.h) the current group and its mode setting select, and running
// it. A group number outside the groups or a mode number outside the group's modes selects
// none. No Qt.
#include <lumaret/platform/Bitmap.h>
#include <lumaret/settings/FilterModes.h>
#include <lumaret/settings/FilterSettings.h>

namespace lumaret {

// The selected row, nullptr when none is; the BoxBlur group always selects its one row.
const TFilterMode* SelectedMode(const TFilterSettings& ASettings);

// Sets FilterGroup and the group's mode setting to select the row of FilterModes named as
// AMode is (std::invalid_argument when none is); the other settings stay.
void SelectMode(TFilterSettings& ASettings, const TFilterMode& AMode);

// Runs on the bitmap the selected row's filter with the stored settings; with none selected,
// makes no call. Filter errors pass to the caller.
void ApplyFilter(const TFilterSettings& ASettings, TBitmap& ABitmap);

}  // namespace lumaret
