// The fast forms of the filters (vectors, tables, bands of rows on every core) against plain
// straightforward forms kept here, and one thread against many. Box blur, convolution,
// resample, split colour and the equalisation mapping have their plain references in their own
// tests; here the blur is taken again at sizes and radii that reach the column blocks and the
// 32-bit sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <lumaret/color/gxColorUtil.h>
#include <lumaret/dialog/gxFitResample.h>
#include <lumaret/filters/Filters.h>
#include <lumaret/platform/Numeric.h>
#include <lumaret/platform/Parallel.h>
#include <lumaret/platform/Random.h>

#include "tests/support/BitmapFixtures.h"

namespace lumaret {
namespace {

using test::MakeSynthetic;
using test::SamePixels;

// Sizes: one and two pixels in either direction, odd widths (row padding), widths that are
// not a multiple of a vector, and pictures that span several bands and column blocks.
const std::vector<std::array<int, 2>> AwkwardSizes = {{1, 1},  {1, 2},   {2, 1},     {2, 2},    {1, 7},
                                                      {7, 1},  {3, 5},   {5, 3},     {17, 9},   {31, 4},
                                                      {4, 31}, {67, 33}, {1000, 40}, {300, 700}};

// Restores the thread setting at the end of a test.
struct TThreadsGuard {
  ~TThreadsGuard() { SetThreadCount(0); }
};

uint8_t* Px(TBitmap& b, int x, int y) { return b.ScanLine(y) + 3 * static_cast<ptrdiff_t>(x); }

// ------------------------------------------------------------------ plain forms

void PlainBlurLine(std::vector<int>& ALine, int ARadius, int AIterations) {
  const int n = static_cast<int>(ALine.size());
  const uint32_t f = static_cast<uint32_t>(Round(1.0L / static_cast<Extended>(2 * ARadius - 1) * 65536.0L));
  for (int i = 0; i < AIterations; ++i) {
    const std::vector<int> in = ALine;
    for (int m = 0; m < n; ++m) {
      uint32_t sum = 0;
      for (int k = m - ARadius + 1; k <= m + ARadius - 1; ++k)
        sum += static_cast<uint32_t>(in[std::clamp(k, 0, n - 1)]);
      ALine[m] = static_cast<int>(std::min<uint32_t>((sum * f) >> 16, 255));
    }
  }
}

void PlainBoxBlur(TBitmap& b, int AH, int AV, int AIterations) {
  if (AH == 0 && AV == 0) return;
  if (b.Height() < 2) throw EPlatformError(kScanLineOutOfRange);
  const int w = b.Width(), h = b.Height();
  for (int c = 0; c < 3; ++c) {
    if (AH > 0)
      for (int y = 0; y < h; ++y) {
        std::vector<int> line(w);
        for (int x = 0; x < w; ++x) line[x] = Px(b, x, y)[c];
        PlainBlurLine(line, AH, AIterations);
        for (int x = 0; x < w; ++x) Px(b, x, y)[c] = static_cast<uint8_t>(line[x]);
      }
    if (AV > 0)
      for (int x = 0; x < w; ++x) {
        std::vector<int> line(h);
        for (int y = 0; y < h; ++y) line[y] = Px(b, x, y)[c];
        PlainBlurLine(line, AV, AIterations);
        for (int y = 0; y < h; ++y) Px(b, x, y)[c] = static_cast<uint8_t>(line[y]);
      }
  }
}

uint8_t PlainRoundToLevel(Extended v) {
  if (v <= -1.0L) return 0;
  if (v >= 256.0L) return 255;
  return static_cast<uint8_t>(ClampByte(static_cast<int>(Round(v))));
}
uint8_t PlainClamp(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

void PlainBrightnessContrastSaturation(TBitmap& b, int32_t ABright, int32_t AContrast, int32_t ASat) {
  if (b.Height() < 2) throw EPlatformError(kScanLineOutOfRange);
  constexpr Extended Pi = std::numbers::pi_v<Extended>;
  const int32_t contrast = AContrast == 100 ? 99 : AContrast;
  const double f = contrast >= 1 ? StoreDouble(1.0L / std::cos(contrast * (Pi / 200.0L)))
                                 : StoreDouble(std::cos(contrast * 0.015708L));
  auto level = [&](int j) {
    const int64_t k = (static_cast<int64_t>(j - 1) * ABright + 256) / 256;
    return PlainRoundToLevel(static_cast<Extended>(PlainClamp(k) - 170) * static_cast<Extended>(f) + 170.0L);
  };
  auto s = [&](int k) { return (static_cast<int64_t>(k + 1) * ASat) >> 8; };
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      uint8_t* p = Px(b, x, y);
      const int sum = p[0] + p[1] + p[2];
      const int64_t offset = sum / 3 - s(sum / 3);
      const uint8_t nb = level(PlainClamp(offset + s(p[0]))), ng = level(PlainClamp(offset + s(p[1])));
      const uint8_t nr = level(PlainClamp(offset + s(p[2])));
      p[0] = nb, p[1] = ng, p[2] = nr;
    }
}

void PlainExposure(TBitmap& b, float AValue) {
  if (b.Height() < 2) throw EPlatformError(kScanLineOutOfRange);
  auto level = [&](int i) {
    Extended ex = (static_cast<Extended>(i) / -128.0L) * (static_cast<Extended>(AValue) / 128.0L);
    if (std::isnan(ex)) ex = 0.0L;
    const int64_t q = Round((1.0L - std::exp(ex)) * 256.0L);
    const int64_t rest = 255 - i;
    return PlainClamp(q >= 0 ? i + ((q * rest) >> 8) : i - (((-q) * rest) >> 8));
  };
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < 3 * b.Width(); ++x) b.ScanLine(y)[x] = level(b.ScanLine(y)[x]);
}

void PlainGrayscale(TBitmap& b, int AMode) {
  if (b.Height() < 2) throw EPlatformError(kScanLineOutOfRange);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      uint8_t* p = Px(b, x, y);
      const int bl = p[0], g = p[1], r = p[2];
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
  auto curve = [](int i) {
    const Extended angle = (static_cast<Extended>(i) / 255.0L) * std::numbers::pi_v<Extended> / 2.0L;
    return PlainRoundToLevel(StoreDouble(255.0L * std::sin(angle)));
  };
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < 3 * b.Width(); ++x) {
      int v = b.ScanLine(y)[x];
      for (int n = 0; n < ACount; ++n) v = curve(v);
      b.ScanLine(y)[x] = static_cast<uint8_t>(v);
    }
}

