// The fast forms of the filters (vectors, tables, bands of rows on every core) against their
// plain forms (tests/support/PlainFilters.h), and one thread against many, on awkward sizes
// and settings that reach the column blocks, the 32-bit sums and the clamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <lumaret/color/gxColorUtil.h>
#include <lumaret/filters/Filters.h>
#include <lumaret/platform/Parallel.h>
#include <lumaret/platform/Random.h>
#include <lumaret/platform/Simd.h>

#include "tests/support/BitmapFixtures.h"
#include "tests/support/PlainFilters.h"

namespace lumaret {
namespace {

using namespace test;

// Sizes: one and two pixels in either direction, odd widths (row padding), widths that are
// not a multiple of a vector, and pictures that span several bands and column blocks.
const std::vector<std::array<int, 2>> AwkwardSizes = {{1, 1},  {1, 2},   {2, 1},     {2, 2},    {1, 7},
                                                      {7, 1},  {3, 5},   {5, 3},     {17, 9},   {31, 4},
                                                      {4, 31}, {67, 33}, {1000, 40}, {300, 700}};

// Restores the thread setting at the end of a test.
struct TThreadsGuard {
  ~TThreadsGuard() { SetThreadCount(0); }
};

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
      for (const float exponent : {0.3f, 1.0f})
        ExpectSame(
            picture, [&](TBitmap& b) { AutoAdjust(b, exponent); }, [&](TBitmap& b) { PlainAutoAdjust(b, exponent); },
            "AutoAdjust " + at);
      ExpectSame(
          picture, [](TBitmap& b) { AutoAdjustY(b, 1.0f); }, [](TBitmap& b) { PlainAutoAdjustY(b, 1.0f); },
          "AutoAdjustY " + at);
      for (const int amount : {37, 200})
        ExpectSame(
            picture, [&](TBitmap& b) { SplitColor(b, amount); }, [&](TBitmap& b) { PlainSplitColor(b, amount); },
            "SplitColor " + at);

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
            APicture, [&](TBitmap& b) { Convolve3x3(b, b, k); }, [&](TBitmap& b) { PlainConvolve3x3(b, b, k); },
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
  for (const int w : {5, 6, 7, 10, 11, 12, 13, 15, 16, 17, 20, 21, 22, 31, 64}) {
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

// The chains resolved in bands of columns from the skipped-ahead generator: the plain walk's
// pixels and generator state, with chains across bands (marked), across chunks of bands, and
// at amounts whose 2r is held at the largest draw bound.
TEST(FastForms, SprayMatchesThePlainWalkAndItsGeneratorState) {
  const TThreadsGuard guard;
  std::mt19937 rng(4242);
  std::vector<std::array<int, 2>> sizes = AwkwardSizes;
  sizes.push_back({5, 300000});   // narrower than two bands: the walk in place
  sizes.push_back({2000, 600});   // one chunk of many bands
  sizes.push_back({1500, 3000});  // one chunk, tall bands
  sizes.push_back({400, 24000});  // two chunks on five threads
  for (const int threads : {1, 5}) {
    SetThreadCount(threads);
    uint32_t seed = 7;
    for (const auto& [w, h] : sizes) {
      const TBitmap picture = MakeSynthetic(w, h, seed++);
      for (const int32_t amount :
           {std::uniform_int_distribution<int32_t>(2, 50)(rng), int32_t{1}, int32_t{2}, int32_t{10}, int32_t{50},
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

// Split blur's vector rows (those reading two other rows, between the columns d and W - d)
// against the plain walk at the scalar level: distances that leave no vector columns, some,
// and rows near both edges.
TEST(FastForms, SplitBlurVectorRowsMatchTheScalarWalk) {
  uint32_t seed = 500;
  for (const auto& [w, h] : std::vector<std::array<int, 2>>{{700, 60}, {103, 97}, {41, 7}}) {
    const TBitmap picture = MakeSynthetic(w, h, seed++);
    for (const int d : {1, 2, 5, 6, 19, 20, 21, 33, 51}) {
      ExpectSame(
          picture, [d](TBitmap& b) { SplitBlur(b, d); },
          [d](TBitmap& b) {
            SetSimdLevel(TSimdLevel::Scalar);
            SplitBlur(b, d);
            ResetSimdLevel();
          },
          "SplitBlur " + std::to_string(d) + " " + SizeName(picture));
    }
  }
}

// The vector level named by LUMARET_SIMD is the one in force (clamped to what the processor
// has), so the runs of these tests at each level really take that level's forms.
TEST(FastForms, TheVectorLevelIsTheOneAskedForClampedToTheProcessor) {
  const TSimdLevel top = SupportedSimdLevel();
  if (const char* asked = std::getenv("LUMARET_SIMD")) {
    const std::string name = asked;
    const TSimdLevel want = name == "avx2" ? TSimdLevel::Avx2 : name == "sse2" ? TSimdLevel::Sse2 : TSimdLevel::Scalar;
    EXPECT_EQ(SimdLevel(), std::min(want, top)) << name;
  }
  const TSimdLevel before = SimdLevel();
  EXPECT_EQ(SetSimdLevel(TSimdLevel::Scalar), TSimdLevel::Scalar);
  EXPECT_EQ(SimdLevel(), TSimdLevel::Scalar);
  EXPECT_EQ(SetSimdLevel(TSimdLevel::Avx2), top);
  ResetSimdLevel();
  EXPECT_EQ(SimdLevel(), before);
}

}  // namespace
}  // namespace lumaret
