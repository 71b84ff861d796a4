#pragma once
// ApplyFilter: runs on the bitmap the one filter that the current group and its mode
// select, with the stored settings; another group or mode value makes no call. Filter
// errors pass to the caller. No Qt.
#include <lumaret/platform/Bitmap.h>
#include <lumaret/settings/FilterSettings.h>

namespace lumaret {

void ApplyFilter(const TFilterSettings& ASettings, TBitmap& ABitmap);

}  // namespace lumaret