void PlainAutoContrast(TBitmap& b) {
  THistogram h{};
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      uint8_t luma, cb, cr;
      const uint8_t* p = Px(b, x, y);
      RGBToYCbCr(p[2], p[1], p[0], luma, cb, cr);
      ++h[luma];
    }
  int lo = 0, hi = 255;
  while (lo < 255 && h[lo] == 0) ++lo;
  while (hi > 0 && h[hi] == 0) --hi;
  if (lo > hi) lo = 0, hi = 255;
  const float scale = StoreSingle(DivideChecked(255.0L, static_cast<Extended>(hi - lo)));
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      uint8_t* p = Px(b, x, y);
      uint8_t luma, cb, cr;
      RGBToYCbCr(p[2], p[1], p[0], luma, cb, cr);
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
      const uint8_t* s = in.ScanLine(y / ASize * ASize) + 3 * (x / ASize * ASize);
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
      const uint8_t* s = in.ScanLine((y - v + h) % h) + 3 * ((x - a + w) % w);
      std::copy(s, s + 3, Px(b, x, y));
    }
}

// Raster order, pixel by pixel: every sum reads what the bitmap holds at that moment.
void PlainConvolveInPlace(TBitmap& b, int AKernel) {
  const TKernel3x3& k = KernelTable[static_cast<size_t>(AKernel - 1)];
  for (int y = 1; y < b.Height() - 1; ++y)
    for (int x = 1; x < b.Width() - 1; ++x) {
      int value[3];
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int j = 0; j < 9; ++j) sum += k.W[j] * Px(b, x - 1 + j % 3, y - 1 + j / 3)[c];
        value[c] = std::clamp(sum / k.Divisor, 0, 255);
      }
      for (int c = 0; c < 3; ++c) Px(b, x, y)[c] = static_cast<uint8_t>(value[c]);
    }
}

