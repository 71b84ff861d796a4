// Histogram equalisation family: a histogram pass, tables, then one mapping pass.
#include <cmath>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <lumaret/color/gxColorUtil.h>
#include <lumaret/filters/Filters.h>
#include <lumaret/filters/detail/PixelVectors.h>
#include <lumaret/platform/Numeric.h>
#include <lumaret/platform/Parallel.h>
#include <lumaret/platform/Simd.h>

namespace lumaret {

namespace {

using TLevelMap = std::array<uint8_t, 256>;

// Base raised to AExponent in extended precision. An integral exponent is worked out by
// multiplication, so exponent 1 gives the base itself. A zero count always weighs 0.
Extended Power(Extended ABase, Extended AExponent) {
  if (ABase == 0.0L) return 0.0L;
  // Integral exponents within 32 bits are multiplied out; the bound keeps the conversion to
  // int64_t defined (a larger one overflows or underflows any count anyway).
  if (AExponent == std::trunc(AExponent) && std::fabs(AExponent) <= 2147483647.0L) {
    int64_t n = static_cast<int64_t>(AExponent);
    const bool invert = n < 0;
    if (invert) n = -n;
    Extended result = 1.0L, factor = ABase;
    for (; n != 0; n >>= 1) {
      if (n & 1) result *= factor;
      if (n > 1) factor *= factor;
    }
    return invert ? 1.0L / result : result;
  }
  return std::pow(ABase, AExponent);
}

struct TRunningSums {
  TLevelWeights C;
  float T;
};

// Weights count^AExponent stored as single, their total T (a single rounded after each
// addition) and their running sums C; T equals C[255].
TRunningSums WeightsAndSums(const THistogram& AHist, float AExponent) {
  TLevelWeights w{};
  float total = 0.0f;
  for (size_t i = 0; i < 256; ++i) {
    const float count = static_cast<float>(AHist[i]);
    w[i] = StoreSingle(Power(count, AExponent));
    total = StoreSingle(static_cast<Extended>(total) + w[i]);
  }
  TRunningSums sums{};
  CumulativeSum(w, sums.C);
  sums.T = total;
  return sums;
}

// Level v maps to Trunc((255 / T) * C[v]), the division first. T > 0 here: at least one
// pixel counted and every present level weighs at least 1.
TLevelMap LevelMapping(const TRunningSums& ASums) {
  const Extended scale = static_cast<Extended>(255.0f) / static_cast<Extended>(ASums.T);
  TLevelMap map{};
  for (size_t v = 0; v < 256; ++v) {
    const Extended x = scale * static_cast<Extended>(ASums.C[v]);
    // An overflowing total (huge exponents) gives 0 * inf for the levels at the top.
    map[v] = std::isnan(x) || x >= 255.0L ? 255 : (x > 0.0L ? static_cast<uint8_t>(Trunc(x)) : 0);
  }
  return map;
}

bool HasPixels(const TBitmap& ABitmap) { return ABitmap.Width() > 0 && ABitmap.Height() > 0; }

// Exponents of 0 or below, and NaN, give no meaningful equalisation.
bool UsableExponent(float AExponent) { return AExponent > 0.0f; }

// RGBToY of a pixel's bytes, inline (levels are in range, so no clamping is needed).
inline size_t LumaAt(const TColorTables& ATables, const uint8_t* APixel) {
  return ATables.Luma(APixel[2], APixel[1], APixel[0]);
}

// RGBToYCbCr, the luma through AMap, YCbCrToRGB: the same tables and sums, inline.
inline void MapLuma(const TColorTables& ATables, const TLevelMap& AMap, uint8_t* APixel) {
  const size_t r = APixel[2], g = APixel[1], b = APixel[0];
  ATables.ToRGB(AMap[ATables.Luma(r, g, b)], ATables.Cb(r, g, b), ATables.Cr(r, g, b), APixel[2], APixel[1], APixel[0]);
}

// The colour tables as the linear forms they are (every sub-table a slope times the level
// plus a constant; the G parts of the way back too), for vectors that multiply instead of
// looking up. Linear is false, and the tables are used, should a table not be such a form.
struct TLinearForms {
  bool Linear = true;
  int32_t Y[4], Cb[4], Cr[4];  // R, G, B slopes and the constant of each sum
  int32_t GFromCb, GFromCr, G0;
};

TLinearForms LinearForms(const TColorTables& ATables) {
  TLinearForms f;
  const int32_t* T = ATables.RGBToYCbCrTable.data();
  auto slope = [&f](const int32_t* ATable) {
    const int32_t step = ATable[1] - ATable[0];
    for (int32_t i = 0; i < 256; ++i) f.Linear = f.Linear && ATable[i] == ATable[0] + step * i;
    return step;
  };
  f.Y[0] = slope(T + TColorTables::RToY), f.Y[1] = slope(T + TColorTables::GToY),
  f.Y[2] = slope(T + TColorTables::BToY);
  f.Y[3] = T[TColorTables::RToY] + T[TColorTables::GToY] + T[TColorTables::BToY];
  f.Cb[0] = slope(T + TColorTables::RToCb), f.Cb[1] = slope(T + TColorTables::GToCb),
  f.Cb[2] = slope(T + TColorTables::BToCbRToCr);
  f.Cb[3] = T[TColorTables::RToCb] + T[TColorTables::GToCb] + T[TColorTables::BToCbRToCr];
  f.Cr[0] = slope(T + TColorTables::BToCbRToCr), f.Cr[1] = slope(T + TColorTables::GToCr),
  f.Cr[2] = slope(T + TColorTables::BToCr);
  f.Cr[3] = T[TColorTables::BToCbRToCr] + T[TColorTables::GToCr] + T[TColorTables::BToCr];
  f.GFromCb = slope(ATables.CbToG.data()), f.GFromCr = slope(ATables.CrToG.data());
  f.G0 = ATables.CbToG[0] + ATables.CrToG[0];
  return f;
}

const TLinearForms& Forms() {
  static const TLinearForms forms = LinearForms(ColorTables());
  return forms;
}

#if defined(__SSE2__)
// (slope R * r + slope G * g + slope B * b + constant) >> 16, as a level (the low byte).
LUMARET_TARGET_AVX2 inline __m256i LinearLevel(const int32_t* AForm, __m256i AR, __m256i AG, __m256i AB) {
  const __m256i sum = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_mullo_epi32(AR, _mm256_set1_epi32(AForm[0])),
                       _mm256_mullo_epi32(AG, _mm256_set1_epi32(AForm[1]))),
      _mm256_add_epi32(_mm256_mullo_epi32(AB, _mm256_set1_epi32(AForm[2])), _mm256_set1_epi32(AForm[3])));
  return _mm256_and_si256(_mm256_srai_epi32(sum, 16), _mm256_set1_epi32(0xFF));
}

