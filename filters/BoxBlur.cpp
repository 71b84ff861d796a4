#include <algorithm>
#include <cstddef>
#include <vector>

#include "filters/Filters.h"
#include "platform/Numeric.h"

namespace lumaret {
namespace {

constexpr int FixedShift = 16;
constexpr Extended FixedOne = 65536.0L;  // == 1 << FixedShift

// Factor of a window of n pixels: Round((1 / n) * 65536) in extended precision. n is odd, so
// no half arises; the reciprocal is rounded, so n * F may miss 65536 by a little either way.
uint32_t BlurFactor(int64_t AWindow) {
  return static_cast<uint32_t>(Round(1.0L / static_cast<Extended>(AWindow) * FixedOne));
}

// (window sum * F) >> 16. The running sums are kept modulo 2^32, so their difference is the
// exact window sum (at most 255 * n); the product stays below 2^32 for every n. Beyond radius
// 276 the result can exceed 255 and is limited to it.
inline uint8_t BoxValue(int32_t AHigh, int32_t ALow, uint32_t AFactor) {
  const uint32_t sum = static_cast<uint32_t>(AHigh) - static_cast<uint32_t>(ALow);
  return static_cast<uint8_t>(std::min<uint32_t>((sum * AFactor) >> FixedShift, 255));
}

// One pass over a line of ALength pixels reached through APixel(i): running sums over the line
// with ARadius edge pixels repeated on each side, all taken before any pixel is written, then
// every pixel replaced by its window of 2r-1 pixels.
template <class PixelAt>
void BlurLine(PixelAt APixel, ptrdiff_t ALength, ptrdiff_t ARadius, uint32_t AFactor, TiRGB* ASums) {
  const ptrdiff_t window = 2 * ARadius - 1;
  uint32_t b = 0, g = 0, r = 0;
  TiRGB* s = ASums;
  const TRGB24 first = APixel(0);
  for (ptrdiff_t l = -ARadius; l < 0; ++l, ++s) {
    b += first.B, g += first.G, r += first.R;
    *s = {static_cast<int32_t>(b), static_cast<int32_t>(g), static_cast<int32_t>(r)};
  }
  for (ptrdiff_t l = 0; l < ALength; ++l, ++s) {
    const TRGB24 p = APixel(l);
    b += p.B, g += p.G, r += p.R;
    *s = {static_cast<int32_t>(b), static_cast<int32_t>(g), static_cast<int32_t>(r)};
  }
  const TRGB24 last = APixel(ALength - 1);
  for (ptrdiff_t l = 0; l < ARadius; ++l, ++s) {
    b += last.B, g += last.G, r += last.R;
    *s = {static_cast<int32_t>(b), static_cast<int32_t>(g), static_cast<int32_t>(r)};
  }
  for (ptrdiff_t m = 0; m < ALength; ++m) {
    const TiRGB lo = ASums[m];
    const TiRGB hi = ASums[m + window];
    TRGB24& p = APixel(m);
    p.B = BoxValue(hi.B, lo.B, AFactor);
    p.G = BoxValue(hi.G, lo.G, AFactor);
    p.R = BoxValue(hi.R, lo.R, AFactor);
  }
}

// Columns are independent of each other, so the column pass runs on ColumnBlock neighbouring
// columns at once: each row of the table is visited once per sweep for all of them instead of
// once per column. Every column still gets its own passes in order, over its own pixels only,
// so the result is that of blurring column after column.
constexpr ptrdiff_t ColumnBlock = 16;

void BlurColumns(const PRGBArray* ARows, ptrdiff_t ALeft, ptrdiff_t ACount, ptrdiff_t AHeight, ptrdiff_t ARadius,
                 uint32_t AFactor, int32_t AIterations, TiRGB* ASums) {
  const ptrdiff_t window = 2 * ARadius - 1;
  for (int32_t i = 0; i < AIterations; ++i) {
    uint32_t b[ColumnBlock] = {}, g[ColumnBlock] = {}, r[ColumnBlock] = {};
    TiRGB* s = ASums;
    for (ptrdiff_t k = -ARadius; k < AHeight + ARadius; ++k, s += ColumnBlock) {
      const TRGB24* row = ARows[std::clamp<ptrdiff_t>(k, 0, AHeight - 1)] + ALeft;
      for (ptrdiff_t j = 0; j < ACount; ++j) {
        b[j] += row[j].B, g[j] += row[j].G, r[j] += row[j].R;
        s[j] = {static_cast<int32_t>(b[j]), static_cast<int32_t>(g[j]), static_cast<int32_t>(r[j])};
      }
    }
    for (ptrdiff_t m = 0; m < AHeight; ++m) {
      const TiRGB* lo = ASums + m * ColumnBlock;
      const TiRGB* hi = ASums + (m + window) * ColumnBlock;
      TRGB24* row = ARows[m] + ALeft;
      for (ptrdiff_t j = 0; j < ACount; ++j) {
        row[j].B = BoxValue(hi[j].B, lo[j].B, AFactor);
        row[j].G = BoxValue(hi[j].G, lo[j].G, AFactor);
        row[j].R = BoxValue(hi[j].R, lo[j].R, AFactor);
      }
    }
  }
}

}  // namespace

void BoxBlur(TBitmap& ABitmap, int32_t AHorizontal, int32_t AVertical, int32_t AIterations) {
  if (AHorizontal == 0 && AVertical == 0) return;
  const TRowStepping stepping = StepRows(ABitmap);  // one-row bitmap: raises before any change
  const ptrdiff_t width = ABitmap.Width();
  const ptrdiff_t height = ABitmap.Height();
  const ptrdiff_t h = AHorizontal, v = AVertical;

  std::vector<PRGBArray> rows(static_cast<size_t>(height));
  rows[0] = reinterpret_cast<PRGBArray>(stepping.Row0);
  for (ptrdiff_t y = 1; y < height; ++y)
    rows[y] = reinterpret_cast<PRGBArray>(reinterpret_cast<uint8_t*>(rows[y - 1]) + stepping.Distance);
  // Rows need W + 2h running sums; the column pass keeps those of ColumnBlock columns side by side.
  const ptrdiff_t rowSums = h > 0 ? width + 2 * h : 0;
  const ptrdiff_t columnSums = v > 0 ? ColumnBlock * (height + 2 * v) : 0;
  std::vector<TiRGB> sums(static_cast<size_t>(std::max(rowSums, columnSums)));

  if (h > 0 && width > 0) {
    const uint32_t factor = BlurFactor(2 * h - 1);
    for (ptrdiff_t y = 0; y < height; ++y) {
      const PRGBArray row = rows[y];
      auto pixel = [row](ptrdiff_t AX) -> TRGB24& { return row[AX]; };
      for (int32_t i = 0; i < AIterations; ++i) BlurLine(pixel, width, h, factor, sums.data());
    }
  }
  if (v > 0) {
    const uint32_t factor = BlurFactor(2 * v - 1);
    for (ptrdiff_t x = 0; x < width; x += ColumnBlock)
      BlurColumns(rows.data(), x, std::min(ColumnBlock, width - x), height, v, factor, AIterations, sums.data());
  }
}

}  // namespace lumaret