void PlainSoftFilter(TBitmap& b, int ARadius) {
  TBitmap blurred = b;
  PlainBoxBlur(blurred, ARadius, ARadius, 3);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < 3 * b.Width(); ++x)
      b.ScanLine(y)[x] = static_cast<uint8_t>((blurred.ScanLine(y)[x] + b.ScanLine(y)[x]) >> 1);
  for (const int kernel : {3, 5, 4, 6}) PlainConvolveInPlace(b, kernel);
}

// Columns outer, rows inner; three draws per pixel; copies from the current contents when the
// source lies inside. Returns the generator's next draw after the walk.
int32_t PlainSpray(TBitmap& b, int32_t AAmount, uint64_t ASeed) {
  b.ScanLine(1);  // a bitmap of fewer than two rows raises untouched
  TRandom g(ASeed);
  const int64_t w = b.Width(), h = b.Height();
  for (int64_t x = 0; x < w; ++x)
    for (int64_t y = 0; y < h; ++y) {
      const int64_t r = g.Draw(AAmount);
      const auto span = static_cast<int32_t>(std::min<int64_t>(2 * r, std::numeric_limits<int32_t>::max()));
      const int64_t sx = x + r - g.Draw(span);
      const int64_t sy = y + r - g.Draw(span);
      if (sx >= 0 && sx < w && sy >= 0 && sy < h)
        std::copy_n(Px(b, static_cast<int>(sx), static_cast<int>(sy)), 3,
                    Px(b, static_cast<int>(x), static_cast<int>(y)));
    }
  return g.Draw(1 << 30);
}

// The four products of the resample, unsigned, per pixel.
TBitmap PlainResample(const TBitmap& s, int dw, int dh) {
  TBitmap d(dw, dh, pf24bit);
  const uint32_t step = static_cast<uint32_t>((s.Width() - 1) * 32768 / dw);
  for (int y = 0; y < dh; ++y) {
    const uint32_t fixY = static_cast<uint32_t>(y) * step;
    const uint32_t sy = std::min<uint32_t>(fixY >> 15, static_cast<uint32_t>(s.Height() - 1));
    const uint8_t* u = s.ScanLine(static_cast<int>(sy));
    const uint8_t* l = s.ScanLine(static_cast<int>(std::min<uint32_t>(sy + 1, static_cast<uint32_t>(s.Height() - 1))));
    const uint32_t fy = fixY & 32767, iy = 32768 - fy;
    for (int x = 0; x < dw; ++x) {
      const uint32_t fixX = static_cast<uint32_t>(x) * step, sx = (fixX >> 15) * 3, fx = fixX & 32767;
      const uint32_t tr = (fx * iy) >> 15, tl = iy - tr, br = (fx * fy) >> 15, bl = fy - br;
      for (int c = 0; c < 3; ++c)
        d.ScanLine(y)[3 * x + c] =
            static_cast<uint8_t>((u[sx + c] * tl + u[sx + 3 + c] * tr + l[sx + c] * bl + l[sx + 3 + c] * br) >> 15);
    }
  }
  return d;
}

// ------------------------------------------------------------------ comparison

using TFilter = std::function<void(TBitmap&)>;

// Runs both on copies of APicture: the same exception (by message) or the same pixels; a
// filter that raises leaves its bitmap as it was.
void ExpectSame(const TBitmap& APicture, const TFilter& AFast, const TFilter& APlain, const std::string& AWhat) {
  TBitmap fast = APicture, plain = APicture;
  std::string fastError, plainError;
  try {
    AFast(fast);
  } catch (const std::exception& e) {
    fastError = e.what();
    EXPECT_TRUE(SamePixels(fast, APicture)) << AWhat << ": changed before raising";
  }
  try {
    APlain(plain);
  } catch (const std::exception& e) {
    plainError = e.what();
  }
  ASSERT_EQ(fastError, plainError) << AWhat;
  ASSERT_TRUE(SamePixels(fast, plain)) << AWhat;
}