// Lumas of the pixels 0..(returned count - 1) of a row into ALuma, eight a step.
LUMARET_TARGET_AVX2 int LumasAvx2(const uint8_t* ARow, int AWidth, const TLinearForms& AForms, int32_t* ALuma) {
  int x = 0;
  for (; x + 10 <= AWidth; x += 8) {
    __m256i in, b, g, r;
    detail::LoadEight(ARow + 3 * static_cast<ptrdiff_t>(x), in, b, g, r);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ALuma + x), LinearLevel(AForms.Y, r, g, b));
  }
  return x;
}

// MapLuma for pixels 0..(returned count - 1) of a row, eight a step: the sums as products,
// the luma map and the rounded R and B terms gathered from their tables, the clamp as
// min and max (every sum lies within the clamp table's range).
LUMARET_TARGET_AVX2 int MapLumaAvx2(uint8_t* ARow, int AWidth, const TColorTables& ATables, const TLinearForms& AForms,
                                    const int32_t* AMap) {
  int x = 0;
  if (AWidth < 10) return 0;
  // The next step's bytes are loaded before this step's store: a load overlapping a store
  // just made would wait for it.
  __m256i nextIn, nextB, nextG, nextR;
  detail::LoadEight(ARow, nextIn, nextB, nextG, nextR);
  for (; x + 10 <= AWidth; x += 8) {
    uint8_t* p = ARow + 3 * static_cast<ptrdiff_t>(x);
    const __m256i in = nextIn, b = nextB, g = nextG, r = nextR;
    if (x + 18 <= AWidth) detail::LoadEight(p + 24, nextIn, nextB, nextG, nextR);
    const __m256i y = _mm256_i32gather_epi32(AMap, LinearLevel(AForms.Y, r, g, b), 4);
    const __m256i cb = LinearLevel(AForms.Cb, r, g, b), cr = LinearLevel(AForms.Cr, r, g, b);
    const __m256i outR = _mm256_add_epi32(y, _mm256_i32gather_epi32(ATables.CrToR.data(), cr, 4));
    const __m256i outB = _mm256_add_epi32(y, _mm256_i32gather_epi32(ATables.CbToB.data(), cb, 4));
    const __m256i gTerm =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cb, _mm256_set1_epi32(AForms.GFromCb)),
                                                            _mm256_mullo_epi32(cr, _mm256_set1_epi32(AForms.GFromCr))),
                                           _mm256_set1_epi32(AForms.G0)),
                          16);
    const __m256i outG = _mm256_add_epi32(y, gTerm);
    detail::StoreEight(p, in, detail::ClampLevels(outB), detail::ClampLevels(outG), detail::ClampLevels(outR));
  }
  return x;
}
#endif

