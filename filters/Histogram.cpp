// Histogram equalisation family: a histogram pass, tables, then one mapping pass.
#include <cmath>

#include "color/gxColorUtil.h"
#include "filters/Filters.h"
#include "platform/Numeric.h"

namespace lumaret {

namespace {

using TLevelMap = std::array<uint8_t, 256>;

// Base raised to AExponent in extended precision. An integral exponent is worked out by
// multiplication, so exponent 1 gives the base itself. A zero count always weighs 0.
Extended Power(Extended ABase, Extended AExponent) {
  if (ABase == 0.0L) return 0.0L;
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

}  // namespace

void HistogramRGB(const TBitmap& ABitmap, THistogram& AHistR, THistogram& AHistG, THistogram& AHistB) {
  AHistR.fill(0);
  AHistG.fill(0);
  AHistB.fill(0);
  const int width = ABitmap.Width(), height = ABitmap.Height();
  for (int y = 0; y < height; ++y) {
    const TRGB24* p = reinterpret_cast<const TRGB24*>(ABitmap.ScanLine(y));
    for (int x = 0; x < width; ++x, ++p) {
      ++AHistR[p->R];
      ++AHistG[p->G];
      ++AHistB[p->B];
    }
  }
}

void HistogramY(const TBitmap& ABitmap, THistogram& AHist) {
  AHist.fill(0);
  const int width = ABitmap.Width(), height = ABitmap.Height();
  for (int y = 0; y < height; ++y) {
    const TRGB24* p = reinterpret_cast<const TRGB24*>(ABitmap.ScanLine(y));
    for (int x = 0; x < width; ++x, ++p) ++AHist[RGBToY(*p)];
  }
}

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
  for (int y = 0; y < height; ++y) {
    TRGB24* p = reinterpret_cast<TRGB24*>(ABitmap.ScanLine(y));
    for (int x = 0; x < width; ++x, ++p) p->R = mr[p->R], p->G = mg[p->G], p->B = mb[p->B];
  }
}

void AutoAdjustY(TBitmap& ABitmap, float AExponent) {
  if (!HasPixels(ABitmap) || !UsableExponent(AExponent)) return;
  THistogram h;
  HistogramY(ABitmap, h);
  const TLevelMap map = LevelMapping(WeightsAndSums(h, AExponent));

  const int width = ABitmap.Width(), height = ABitmap.Height();
  for (int y = 0; y < height; ++y) {
    TRGB24* p = reinterpret_cast<TRGB24*>(ABitmap.ScanLine(y));
    for (int x = 0; x < width; ++x, ++p) {
      uint8_t luma, cb, cr;
      RGBToYCbCr(p->R, p->G, p->B, luma, cb, cr);
      YCbCrToRGB(map[luma], cb, cr, p->R, p->G, p->B);
    }
  }
}

void AutoContrast(TBitmap& ABitmap) {
  const int width = ABitmap.Width(), height = ABitmap.Height();
  THistogram h{};
  for (int y = 0; y < height; ++y) {
    const TRGB24* p = reinterpret_cast<const TRGB24*>(ABitmap.ScanLine(y));
    for (int x = 0; x < width; ++x, ++p) {
      uint8_t luma, cb, cr;
      RGBToYCbCr(p->R, p->G, p->B, luma, cb, cr);
      ++h[luma];
    }
  }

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

  for (int y = 0; y < height; ++y) {
    TRGB24* p = reinterpret_cast<TRGB24*>(ABitmap.ScanLine(y));
    for (int x = 0; x < width; ++x, ++p) {
      uint8_t luma, cb, cr;
      RGBToYCbCr(p->R, p->G, p->B, luma, cb, cr);
      YCbCrToRGB(map[luma], cb, cr, p->R, p->G, p->B);
    }
  }
}

}  // namespace lumaret