std::string SizeName(const TBitmap& b) { return std::to_string(b.Width()) + "x" + std::to_string(b.Height()); }

TEST(FastForms, MatchThePlainFormsOnAwkwardSizesWithSeededSettings) {
  const TThreadsGuard guard;
  std::mt19937 rng(20240611);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (const int threads : {1, 5}) {
    SetThreadCount(threads);
    uint32_t seed = 1;
    for (const auto& [w, h] : AwkwardSizes) {
      const TBitmap picture = MakeSynthetic(w, h, seed++);
      const std::string at = SizeName(picture) + " on " + std::to_string(threads) + " threads";
      const int rounds = w * h > 10000 ? 1 : 3;  // the plain blur is slow on the large pictures
      for (int round = 0; round < rounds; ++round) {
        const int bh = pick(0, 100), bv = pick(0, 100), it = pick(1, 4);
        ExpectSame(
            picture, [&](TBitmap& b) { BoxBlur(b, bh, bv, it); }, [&](TBitmap& b) { PlainBoxBlur(b, bh, bv, it); },
            "BoxBlur " + at);
        const int bright = pick(0, 512), contrast = pick(-100, 100), sat = pick(0, 512);
        ExpectSame(
            picture, [&](TBitmap& b) { BrightnessContrastSaturation(b, bright, contrast, sat); },
            [&](TBitmap& b) { PlainBrightnessContrastSaturation(b, bright, contrast, sat); }, "BCS " + at);
        const float exposure = static_cast<float>(pick(-255, 512));
        ExpectSame(
            picture, [&](TBitmap& b) { Exposure(b, exposure); }, [&](TBitmap& b) { PlainExposure(b, exposure); },
            "Exposure " + at);
        const int count = pick(0, 10);
        ExpectSame(
            picture, [&](TBitmap& b) { SplitLight(b, count); }, [&](TBitmap& b) { PlainSplitLight(b, count); },
            "SplitLight " + at);
        const int mosaic = pick(0, 40);
        ExpectSame(
            picture, [&](TBitmap& b) { Mosaic(b, mosaic); }, [&](TBitmap& b) { PlainMosaic(b, mosaic); },
            "Mosaic " + at);
        const int ra = pick(-2, 2 * w + 1), rb = pick(-2, 2 * h + 1);
        ExpectSame(
            picture, [&](TBitmap& b) { Roll(b, ra, rb); }, [&](TBitmap& b) { PlainRoll(b, ra, rb); }, "Roll " + at);
      }
      for (int mode = 0; mode <= 2; ++mode)
        ExpectSame(
            picture, [&](TBitmap& b) { Grayscale(b, static_cast<uint8_t>(mode)); },
            [&](TBitmap& b) { PlainGrayscale(b, mode); }, "Grayscale " + at);
      ExpectSame(
          picture, [](TBitmap& b) { AutoContrast(b); }, [](TBitmap& b) { PlainAutoContrast(b); }, "AutoContrast " + at);

      THistogram r, g, bl, y, pr{}, pg{}, pb{}, py{};
      HistogramRGB(picture, r, g, bl);
      HistogramY(picture, y);
      for (int yy = 0; yy < h; ++yy)
        for (int x = 0; x < w; ++x) {
          const uint8_t* p = picture.ScanLine(yy) + 3 * x;
          ++pb[p[0]], ++pg[p[1]], ++pr[p[2]], ++py[RGBToY(TRGB24{p[0], p[1], p[2]})];
        }
      EXPECT_EQ(r, pr) << at;
      EXPECT_EQ(g, pg) << at;
      EXPECT_EQ(bl, pb) << at;
      EXPECT_EQ(y, py) << at;
    }
  }
}

