#include <stdexcept>

#include "filters/Filters.h"
#include "platform/Numeric.h"

namespace lumaret {

// clang-format off
const std::array<TKernel3x3, KernelCount> KernelTable = {{
    {{ 0,  0,  0,   0,   1,  0,   0,  0,  0},  1},  // 1: copy
    {{ 0,  0,  0,   0,   1,  1,   0,  1,  1},  4},  // 2
    {{ 1,  2,  1,   2,  20,  2,   1,  2,  1}, 32},  // 3: smooth
    {{ 2,  1,  2,   1,  20,  1,   2,  1,  2}, 32},  // 4: smooth
    {{-1, -2, -1,  -2,  28, -2,  -1, -2, -1}, 16},  // 5: sharpen
    {{-2, -1, -2,  -1,  28, -1,  -2, -1, -2}, 16},  // 6: sharpen
    {{ 0, -1,  0,  -1,   6, -1,   0, -1,  0},  2},  // 7
    {{-5, -5, -5,  -5,  42, -5,  -5, -5, -5},  2},  // 8
    {{-1, -1, -1,  -1,   9, -1,  -1, -1, -1},  1},  // 9
    {{ 0, -1,  0,  -1,   1,  1,   0,  1,  0},  1},  // 10
    {{ 0,  0,  0,   0,   1,  0,   0,  0,  0},  1},  // 11: copy
    {{ 1,  1,  1,   1,  -8,  1,   1,  1,  1},  1},  // 12: weights add to 0
    {{ 3,  3,  3,   3, -25,  3,   3,  3,  3},  1},  // 13: weights add to -1
    {{ 0, -1, -1,   0,   2,  0,   0,  0,  0},  1},  // 14: weights add to 0
    {{ 1,  1,  1,   1,   1,  1,   1,  1,  1},  9},  // 15
    {{ 3,  3,  3,   3,   8,  3,   3,  3,  3}, 32},  // 16
    {{ 1,  2,  1,   2,   4,  2,   1,  2,  1}, 16},  // 17
    {{ 0,  1,  0,   1,  -4,  1,   0,  1,  0},  1},  // 18: weights add to 0
    {{ 0, -1,  0,  -1,  10, -1,   0, -1,  0},  6},  // 19
    {{-1,  0, -1,   0,   7,  0,  -1,  0, -1},  3},  // 20
}};
// clang-format on

void Convolve3x3(const TBitmap& ASource, TBitmap& ADest, int32_t AKernelIndex) {
  if (AKernelIndex < 1 || AKernelIndex > KernelCount) throw std::out_of_range("Convolve3x3: kernel index not in 1..20");
  if (ASource.Width() != ADest.Width() || ASource.Height() != ADest.Height())
    throw std::invalid_argument("Convolve3x3: source and destination differ in size");
  const TKernel3x3& k = KernelTable[static_cast<size_t>(AKernelIndex - 1)];
  const int32_t w0 = k.W[0], w1 = k.W[1], w2 = k.W[2];
  const int32_t w3 = k.W[3], w4 = k.W[4], w5 = k.W[5];
  const int32_t w6 = k.W[6], w7 = k.W[7], w8 = k.W[8];
  const int32_t divisor = k.Divisor;
  const int width = ADest.Width();
  const int height = ADest.Height();

  // Source and Dest may be one bitmap: then the sums read the neighbours above and to the left
  // after they were rewritten, which is the intended raster-order update. All three channels
  // of a pixel are computed before any is stored.
  for (int y = 1; y < height - 1; ++y) {
    const TRGB24* up = reinterpret_cast<const TRGB24*>(ASource.ScanLine(y - 1));
    const TRGB24* mid = reinterpret_cast<const TRGB24*>(ASource.ScanLine(y));
    const TRGB24* down = reinterpret_cast<const TRGB24*>(ASource.ScanLine(y + 1));
    TRGB24* out = reinterpret_cast<TRGB24*>(ADest.ScanLine(y));
    for (int x = 1; x < width - 1; ++x) {
      auto channel = [&](uint8_t TRGB24::*AChannel) {
        const int32_t sum = w0 * up[x - 1].*AChannel + w1 * up[x].*AChannel + w2 * up[x + 1].*AChannel +
                            w3 * mid[x - 1].*AChannel + w4 * mid[x].*AChannel + w5 * mid[x + 1].*AChannel +
                            w6 * down[x - 1].*AChannel + w7 * down[x].*AChannel + w8 * down[x + 1].*AChannel;
        return static_cast<uint8_t>(ClampByte(sum / divisor));  // division truncates toward zero
      };
      const uint8_t b = channel(&TRGB24::B);
      const uint8_t g = channel(&TRGB24::G);
      const uint8_t r = channel(&TRGB24::R);
      out[x] = {b, g, r};
    }
  }
}

void SoftFilter(TBitmap& ABitmap, int32_t ARadius) {
  TBitmap blurred(ABitmap);
  BoxBlur(blurred, ARadius, ARadius, 3);  // a one-row bitmap raises here, ABitmap untouched
  const int width = ABitmap.Width();
  const int height = ABitmap.Height();
  for (int y = 0; y < height; ++y) {
    const TRGB24* soft = reinterpret_cast<const TRGB24*>(blurred.ScanLine(y));
    TRGB24* row = reinterpret_cast<TRGB24*>(ABitmap.ScanLine(y));
    for (int x = 0; x < width; ++x) {
      row[x].B = static_cast<uint8_t>((soft[x].B + row[x].B) >> 1);
      row[x].G = static_cast<uint8_t>((soft[x].G + row[x].G) >> 1);
      row[x].R = static_cast<uint8_t>((soft[x].R + row[x].R) >> 1);
    }
  }
  // Smoothing and sharpening alternate, each pass over the result of the one before.
  for (const int32_t kernel : {3, 5, 4, 6}) Convolve3x3(ABitmap, ABitmap, kernel);
}

}  // namespace lumaret
