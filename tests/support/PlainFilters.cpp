/*
 * Computes picture filters the direct way, pixel by pixel: blur, tone and colour changes,
 * histogram stretching, pixel moves, 3x3 kernels and resampling. Pixels are reached through Px,
 * which assumes three bytes each, so the pictures must be 24-bit. Most functions change the bitmap
 * they are given; PlainResample returns a new one and PlainConvolve3x3 writes to a destination.
 * PlainAutoAdjust and PlainAutoAdjustY share the map built by PlainEqualisation, and
 * PlainSoftFilter chains PlainBoxBlur with four kernel passes.
 */
#include "tests/support/PlainFilters.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <lumaret/color/gxColorUtil.h>
#include <lumaret/filters/Filters.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/Numeric.h>
#include <lumaret/platform/Random.h>

namespace lumaret::test {
namespace {

uint8_t* Px(TBitmap& b, int x, int y) { return b.ScanLine(y) + 3 * static_cast<ptrdiff_t>(x); }
const uint8_t* Px(const TBitmap& b, int x, int y) { return b.ScanLine(y) + 3 * static_cast<ptrdiff_t>(x); }

// Called before a filter writes its first pixel, so a picture that is refused stays unchanged.
void NeedTwoRows(const TBitmap& b) {
  if (b.Height() < 2) throw EPlatformError(ScanLineOutOfRange);
}

// The limits are tested first so that only values between -1 and 256 are converted to int. A value
// such as 255.7 can still round to 256, hence the clamp after rounding.
uint8_t RoundToLevel(Extended v) {
  if (v <= -1.0L) return 0;
  if (v >= 256.0L) return 255;
  return static_cast<uint8_t>(ClampByte(static_cast<int>(Round(v))));
}
uint8_t Clamp(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Averages a window of 2 * ARadius - 1 values centred on each position; ARadius must be at least
// 1, and 1 changes nothing. The division is a 16-bit fixed-point multiplication that truncates:
// for radius 2 the factor is 21845, so a sum of 90 gives 29, not 30.
void BlurLine(std::vector<int>& ALine, int ARadius, int AIterations) {
  const int len = static_cast<int>(ALine.size());
  const int n = 2 * ARadius - 1;
  const int64_t factor = (2 * int64_t{65536} + n) / (2 * int64_t{n});  // nearest to 65536 / n
  for (int it = 0; it < AIterations; ++it) {
    // Each pass reads a full copy of the previous result; otherwise the window would mix in values
    // already blurred in this pass.
    const std::vector<int> in = ALine;
    for (int m = 0; m < len; ++m) {
      // Positions beyond either end repeat the end value, so the window always holds n values.
      // With wide windows a factor rounded up can carry the mean past 255, which the minimum
      // stops.
      int64_t sum = 0;
      for (int k = m - ARadius + 1; k <= m + ARadius - 1; ++k)
        sum += in[static_cast<size_t>(std::clamp(k, 0, len - 1))];
      ALine[static_cast<size_t>(m)] = static_cast<int>(std::min<int64_t>((sum * factor) >> 16, 255));
    }
  }
}

// The sine curve of SplitLight.
uint8_t SineLevel(int i) {
  // Maps 0..255 onto a quarter turn, so 0 and 255 stay fixed and the levels between rise: 51 is 18
  // degrees, giving about 78.8 and so 79.
  const Extended angle = (static_cast<Extended>(i) / 255.0L) * std::numbers::pi_v<Extended> / 2.0L;
  return RoundToLevel(StoreDouble(255.0L * std::sin(angle)));
}

std::vector<int> ChannelLevels(const TBitmap& b, int c) {
  std::vector<int> levels;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) levels.push_back(Px(b, x, y)[c]);
  return levels;
}

}  // namespace

void PlainBoxBlur(TBitmap& b, int AH, int AV, int AIterations) {
  if (AH == 0 && AV == 0) return;
  NeedTwoRows(b);
  const int w = b.Width(), h = b.Height();
  // All horizontal passes finish before the vertical ones start. Each pass truncates, so swapping
  // the two directions could change the result. A radius of 0 skips its direction.
  for (int c = 0; c < 3; ++c) {
    if (AH > 0)
      for (int y = 0; y < h; ++y) {
        std::vector<int> line(static_cast<size_t>(w));
        for (int x = 0; x < w; ++x) line[static_cast<size_t>(x)] = Px(b, x, y)[c];
        BlurLine(line, AH, AIterations);
        for (int x = 0; x < w; ++x) Px(b, x, y)[c] = static_cast<uint8_t>(line[static_cast<size_t>(x)]);
      }
    if (AV > 0)
      for (int x = 0; x < w; ++x) {
        std::vector<int> line(static_cast<size_t>(h));
        for (int y = 0; y < h; ++y) line[static_cast<size_t>(y)] = Px(b, x, y)[c];
        BlurLine(line, AV, AIterations);
        for (int y = 0; y < h; ++y) Px(b, x, y)[c] = static_cast<uint8_t>(line[static_cast<size_t>(y)]);
      }
  }
}

void PlainBrightnessContrastSaturation(TBitmap& b, int32_t ABright, int32_t AContrast, int32_t ASat) {
  NeedTwoRows(b);
  constexpr Extended Pi = std::numbers::pi_v<Extended>;
  // At 100 the cosine below would be that of a right angle, practically zero; 99 keeps the factor
  // finite, at about 64.
  const int32_t contrast = AContrast == 100 ? 99 : AContrast;
  // The contrast factor is 1 at 0, about 1.41 at 50 and about 0.71 at -50.
  const double f = contrast >= 1 ? StoreDouble(1.0L / std::cos(contrast * (Pi / 200.0L)))
                                 : StoreDouble(std::cos(contrast * 0.015708L));
  // Brightness comes first, with 256 as neutral, and is clamped before contrast spreads the levels
  // around 170, which contrast leaves in place.
  auto level = [&](int j) {
    const int64_t k = (static_cast<int64_t>(j - 1) * ABright + 256) / 256;
    return RoundToLevel(static_cast<Extended>(Clamp(k) - 170) * static_cast<Extended>(f) + 170.0L);
  };
  auto s = [&](int k) { return (static_cast<int64_t>(k + 1) * ASat) >> 8; };
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      uint8_t* p = Px(b, x, y);
      const int sum = p[0] + p[1] + p[2];
      // Saturation scales each channel's distance from the mean, 256 being neutral and 0 giving
      // grey. With ASat 128, the channels 30, 60, 90 have mean 60 and offset 30, and become 45,
      // 60, 75.
      const int64_t offset = sum / 3 - s(sum / 3);
      const uint8_t nb = level(Clamp(offset + s(p[0]))), ng = level(Clamp(offset + s(p[1])));
      const uint8_t nr = level(Clamp(offset + s(p[2])));
      p[0] = nb, p[1] = ng, p[2] = nr;
    }
}