// Counts of every band of rows added into the totals: the sums do not depend on the bands.
template <size_t Channels, class CountRow>
void CountRows(const TBitmap& ABitmap, std::array<THistogram*, Channels> AHists, CountRow ACount) {
  for (THistogram* h : AHists) h->fill(0);
  const int height = ABitmap.Height();
  if (height == 0 || ABitmap.Width() == 0) return;
  const uint8_t* const row0 = ABitmap.ScanLine(0);
  const ptrdiff_t stride = ABitmap.BytesPerRow();
  std::mutex merge;
  ParallelFor(height, 32, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    std::array<THistogram, Channels> local{};
    for (ptrdiff_t y = ABegin; y < AEnd; ++y) ACount(row0 + y * stride, local);
    const std::lock_guard<std::mutex> lock(merge);
    for (size_t c = 0; c < Channels; ++c)
      for (size_t i = 0; i < 256; ++i) (*AHists[c])[i] += local[c][i];
  });
}

void HistogramLuma(const TBitmap& ABitmap, THistogram& AHist) {
  const TColorTables& tables = ColorTables();
  const int width = ABitmap.Width();
  const bool vector = UseAvx2() && Forms().Linear;
  CountRows<1>(ABitmap, {&AHist}, [&tables, width, vector](const uint8_t* ARow, std::array<THistogram, 1>& AOut) {
    int x = 0;
#if defined(__SSE2__)
    if (vector) {
      thread_local std::vector<int32_t> lumas;
      lumas.resize(static_cast<size_t>(width));
      x = LumasAvx2(ARow, width, Forms(), lumas.data());
      for (int i = 0; i < x; ++i) ++AOut[0][static_cast<size_t>(lumas[static_cast<size_t>(i)])];
      ARow += 3 * static_cast<ptrdiff_t>(x);
    }
#endif
    for (; x < width; ++x, ARow += 3) ++AOut[0][LumaAt(tables, ARow)];
  });
}

// Every pixel's luma through AMap, rows on every core.
void MapLumaRows(TBitmap& ABitmap, const TLevelMap& AMap) {
  const TColorTables& tables = ColorTables();
  const int width = ABitmap.Width(), height = ABitmap.Height();
  if (height == 0) return;
  uint8_t* const row0 = ABitmap.ScanLine(0);
  const ptrdiff_t stride = ABitmap.BytesPerRow();
  const bool vector = UseAvx2() && Forms().Linear;
  std::array<int32_t, 256> wideMap{};
  for (size_t i = 0; i < 256; ++i) wideMap[i] = AMap[i];
  ParallelFor(height, 16, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    const TLevelMap map = AMap;
    for (ptrdiff_t y = ABegin; y < AEnd; ++y) {
      uint8_t* p = row0 + y * stride;
      int x = 0;
#if defined(__SSE2__)
      if (vector) {
        x = MapLumaAvx2(p, width, tables, Forms(), wideMap.data());
        p += 3 * static_cast<ptrdiff_t>(x);
      }
#endif
      for (; x < width; ++x, p += 3) MapLuma(tables, map, p);
    }
  });
}

}  // namespace

