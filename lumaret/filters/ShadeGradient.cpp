#include <lumaret/filters/Filters.h>
#include <lumaret/platform/Numeric.h>

namespace lumaret {
namespace {

// c + floor((p - c) * d / 256): the signed product shifted right (rounds toward minus
// infinity), so the result stays between p and c.
inline uint8_t PullTowards(uint8_t APixel, int32_t AShade, int32_t AWeight) {
  return static_cast<uint8_t>(AShade + (((static_cast<int32_t>(APixel) - AShade) * AWeight) >> 8));
}

inline void Blend(TRGB24& APixel, int32_t AR, int32_t AG, int32_t AB, int32_t AWeight) {
  APixel.R = PullTowards(APixel.R, AR, AWeight);
  APixel.G = PullTowards(APixel.G, AG, AWeight);
  APixel.B = PullTowards(APixel.B, AB, AWeight);
}

}  // namespace

void DrawShadeGradient(TBitmap& ABitmap, TColor ABackground, TColor AShade, bool ATopFirst, bool AKeepPixels) {
  TCanvas& canvas = ABitmap.Canvas();
  canvas.Pen.Style = psClear;
  canvas.Brush.Color = ABackground;
  const int32_t width = ABitmap.Width();
  const int32_t height = ABitmap.Height();
  // A clear pen leaves out the right column and bottom row, hence the one pixel of extra size.
  if (!AKeepPixels) canvas.Rectangle(0, 0, width + 1, height + 1);
  if (width == 0 || height == 0) return;  // nothing to shade; rows are not asked for

  const TColor shade = ColorToRGB(AShade);
  const int32_t r = GetRValue(shade), g = GetGValue(shade), b = GetBValue(shade);
  const int32_t half = width / 2 + width % 2;       // left half including an odd width's middle column
  const TRowStepping stepping = StepRows(ABitmap);  // one-row bitmap: raises after the fill
  for (int32_t y = 0; y < height; ++y) {
    const int32_t strength = ATopFirst ? 255 - MulDiv(255, y, height) : MulDiv(255, y + 1, height);
    TRGB24* row = reinterpret_cast<TRGB24*>(stepping.Row(y));
    for (int32_t x = 0; x < half; ++x) {
      const int32_t weight = 255 - MulDiv(strength, x, half);
      Blend(row[x], r, g, b, weight);
      const int32_t mirror = width - 1 - x;
      if (x < mirror) Blend(row[mirror], r, g, b, weight);
    }
  }
}

}  // namespace lumaret