// In place every kernel is a raster-order update; on several threads the rows run as a
// wavefront. Sizes from the awkward list, widths around the wavefront's column step, and a
// picture of extremes that drives every kernel into its clamps.
TEST(FastForms, ConvolutionInPlaceAndSoftFilterMatchThePlainForms) {
  const TThreadsGuard guard;
  std::vector<std::array<int, 2>> sizes = AwkwardSizes;
  sizes.insert(sizes.end(), {{127, 30}, {128, 31}, {129, 64}, {200, 3}, {3, 200}});
  TBitmap extremes = MakeSynthetic(130, 40, 3);
  for (int y = 0; y < extremes.Height(); ++y)
    for (int x = 0; x < 3 * extremes.Width(); ++x) extremes.ScanLine(y)[x] = (x * 7 + y * 3) % 5 < 2 ? 0 : 255;
  for (const int threads : {1, 3, 16}) {
    SetThreadCount(threads);
    uint32_t seed = 40;
    auto check = [&](const TBitmap& APicture, const std::string& AAt) {
      for (int k = 1; k <= KernelCount; ++k)
        ExpectSame(
            APicture, [&](TBitmap& b) { Convolve3x3(b, b, k); }, [&](TBitmap& b) { PlainConvolveInPlace(b, k); },
            "Convolve3x3 in place, kernel " + std::to_string(k) + ", " + AAt);
      if (APicture.Width() * APicture.Height() <= 40000)
        ExpectSame(
            APicture, [](TBitmap& b) { SoftFilter(b, 3); }, [](TBitmap& b) { PlainSoftFilter(b, 3); },
            "SoftFilter " + AAt);
    };
    for (const auto& [w, h] : sizes) {
      const TBitmap picture = MakeSynthetic(w, h, seed++);
      check(picture, SizeName(picture) + " on " + std::to_string(threads) + " threads");
    }
    check(extremes, "extremes on " + std::to_string(threads) + " threads");
  }
}

// Saturations far outside the dialog's range: the sums leave the one-table range and the
// clamp is taken per channel; negative saturations invert the distances.
TEST(FastForms, BrightnessContrastSaturationAtExtremeSettingsMatchesThePlainForm) {
  const TBitmap picture = MakeSynthetic(67, 33, 12);
  for (const int32_t sat : {-513, -1, 255, 256, 12000, 65000, 70000, std::numeric_limits<int32_t>::max(),
                            std::numeric_limits<int32_t>::min()})
    for (const int32_t bright : {0, 700})
      ExpectSame(
          picture, [&](TBitmap& b) { BrightnessContrastSaturation(b, bright, 40, sat); },
          [&](TBitmap& b) { PlainBrightnessContrastSaturation(b, bright, 40, sat); },
          "BCS saturation " + std::to_string(sat) + ", brightness " + std::to_string(bright));
}

// Beyond radius 128 a window sum no longer fits 16 bits; the 32-bit sums take over, down to
// the limit at 255 beyond radius 276.
// Channels equal, one apart and at the ends of the range, in every order: the ties that decide
// the hybrid mode's lightness pixels, the odd sums of (max + min) >> 1 and the weighted sums
// next to multiples of 100, at widths that leave every tail after the five-pixel steps.
TEST(FastForms, GrayscaleOnChannelTiesMatchesThePlainForm) {
  const std::vector<int> levels = {0, 1, 2, 99, 100, 101, 127, 128, 129, 253, 254, 255};
  std::vector<TRGB24> all;
  for (const int b : levels)
    for (const int g : levels)
      for (const int r : levels)
        all.push_back({static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)});
  for (const int w : {5, 6, 7, 10, 11, 12, 13, 15, 16, 17, 64}) {
    const int h = static_cast<int>((all.size() + static_cast<size_t>(w) - 1) / static_cast<size_t>(w));
    std::vector<TRGB24> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = all[i % all.size()];
    const TBitmap picture = test::MakeBitmap(w, h, pixels);
    for (int mode = 0; mode <= 2; ++mode)
      ExpectSame(
          picture, [&](TBitmap& b) { Grayscale(b, static_cast<uint8_t>(mode)); },
          [&](TBitmap& b) { PlainGrayscale(b, mode); },
          "Grayscale " + std::to_string(mode) + " at " + SizeName(picture));
  }
}

