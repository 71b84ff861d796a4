#pragma once
// The filter modes, one row each: the group whose button opens it, the description line of
// the radio button that selects it, and the filter call with the stored settings. Within a
// group the modes are numbered 1, 2, ... in row order, the order of their radio lines in the
// group's range (deriving the settings checks it); a group without radio buttons has one row
// and no radio line. The design lines, the dispatch and the benchmarks read these rows, so a
// new mode is a row here and its radio line's place in FilterSettings.cpp. No Qt.
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include <lumaret/filters/Filters.h>
#include <lumaret/platform/Numeric.h>
#include <lumaret/settings/FilterSettings.h>

namespace lumaret {

struct TFilterMode {
  const char* Name;  // after the filter it calls; the benchmarks' name of the mode
  TFilterGroup Group;
  const char* RadioLine;  // "R:caption:checked"; nullptr in a group without radio buttons
  void (*Apply)(const TFilterSettings& ASettings, TBitmap& ABitmap);
  bool DrawsRandom = false;  // draws from the program-wide generator: repeatable under a seed
};

// The roll shifts are percentages of the bitmap's size: size / 100.0 first, then times the
// setting, in extended precision, rounded half to even.
inline int32_t RollShift(int32_t ASize, int32_t APercent) {
  return static_cast<int32_t>(Round((static_cast<Extended>(ASize) / 100.0L) * static_cast<Extended>(APercent)));
}

// clang-format off
inline constexpr TFilterMode FilterModes[] = {
    {"AutoAdjust", TFilterGroup::AdjustColor, "R:Auto adjust:1",
     [](const TFilterSettings&, TBitmap& b) { AutoAdjust(b, 0.3f); }},
    {"Exposure", TFilterGroup::AdjustColor, "R:Exposure:0",
     [](const TFilterSettings& s, TBitmap& b) { Exposure(b, static_cast<float>(s.ExposureValue)); }},
    {"BrightnessContrastSaturation", TFilterGroup::AdjustColor, "R:Manuel adjustment:0",
     [](const TFilterSettings& s, TBitmap& b) { BrightnessContrastSaturation(b, s.Brightness, s.Contrast, s.Saturation); }},
    {"GrayscaleHybrid", TFilterGroup::AdjustColor, "R:Grayscale(Hybrid):0",
     [](const TFilterSettings&, TBitmap& b) { Grayscale(b, 0); }},
    {"GrayscaleAverage", TFilterGroup::AdjustColor, "R:Grayscale(Average):0",
     [](const TFilterSettings&, TBitmap& b) { Grayscale(b, 1); }},
    {"GrayscaleLightness", TFilterGroup::AdjustColor, "R:Grayscale(Lightness):0",
     [](const TFilterSettings&, TBitmap& b) { Grayscale(b, 2); }},

    {"BoxBlur", TFilterGroup::BoxBlur, nullptr,
     [](const TFilterSettings& s, TBitmap& b) { BoxBlur(b, s.BlurHorizontal, s.BlurVertical, s.BlurIterations); }},

    {"Mosaic", TFilterGroup::Misc, "R:Mosaic:1",
     [](const TFilterSettings& s, TBitmap& b) { Mosaic(b, s.MosaicSize); }},
    {"SplitLight", TFilterGroup::Misc, "R:Split light:0",
     [](const TFilterSettings& s, TBitmap& b) { SplitLight(b, s.SplitLightCount); }},
    {"SplitBlur", TFilterGroup::Misc, "R:Split blur:0",
     [](const TFilterSettings& s, TBitmap& b) { SplitBlur(b, s.SplitBlurAmount); }},
    {"Spray", TFilterGroup::Misc, "R:Spray:0",
     [](const TFilterSettings& s, TBitmap& b) { Spray(b, s.SprayAmount); }, true},
    {"Roll", TFilterGroup::Misc, "R:Roll Horizontal/Vertical:0",
     [](const TFilterSettings& s, TBitmap& b) {
       const int32_t rows = RollShift(b.Height(), s.RollVertical);
       const int32_t columns = RollShift(b.Width(), s.RollHorizontal);
       Roll(b, columns, rows);
     }},

    {"SplitColor", TFilterGroup::Misc2, "R:Split color:1",
     [](const TFilterSettings& s, TBitmap& b) { SplitColor(b, s.SplitColorAmount); }},
    {"AutoAdjustY", TFilterGroup::Misc2, "R:Auto adjust Y channel:0",
     [](const TFilterSettings&, TBitmap& b) { AutoAdjustY(b, 1.0f); }},
    {"AutoContrast", TFilterGroup::Misc2, "R:Auto contrast:0",
     [](const TFilterSettings&, TBitmap& b) { AutoContrast(b); }},
    {"SoftFilter", TFilterGroup::Misc2, "R:Soft filter:0",
     [](const TFilterSettings&, TBitmap& b) { SoftFilter(b, 3); }},
};
// clang-format on
constexpr int ModeCount = static_cast<int>(std::size(FilterModes));

// The index of the row named AName, and that row; a name of no row throws
// std::invalid_argument (in a constant expression: does not compile).
constexpr int ModeIndex(std::string_view AName) {
  for (int i = 0; i < ModeCount; ++i)
    if (AName == FilterModes[i].Name) return i;
  throw std::invalid_argument("no filter mode is named " + std::string(AName));
}
constexpr const TFilterMode& ModeNamed(std::string_view AName) { return FilterModes[ModeIndex(AName)]; }

constexpr bool ModeNamesAreUnique() {
  for (int i = 0; i < ModeCount; ++i)
    for (int j = 0; j < i; ++j)
      if (std::string_view(FilterModes[i].Name) == FilterModes[j].Name) return false;
  return true;
}
static_assert(ModeNamesAreUnique());

}  // namespace lumaret
