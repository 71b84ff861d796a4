/*
 * Turns the stored settings into one filter call on the bitmap, which is passed by reference for
 * the filter to change. The group picks the branch; in groups 0, 2 and 3 a mode field then picks
 * the filter, and the settings of the other modes are ignored. A group or mode without a case
 * leaves the bitmap as it was.
 */
#include <lumaret/app/FilterDispatch.h>
#include <lumaret/filters/Filters.h>
#include <lumaret/platform/Numeric.h>

namespace lumaret {
namespace {

// The roll shifts are percentages of the bitmap's size: size / 100.0 first, then times
// the setting, in extended precision, rounded half to even.
int32_t RollShift(int32_t ASize, int32_t APercent) {
  // At 10 percent a size of 25 gives 2.5 and shifts by 2, a size of 75 gives 7.5 and shifts by 8.
  return static_cast<int32_t>(Round((static_cast<Extended>(ASize) / 100.0L) * static_cast<Extended>(APercent)));
}

}  // namespace

void ApplyFilter(const TFilterSettings& S, TBitmap& ABitmap) {
  switch (S.FilterGroup) {
    case 0:
      switch (S.AdjustMode) {
        case 1: AutoAdjust(ABitmap, 0.3f); break;
        case 2: Exposure(ABitmap, static_cast<float>(S.ExposureValue)); break;
        case 3: BrightnessContrastSaturation(ABitmap, S.Brightness, S.Contrast, S.Saturation); break;
        case 4:
        case 5:
        // Modes 4, 5 and 6 become the grayscale kinds 0, 1 and 2.
        case 6: Grayscale(ABitmap, static_cast<uint8_t>(S.AdjustMode - 4)); break;
        default: break;
      }
      break;
    case 1: BoxBlur(ABitmap, S.BlurHorizontal, S.BlurVertical, S.BlurIterations); break;
    case 2:
      switch (S.MiscMode) {
        case 1: Mosaic(ABitmap, S.MosaicSize); break;
        case 2: SplitLight(ABitmap, S.SplitLightCount); break;
        case 3: SplitBlur(ABitmap, S.SplitBlurAmount); break;
        case 4: Spray(ABitmap, S.SprayAmount); break;
        case 5: {
          // Each shift is taken from its own side, rows from the height; Roll takes the columns
          // first.
          const int32_t rows = RollShift(ABitmap.Height(), S.RollVertical);
          const int32_t columns = RollShift(ABitmap.Width(), S.RollHorizontal);
          Roll(ABitmap, columns, rows);
          break;
        }
        default: break;
      }
      break;
    case 3:
      switch (S.Misc2Mode) {
        case 1: SplitColor(ABitmap, S.SplitColorAmount); break;
        case 2: AutoAdjustY(ABitmap, 1.0f); break;
        case 3: AutoContrast(ABitmap); break;
        case 4: SoftFilter(ABitmap, 3); break;
        default: break;
      }
      break;
    default: break;
  }
}

}  // namespace lumaret