void PlainExposure(TBitmap& b, float AValue) {
  NeedTwoRows(b);
  auto level = [&](int i) {
    Extended ex = (static_cast<Extended>(i) / -128.0L) * (static_cast<Extended>(AValue) / 128.0L);
    // An infinite AValue times level 0 is not a number; an exponent of 0 leaves that level alone.
    if (std::isnan(ex)) ex = 0.0L;
    const int64_t q = Round((1.0L - std::exp(ex)) * 256.0L);
    const int64_t rest = 255 - i;
    // The step is a share of the distance to 255, so 255 never moves: level 128 with AValue 128
    // has q = 162 and becomes 208. Negative q is shifted as a magnitude, because shifting it
    // directly would round down instead of towards zero.
    return Clamp(q >= 0 ? i + ((q * rest) >> 8) : i - (((-q) * rest) >> 8));
  };
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < 3 * b.Width(); ++x) b.ScanLine(y)[x] = level(b.ScanLine(y)[x]);
}

void PlainGrayscale(TBitmap& b, int AMode) {
  NeedTwoRows(b);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      uint8_t* p = Px(b, x, y);
      const int bl = p[0], g = p[1], r = p[2];
      // Mode 1 is the plain mean and mode 2 the midpoint of the largest and smallest channel.
      // Other modes weight the channels, but pixels where blue strictly leads take the midpoint:
      // pure blue gives 127 instead of 20.
      int gray;
      if (AMode == 1)
        gray = (r + g + bl) / 3;
      else if (AMode == 2 || (bl > r && bl > g))
        gray = (std::max({r, g, bl}) + std::min({r, g, bl})) >> 1;
      else
        gray = (21 * r + 71 * g + 8 * bl) / 100;
      p[0] = p[1] = p[2] = static_cast<uint8_t>(gray);
    }
}