TEST(FastForms, BoxBlurWithWideWindowsMatchesThePlainForm) {
  const TBitmap picture = MakeSynthetic(45, 300, 9);
  for (const auto& [hor, ver] : std::vector<std::array<int, 2>>{{128, 129}, {129, 128}, {130, 300}, {277, 1}})
    ExpectSame(
        picture, [&](TBitmap& b) { BoxBlur(b, hor, ver, 2); }, [&](TBitmap& b) { PlainBoxBlur(b, hor, ver, 2); },
        "BoxBlur " + std::to_string(hor) + "," + std::to_string(ver));
  const TBitmap white = test::MakeUniform(20, 20, {255, 255, 255});
  TBitmap wide = white;
  BoxBlur(wide, 300, 300, 1);
  TBitmap plain = white;
  PlainBoxBlur(plain, 300, 300, 1);
  EXPECT_TRUE(SamePixels(wide, plain));
}

// The offsets computed in bands of columns from the skipped-ahead generator, then copied in
// the walk's order: the plain walk's pixels and generator state, also across the chunks of
// columns of a tall picture and at amounts whose 2r is held at the largest draw bound.
TEST(FastForms, SprayMatchesThePlainWalkAndItsGeneratorState) {
  const TThreadsGuard guard;
  std::mt19937 rng(4242);
  std::vector<std::array<int, 2>> sizes = AwkwardSizes;
  sizes.push_back({5, 300000});  // three columns at a time, or the walk in place for far sources
  sizes.push_back({2000, 600});  // two chunks of columns through the column-major buffer
  for (const int threads : {1, 5}) {
    SetThreadCount(threads);
    uint32_t seed = 7;
    for (const auto& [w, h] : sizes) {
      const TBitmap picture = MakeSynthetic(w, h, seed++);
      for (const int32_t amount : {std::uniform_int_distribution<int32_t>(2, 50)(rng), int32_t{1}, int32_t{2},
                                   (int32_t{1} << 30) + 3, std::numeric_limits<int32_t>::max()}) {
        const uint64_t randomSeed = rng();
        int32_t fastNext = -1, plainNext = -2;
        ExpectSame(
            picture,
            [&](TBitmap& b) {
              RandSeed(randomSeed);
              Spray(b, amount);
              fastNext = Random(1 << 30);
            },
            [&](TBitmap& b) { plainNext = PlainSpray(b, amount, randomSeed); },
            "Spray " + std::to_string(amount) + " " + SizeName(picture) + " on " + std::to_string(threads));
        if (h >= 2) {
          EXPECT_EQ(fastNext, plainNext) << amount << " " << SizeName(picture);
        }
      }
    }
  }
}

// The resample's vector form (weights split so that each fits 16 signed bits) against the four
// unsigned products, on pictures of 0 and 255 beside random levels, so that every sum reaches
// its extremes; widths where the last columns take the scalar way.
TEST(FastForms, ResampleMatchesTheFourProducts) {
  std::mt19937 rng(555);
  const std::array<int, 4> sizes[] = {
      {97, 61, 40, 23}, {640, 3, 333, 2}, {9, 9, 50, 50}, {2, 2, 7, 3}, {1001, 20, 1000, 20}};
  for (const auto& [sw, sh, dw, dh] : sizes) {
    TBitmap source(sw, sh, pf24bit);
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < 3 * sw; ++x) {
        const unsigned pick = rng() % 4;
        source.ScanLine(y)[x] = static_cast<uint8_t>(pick == 0 ? 0 : (pick == 1 ? 255 : rng() % 256));
      }
    TBitmap dest(dw, dh, pf24bit);
    ResampleBilinear(source, dest);
    EXPECT_TRUE(SamePixels(dest, PlainResample(source, dw, dh))) << sw << "x" << sh << " -> " << dw << "x" << dh;
  }
}

