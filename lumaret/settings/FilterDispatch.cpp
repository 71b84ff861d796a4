#include <lumaret/filters/Filters.h>
#include <lumaret/platform/Numeric.h>
#include <lumaret/settings/FilterDispatch.h>

namespace lumaret {
namespace {

// The roll shifts are percentages of the bitmap's size: size / 100.0 first, then times
// the setting, in extended precision, rounded half to even.
int32_t RollShift(int32_t ASize, int32_t APercent) {
  return static_cast<int32_t>(Round((static_cast<Extended>(ASize) / 100.0L) * static_cast<Extended>(APercent)));
}

}  // namespace

void ApplyFilter(const TFilterSettings& S, TBitmap& ABitmap) {
  using G = TFilterGroup;
  switch (static_cast<G>(S.FilterGroup)) {
    case G::AdjustColor:
      switch (static_cast<TAdjustMode>(S.AdjustMode)) {
        using M = TAdjustMode;
        case M::AutoAdjust: AutoAdjust(ABitmap, 0.3f); break;
        case M::Exposure: Exposure(ABitmap, static_cast<float>(S.ExposureValue)); break;
        case M::ManualAdjustment: BrightnessContrastSaturation(ABitmap, S.Brightness, S.Contrast, S.Saturation); break;
        case M::GrayscaleHybrid:
        case M::GrayscaleAverage:
        case M::GrayscaleLightness:
          // Grayscale's modes 0 hybrid, 1 average, 2 lightness follow the radio order.
          Grayscale(ABitmap, static_cast<uint8_t>(S.AdjustMode - static_cast<int32_t>(M::GrayscaleHybrid)));
          break;
        default: break;
      }
      break;
    case G::BoxBlur: BoxBlur(ABitmap, S.BlurHorizontal, S.BlurVertical, S.BlurIterations); break;
    case G::Misc:
      switch (static_cast<TMiscMode>(S.MiscMode)) {
        using M = TMiscMode;
        case M::Mosaic: Mosaic(ABitmap, S.MosaicSize); break;
        case M::SplitLight: SplitLight(ABitmap, S.SplitLightCount); break;
        case M::SplitBlur: SplitBlur(ABitmap, S.SplitBlurAmount); break;
        case M::Spray: Spray(ABitmap, S.SprayAmount); break;
        case M::Roll: {
          const int32_t rows = RollShift(ABitmap.Height(), S.RollVertical);
          const int32_t columns = RollShift(ABitmap.Width(), S.RollHorizontal);
          Roll(ABitmap, columns, rows);
          break;
        }
        default: break;
      }
      break;
    case G::Misc2:
      switch (static_cast<TMisc2Mode>(S.Misc2Mode)) {
        using M = TMisc2Mode;
        case M::SplitColor: SplitColor(ABitmap, S.SplitColorAmount); break;
        case M::AutoAdjustY: AutoAdjustY(ABitmap, 1.0f); break;
        case M::AutoContrast: AutoContrast(ABitmap); break;
        case M::SoftFilter: SoftFilter(ABitmap, 3); break;
        default: break;
      }
      break;
    default: break;
  }
}

}  // namespace lumaret