void PlainSplitLight(TBitmap& b, int ACount) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < 3 * b.Width(); ++x) {
      int v = b.ScanLine(y)[x];
      // Each round starts from the rounded level of the one before, so 51 goes to 79 and then 119.
      // A count of 0 or less changes nothing.
      for (int n = 0; n < ACount; ++n) v = SineLevel(v);
      b.ScanLine(y)[x] = static_cast<uint8_t>(v);
    }
}

void PlainSplitColor(TBitmap& ABitmap, int32_t AAmount) {
  auto round100 = [](int64_t n) { return static_cast<int64_t>(std::rintl(static_cast<long double>(n) / 100.0L)); };
  std::array<uint8_t, 256> curve{};  // the sine curve once, not once a pixel
  for (int i = 0; i < 256; ++i) curve[static_cast<size_t>(i)] = SineLevel(i);
  for (int yy = 0; yy < ABitmap.Height(); ++yy)
    for (int x = 0; x < ABitmap.Width(); ++x) {
      uint8_t* p = Px(ABitmap, x, yy);
      const int64_t b = p[0], g = p[1], r = p[2];
      // These are red, blue and green minus the luma, in that order; for a grey pixel all three
      // are 0.
      const int64_t v = round100(70 * r - 59 * g - 11 * b), u = round100(89 * b - 30 * r - 59 * g),
                    w = round100(41 * g - 30 * r - 11 * b);
      // The weights add up to 100, so the index stays within 0..255. Only the luma goes through
      // the curve; the differences are added back at AAmount percent, 0 leaving a grey picture.
      const int64_t y = curve[static_cast<size_t>(round100(30 * r + 59 * g + 11 * b))];
      p[0] = Clamp(y + round100(u * AAmount));
      p[1] = Clamp(y + round100(w * AAmount));
      p[2] = Clamp(y + round100(v * AAmount));
    }
}

// Builds a level map from the running sum of the histogram counts raised to AExponent. With
// exponent 1, the levels 10, 10, 200 map 0..9 to 0, 10..199 to 170 and 200 upwards to 255. Levels
// index the histogram directly, so they must lie in 0..255.
std::array<int, 256> PlainEqualisation(const std::vector<int>& ALevels, float AExponent) {
  std::array<uint32_t, 256> h{};
  for (int v : ALevels) ++h[static_cast<size_t>(v)];
  std::array<float, 256> c{};
  float t = 0.0f;
  for (size_t i = 0; i < 256; ++i) {
    const float w = h[i] == 0 ? 0.0f : static_cast<float>(std::pow(static_cast<long double>(h[i]), AExponent));
    // The total is rounded to single precision after each level, so the summing order and the
    // float type are part of the result.
    t = static_cast<float>(static_cast<long double>(t) + w);
    c[i] = t;
  }
  std::array<int, 256> map{};
  for (size_t i = 0; i < 256; ++i) map[i] = static_cast<int>(std::trunc(255.0L / t * c[i]));
  return map;
}

void PlainAutoAdjust(TBitmap& b, float AExponent) {
  // Written as a negation so that an exponent that is not a number also returns here.
  if (!(AExponent > 0.0f)) return;
  for (int c = 0; c < 3; ++c) {
    const std::array<int, 256> map = PlainEqualisation(ChannelLevels(b, c), AExponent);
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) Px(b, x, y)[c] = static_cast<uint8_t>(map[Px(b, x, y)[c]]);
  }
}