// Every filter the dispatch reaches, with seeded in-range settings: one thread and several
// give the same pixels (and the same generator state after Spray).
TEST(FastForms, OneThreadAndManyAgreeForEveryMode) {
  const TThreadsGuard guard;
  std::mt19937 rng(77);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  uint32_t seed = 100;
  for (const auto& [w, h] : AwkwardSizes) {
    const TBitmap picture = MakeSynthetic(w, h, seed++);
    const int blurH = pick(0, 100), blurV = pick(0, 100), iterations = pick(1, 10), exposure = pick(-255, 512);
    const int bright = pick(0, 512), contrast = pick(-100, 100), sat = pick(0, 512), mosaic = pick(0, 100);
    const int light = pick(0, 10), splitBlur = pick(0, 100), spray = pick(0, 50), rollH = pick(0, 3 * w);
    const int rollV = pick(0, 3 * h), splitColor = pick(0, 255);
    const std::vector<std::pair<std::string, TFilter>> modes = {
        {"AutoAdjust", [](TBitmap& b) { AutoAdjust(b, 0.3f); }},
        {"Exposure", [&](TBitmap& b) { Exposure(b, static_cast<float>(exposure)); }},
        {"BCS", [&](TBitmap& b) { BrightnessContrastSaturation(b, bright, contrast, sat); }},
        {"GrayscaleHybrid", [](TBitmap& b) { Grayscale(b, 0); }},
        {"GrayscaleAverage", [](TBitmap& b) { Grayscale(b, 1); }},
        {"GrayscaleLightness", [](TBitmap& b) { Grayscale(b, 2); }},
        {"BoxBlur", [&](TBitmap& b) { BoxBlur(b, blurH, blurV, iterations); }},
        {"Mosaic", [&](TBitmap& b) { Mosaic(b, mosaic); }},
        {"SplitLight", [&](TBitmap& b) { SplitLight(b, light); }},
        {"SplitBlur", [&](TBitmap& b) { SplitBlur(b, splitBlur); }},
        {"Spray",
         [&](TBitmap& b) { RandSeed(5), Spray(b, spray), b.ScanLine(0)[0] ^= static_cast<uint8_t>(Random(256)); }},
        {"Roll", [&](TBitmap& b) { Roll(b, rollH, rollV); }},
        {"SplitColor", [&](TBitmap& b) { SplitColor(b, splitColor); }},
        {"AutoAdjustY", [](TBitmap& b) { AutoAdjustY(b, 1.0f); }},
        {"AutoContrast", [](TBitmap& b) { AutoContrast(b); }},
        {"SoftFilter", [](TBitmap& b) { SoftFilter(b, 3); }},
        {"Convolve3x3/IntoSecond",
         [](TBitmap& b) {
           const TBitmap source = b;
           Convolve3x3(source, b, 5);
         }},
    };
    for (const auto& [name, filter] : modes) {
      ExpectSame(
          picture,
          [&](TBitmap& b) {
            SetThreadCount(7);
            filter(b);
          },
          [&](TBitmap& b) {
            SetThreadCount(1);
            filter(b);
          },
          name + " " + SizeName(picture));
    }
  }
}

TEST(ParallelFor, CoversEveryIndexOnceInBandsAndPassesTheFirstError) {
  const TThreadsGuard guard;
  for (const int threads : {1, 3, 16}) {
    SetThreadCount(threads);
    EXPECT_EQ(ThreadCount(), threads);
    for (const ptrdiff_t count : {ptrdiff_t{0}, ptrdiff_t{1}, ptrdiff_t{7}, ptrdiff_t{1000}}) {
      std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
      ParallelFor(count, 3, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
        EXPECT_LT(ABegin, AEnd);
        // A call from inside a band runs on that band's thread.
        ParallelFor(AEnd - ABegin, 1, [&](ptrdiff_t AB, ptrdiff_t AE) {
          for (ptrdiff_t i = ABegin + AB; i < ABegin + AE; ++i) ++seen[static_cast<size_t>(i)];
        });
      });
      for (const std::atomic<int>& s : seen) ASSERT_EQ(s.load(), 1) << threads << " threads, " << count;
    }
    EXPECT_THROW(ParallelFor(100, 1,
                             [](ptrdiff_t, ptrdiff_t AEnd) {
                               if (AEnd > 50) throw std::runtime_error("band failed");
                             }),
                 std::runtime_error);
  }
  SetThreadCount(0);
  EXPECT_GE(ThreadCount(), 1);
}

}  // namespace
}  // namespace lumaret