void HistogramRGB(const TBitmap& ABitmap, THistogram& AHistR, THistogram& AHistG, THistogram& AHistB) {
  const int width = ABitmap.Width();
  CountRows<3>(ABitmap, {&AHistR, &AHistG, &AHistB}, [width](const uint8_t* ARow, std::array<THistogram, 3>& AOut) {
    for (int x = 0; x < width; ++x, ARow += 3) ++AOut[0][ARow[2]], ++AOut[1][ARow[1]], ++AOut[2][ARow[0]];
  });
}

void HistogramY(const TBitmap& ABitmap, THistogram& AHist) { HistogramLuma(ABitmap, AHist); }

void CumulativeSum(const TLevelWeights& ASource, TLevelWeights& ADest) {
  const TLevelWeights source = ASource;  // ADest may be ASource
  ADest[0] = source[0];
  for (size_t i = 1; i < 256; ++i) ADest[i] = StoreSingle(static_cast<Extended>(ADest[i - 1]) + source[i]);
}

void AutoAdjust(TBitmap& ABitmap, float AExponent) {
  if (!HasPixels(ABitmap) || !UsableExponent(AExponent)) return;
  THistogram hr, hg, hb;
  HistogramRGB(ABitmap, hr, hg, hb);
  const TLevelMap mr = LevelMapping(WeightsAndSums(hr, AExponent));
  const TLevelMap mg = LevelMapping(WeightsAndSums(hg, AExponent));
  const TLevelMap mb = LevelMapping(WeightsAndSums(hb, AExponent));

  const int width = ABitmap.Width(), height = ABitmap.Height();
  uint8_t* const row0 = ABitmap.ScanLine(0);
  const ptrdiff_t stride = ABitmap.BytesPerRow();
  ParallelFor(height, 16, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    const TLevelMap r = mr, g = mg, b = mb;
    for (ptrdiff_t y = ABegin; y < AEnd; ++y) {
      uint8_t* p = row0 + y * stride;
      for (int x = 0; x < width; ++x, p += 3) p[2] = r[p[2]], p[1] = g[p[1]], p[0] = b[p[0]];
    }
  });
}

void AutoAdjustY(TBitmap& ABitmap, float AExponent) {
  if (!HasPixels(ABitmap) || !UsableExponent(AExponent)) return;
  THistogram h;
  HistogramY(ABitmap, h);
  MapLumaRows(ABitmap, LevelMapping(WeightsAndSums(h, AExponent)));
}

void AutoContrast(TBitmap& ABitmap) {
  THistogram h{};
  HistogramLuma(ABitmap, h);

  int lo = 0, hi = 255;
  while (lo < 255 && h[static_cast<size_t>(lo)] == 0) ++lo;
  while (hi > 0 && h[static_cast<size_t>(hi)] == 0) --hi;
  if (lo > hi) lo = 0, hi = 255;  // no pixels

  TLevelMap map{};
  for (int c = hi; c < 256; ++c) map[static_cast<size_t>(c)] = 255;
  // S is a single: 255 / 14, say, rounds down, so luma 7 of 0..14 maps to 127, not 128.
  // A picture of one luma raises here, before any pixel is written.
  const float scale = StoreSingle(DivideChecked(static_cast<Extended>(255.0f), static_cast<Extended>(hi - lo)));
  for (int c = lo; c <= hi; ++c)
    map[static_cast<size_t>(c)] =
        static_cast<uint8_t>(ClampByte(static_cast<int>(Round(static_cast<Extended>(c - lo) * scale))));
  MapLumaRows(ABitmap, map);
}

}  // namespace lumaret