void PlainAutoAdjustY(TBitmap& b, float AExponent) {
  if (!(AExponent > 0.0f)) return;
  std::vector<int> lumas;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const uint8_t* p = Px(b, x, y);
      lumas.push_back(RGBToY(TRGB24{p[0], p[1], p[2]}));
    }
  // One map for luma alone: each pixel keeps its cb and cr and only its luma is replaced, unlike
  // PlainAutoAdjust, which maps every channel separately.
  const std::array<int, 256> map = PlainEqualisation(lumas, AExponent);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      uint8_t* p = Px(b, x, y);
      uint8_t luma, cb, cr;
      RGBToYCbCr(p[2], p[1], p[0], luma, cb, cr);
      YCbCrToRGB(map[luma], cb, cr, p[2], p[1], p[0]);
    }
}

void PlainAutoContrast(TBitmap& b) {
  THistogram h{};
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const uint8_t* p = Px(b, x, y);
      ++h[RGBToY(TRGB24{p[0], p[1], p[2]})];
    }
  int lo = 0, hi = 255;
  while (lo < 255 && h[static_cast<size_t>(lo)] == 0) ++lo;
  while (hi > 0 && h[static_cast<size_t>(hi)] == 0) --hi;
  // The ends can only cross when no pixel was counted; the full range then stands in.
  if (lo > hi) lo = 0, hi = 255;
  const float scale = StoreSingle(DivideChecked(255.0L, static_cast<Extended>(hi - lo)));
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      uint8_t* p = Px(b, x, y);
      uint8_t luma, cb, cr;
      RGBToYCbCr(p[2], p[1], p[0], luma, cb, cr);
      // Stretches lo..hi to 0..255: with lo 50 and hi 200 the scale is 1.7 and luma 100 becomes
      // 85. The range was found with RGBToY but this luma comes from RGBToYCbCr, so values outside
      // it are handled too.
      const int mapped = luma > hi   ? 255
                         : luma < lo ? 0
                                     : ClampByte(static_cast<int>(Round(static_cast<Extended>(luma - lo) * scale)));
      YCbCrToRGB(mapped, cb, cr, p[2], p[1], p[0]);
    }
}

void PlainMosaic(TBitmap& b, int ASize) {
  if (ASize <= 1) return;
  const TBitmap in = b;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      // The integer division finds the block's top left pixel: for size 4, x = 6 reads column 4.
      // Cut-off blocks at the right and bottom work alike, since that corner is always inside.
      const uint8_t* s = Px(in, x / ASize * ASize, y / ASize * ASize);
      std::copy(s, s + 3, Px(b, x, y));
    }
}

void PlainRoll(TBitmap& b, int AH, int AV) {
  const int w = b.Width(), h = b.Height();
  if (w == 0 || h == 0) return;
  const int a = AH > 0 ? AH % w : 0, v = AV > 0 ? AV % h : 0;
  const TBitmap in = b;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Adding w and h keeps the remainder from going negative: with width 10 and shift 3, column
      // 1 reads column 8. Negative shifts were turned into 0 above.
      const uint8_t* s = Px(in, (x - a + w) % w, (y - v + h) % h);
      std::copy(s, s + 3, Px(b, x, y));
    }
}

void PlainConvolve3x3(const TBitmap& ASource, TBitmap& ADest, int AKernel) {
  const TKernel3x3& k = KernelTable[static_cast<size_t>(AKernel - 1)];
  // The outermost pixels lack a full neighbourhood and are not written. When source and
  // destination are the same bitmap, later pixels read neighbours already filtered, so the scan
  // order matters.
  for (int y = 1; y < ASource.Height() - 1; ++y)
    for (int x = 1; x < ASource.Width() - 1; ++x) {
      int value[3];
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int j = 0; j < 9; ++j) sum += k.W[j] * Px(ASource, x - 1 + j % 3, y - 1 + j / 3)[c];
        value[c] = std::clamp(sum / k.Divisor, 0, 255);
      }
      for (int c = 0; c < 3; ++c) Px(ADest, x, y)[c] = static_cast<uint8_t>(value[c]);
    }
}

