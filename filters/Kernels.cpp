#include <cstddef>
#include <stdexcept>
#include <vector>

#include "filters/Filters.h"
#include "platform/Numeric.h"
#include "platform/Parallel.h"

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

namespace {

// Two steps per row, over the row's bytes (B, G, R interleaved, so the horizontal neighbours of
// a byte lie 3 bytes away). First the part of every sum that does not depend on this row's new
// values, for the whole row at once: in place the rows above already hold their new values and
// the pixel itself, its right neighbour and the row below still hold the old ones. Then, left to
// right, the left neighbour's term (in place: the value just computed for it), the truncating
// division and the clamp. A divisor known at compile time turns the division into a multiply.
template <bool InPlace, int32_t FixedDivisor>
void ConvolveRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, const TKernel3x3 AKernel,
                 ptrdiff_t AEndByte, int32_t* __restrict sums) {
  const int32_t w0 = AKernel.W[0], w1 = AKernel.W[1], w2 = AKernel.W[2];
  const int32_t w3 = AKernel.W[3], w4 = AKernel.W[4], w5 = AKernel.W[5];
  const int32_t w6 = AKernel.W[6], w7 = AKernel.W[7], w8 = AKernel.W[8];
  const int32_t divisor = FixedDivisor != 0 ? FixedDivisor : AKernel.Divisor;
  constexpr ptrdiff_t firstByte = 3;  // interior columns
  for (ptrdiff_t i = firstByte; i < AEndByte; ++i) {
    int32_t sum = w0 * up[i - 3] + w1 * up[i] + w2 * up[i + 3] + w4 * mid[i] + w5 * mid[i + 3] + w6 * down[i - 3] +
                  w7 * down[i] + w8 * down[i + 3];
    if constexpr (!InPlace) sum += w3 * mid[i - 3];
    sums[i] = sum;
  }
  if constexpr (InPlace) {
    int32_t left[3] = {mid[0], mid[1], mid[2]};  // column 0 is never written
    for (ptrdiff_t i = firstByte; i < AEndByte; i += 3) {
      int32_t value[3];  // all three channels before the pixel is stored
      for (int c = 0; c < 3; ++c) value[c] = ClampByte((sums[i + c] + w3 * left[c]) / divisor);
      for (int c = 0; c < 3; ++c) out[i + c] = static_cast<uint8_t>(value[c]), left[c] = value[c];
    }
  } else {
    for (ptrdiff_t i = firstByte; i < AEndByte; ++i) out[i] = static_cast<uint8_t>(ClampByte(sums[i] / divisor));
  }
}

template <bool InPlace, int32_t FixedDivisor>
void ConvolveRows(const TBitmap& ASource, TBitmap& ADest, const TKernel3x3& AKernel) {
  const int width = ADest.Width();
  const int height = ADest.Height();
  if (width < 3 || height < 3) return;  // no interior pixel; a zero-width row has no column 0 to read
  const ptrdiff_t endByte = 3 * static_cast<ptrdiff_t>(width - 1);
  const size_t sumCount = static_cast<size_t>(3 * static_cast<ptrdiff_t>(width));
  auto convolveRow = [&](int y, int32_t* sums) {
    ConvolveRow<InPlace, FixedDivisor>(ASource.ScanLine(y - 1), ASource.ScanLine(y), ASource.ScanLine(y + 1),
                                       ADest.ScanLine(y), AKernel, endByte, sums);
  };
  if constexpr (InPlace) {
    // Raster order: each row reads the new values of the row above.
    std::vector<int32_t> partial(sumCount);
    for (int y = 1; y < height - 1; ++y) convolveRow(y, partial.data());
  } else {
    // Into a second bitmap the rows are independent.
    ParallelFor(height - 2, 16, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
      std::vector<int32_t> partial(sumCount);
      for (ptrdiff_t y = ABegin + 1; y < AEnd + 1; ++y) convolveRow(static_cast<int>(y), partial.data());
    });
  }
}

template <bool InPlace>
void ConvolveWith(const TBitmap& ASource, TBitmap& ADest, const TKernel3x3& AKernel) {
  switch (AKernel.Divisor) {
    case 1: ConvolveRows<InPlace, 1>(ASource, ADest, AKernel); break;
    case 2: ConvolveRows<InPlace, 2>(ASource, ADest, AKernel); break;
    case 3: ConvolveRows<InPlace, 3>(ASource, ADest, AKernel); break;
    case 4: ConvolveRows<InPlace, 4>(ASource, ADest, AKernel); break;
    case 6: ConvolveRows<InPlace, 6>(ASource, ADest, AKernel); break;
    case 9: ConvolveRows<InPlace, 9>(ASource, ADest, AKernel); break;
    case 16: ConvolveRows<InPlace, 16>(ASource, ADest, AKernel); break;
    case 32: ConvolveRows<InPlace, 32>(ASource, ADest, AKernel); break;
    default: ConvolveRows<InPlace, 0>(ASource, ADest, AKernel); break;
  }
}

}  // namespace

void Convolve3x3(const TBitmap& ASource, TBitmap& ADest, int32_t AKernelIndex) {
  if (AKernelIndex < 1 || AKernelIndex > KernelCount) throw std::out_of_range("Convolve3x3: kernel index not in 1..20");
  if (ASource.Width() != ADest.Width() || ASource.Height() != ADest.Height())
    throw std::invalid_argument("Convolve3x3: source and destination differ in size");
  // Fewer than three columns or rows: no interior pixel, nothing to read or write.
  if (ADest.Width() < 3 || ADest.Height() < 3) return;
  const TKernel3x3& kernel = KernelTable[static_cast<size_t>(AKernelIndex - 1)];
  // The same bitmap for both gives the raster-order update: neighbours above and to the left
  // are read after they were rewritten.
  if (&ASource == &ADest) {
    ConvolveWith<true>(ASource, ADest, kernel);
  } else {
    ConvolveWith<false>(ASource, ADest, kernel);
  }
}

void SoftFilter(TBitmap& ABitmap, int32_t ARadius) {
  TBitmap blurred(ABitmap);
  BoxBlur(blurred, ARadius, ARadius, 3);  // a one-row bitmap raises here, ABitmap untouched
  const int width = ABitmap.Width();
  const int height = ABitmap.Height();
  ParallelFor(height, 16, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    for (ptrdiff_t y = ABegin; y < AEnd; ++y) {
      const uint8_t* soft = blurred.ScanLine(static_cast<int>(y));
      uint8_t* row = ABitmap.ScanLine(static_cast<int>(y));
      for (ptrdiff_t k = 0; k < 3 * static_cast<ptrdiff_t>(width); ++k)
        row[k] = static_cast<uint8_t>((soft[k] + row[k]) >> 1);
    }
  });
  // Smoothing and sharpening alternate, each pass over the result of the one before.
  for (const int32_t kernel : {3, 5, 4, 6}) Convolve3x3(ABitmap, ABitmap, kernel);
}

}  // namespace lumaret