void PlainSoftFilter(TBitmap& b, int ARadius) {
  TBitmap blurred = b;
  PlainBoxBlur(blurred, ARadius, ARadius, 3);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < 3 * b.Width(); ++x)
      b.ScanLine(y)[x] = static_cast<uint8_t>((blurred.ScanLine(y)[x] + b.ScanLine(y)[x]) >> 1);
  // Source and destination are one bitmap here, and each kernel works on the result of the one
  // before, so their order must stay.
  for (const int kernel : {3, 5, 4, 6}) PlainConvolve3x3(b, b, kernel);
}

int32_t PlainSpray(TBitmap& b, int32_t AAmount, uint64_t ASeed) {
  b.ScanLine(1);  // a bitmap of fewer than two rows raises untouched
  TRandom g(ASeed);
  const int64_t w = b.Width(), h = b.Height();
  // Columns form the outer loop, which decides which pixel gets which draws. As copying is done in
  // place, a source pixel may itself have been replaced earlier.
  for (int64_t x = 0; x < w; ++x)
    for (int64_t y = 0; y < h; ++y) {
      const int64_t r = g.Draw(AAmount);
      // 2r held at the largest draw bound for amounts beyond 2^30.
      const auto span = static_cast<int32_t>(std::min<int64_t>(2 * r, std::numeric_limits<int32_t>::max()));
      // Both draws are made even if the position falls outside the picture and the pixel is kept,
      // so the random sequence does not depend on the picture's contents.
      const int64_t sx = x + r - g.Draw(span);
      const int64_t sy = y + r - g.Draw(span);
      if (sx >= 0 && sx < w && sy >= 0 && sy < h)
        std::copy_n(Px(b, static_cast<int>(sx), static_cast<int>(sy)), 3,
                    Px(b, static_cast<int>(x), static_cast<int>(y)));
    }
  // One further draw, so the result also reflects how many draws the loop consumed.
  return g.Draw(1 << 30);
}

TBitmap PlainResample(const TBitmap& s, int dw, int dh) {
  TBitmap d(dw, dh, pf24bit);
  // The step is in 1/32768 of a pixel and comes from the widths alone, yet serves both axes. From
  // 5 to 8 columns it is 16384, half a pixel; the last column then reads at 3.5, so sx + 1 is
  // still inside.
  const int64_t step = (static_cast<int64_t>(s.Width() - 1) * 32768) / dw;
  for (int y = 0; y < dh; ++y) {
    const int64_t fixY = y * step;  // rows past the last source row repeat it
    const int sy = static_cast<int>(std::min<int64_t>(fixY >> 15, s.Height() - 1));
    const int sy2 = sy < s.Height() - 1 ? sy + 1 : sy;
    const int64_t fy = fixY & 32767, iy = 32768 - fy;
    for (int x = 0; x < dw; ++x) {
      const int64_t fixX = x * step;
      const int sx = static_cast<int>(fixX >> 15);
      const int64_t fx = fixX & 32767;
      // The left and bottom left weights are remainders, so the four always add up to exactly
      // 32768 and a flat area keeps its level.
      const int64_t tr = (fx * iy) >> 15, tl = iy - tr, br = (fx * fy) >> 15, bl = fy - br;
      for (int c = 0; c < 3; ++c) {
        auto p = [&](int xx, int yy) { return static_cast<int64_t>(Px(s, xx, yy)[c]); };
        d.ScanLine(y)[3 * x + c] =
            static_cast<uint8_t>((p(sx, sy) * tl + p(sx + 1, sy) * tr + p(sx, sy2) * bl + p(sx + 1, sy2) * br) >> 15);
      }
    }
  }
  return d;
}

}  // namespace lumaret::test
