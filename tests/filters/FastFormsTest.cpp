// The fast forms of the filters (vectors, tables, bands of rows on every core) against their
// plain forms (tests/support/PlainFilters.h), and one thread against many, on awkward sizes
// and settings that reach the column blocks, the 32-bit sums and the clamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <lumaret/color/gxColorUtil.h>
#include <lumaret/filters/Filters.h>
#include <lumaret/filters/detail/SplitColorLanes.h>
#include <lumaret/platform/Parallel.h>
#include <lumaret/platform/Random.h>
#include <lumaret/platform/Simd.h>

#include "tests/support/BitmapFixtures.h"
#include "tests/support/PlainFilters.h"
#include "tests/support/SimdLevels.h"

namespace lumaret {
namespace {

using namespace test;

// Each test skips in a run at a vector level the processor lacks.
class FastForms : public testing::Test {
 protected:
  void SetUp() override {
    if (const auto why = MissingSimdLevel()) GTEST_SKIP() << *why;
  }
};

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

TEST_F(FastForms, MatchThePlainFormsOnAwkwardSizesWithSeededSettings) {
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
      for (const int amount : {0, 1, 37, 99, 100, 101, 200, 255})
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
TEST_F(FastForms, ConvolutionInPlaceAndSoftFilterMatchThePlainForms) {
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

// Busy loops on every core while the object lives, so that the wavefront's threads are taken
// off their cores in the middle of pieces and the others compute those pieces again.
class TBusyCores {
 public:
  TBusyCores() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
      FThreads.emplace_back([this] {
        while (!FStop.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~TBusyCores() {
    FStop.store(true, std::memory_order_relaxed);
    for (std::thread& t : FThreads) t.join();
  }

 private:
  std::atomic<bool> FStop{false};
  std::vector<std::thread> FThreads;
};

// The wavefront beside a busy loop on every core, so that its threads lose their cores in the
// middle of pieces and the others compute those again, over and over: sizes with one or two
// interior rows, widths on either side of a piece boundary and of two pieces, one row or
// column (nothing to do), and a picture that takes more threads. Every run gives the plain
// form's pixels.
TEST_F(FastForms, InPlaceWavefrontBesideABusyLoopOnEveryCoreMatchesThePlainForms) {
  const TThreadsGuard guard;
  const TBusyCores busy;
  const std::vector<std::array<int, 2>> sizes = {{1, 300}, {300, 1}, {2, 2},   {3, 3},    {512, 3},   {513, 4},
                                                 {514, 5}, {515, 9}, {767, 2}, {769, 17}, {1283, 40}, {2051, 300}};
  for (const int threads : {7, 64}) {
    SetThreadCount(threads);
    uint32_t seed = 70;
    for (const auto& [w, h] : sizes) {
      const TBitmap picture = MakeSynthetic(w, h, seed++);
      const std::string at = SizeName(picture) + " on " + std::to_string(threads) + " threads";
      for (int round = 0; round < (w * h > 100000 ? 1 : 4); ++round) {
        for (const int k : {3, 7, 10, 13})
          ExpectSame(
              picture, [&](TBitmap& b) { Convolve3x3(b, b, k); }, [&](TBitmap& b) { PlainConvolve3x3(b, b, k); },
              "Convolve3x3 in place, kernel " + std::to_string(k) + ", " + at);
        if (h > 1)
          ExpectSame(
              picture, [](TBitmap& b) { SoftFilter(b, 3); }, [](TBitmap& b) { PlainSoftFilter(b, 3); },
              "SoftFilter " + at);
      }
    }
  }
}

// Saturations far outside the dialog's range: the sums leave the one-table range and the
// clamp is taken per channel; negative saturations invert the distances. 16383 and -16128 are
// the last that keep the AVX-512 form's sums within 16 bits, the next ones take the table. The
// second picture puts every channel level beside channel sums across the whole range.
TEST_F(FastForms, BrightnessContrastSaturationAtExtremeSettingsMatchesThePlainForm) {
  std::vector<TRGB24> sweep;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 256; ++x) {
      const auto other = static_cast<uint8_t>(y * 11 + x * 5);
      sweep.push_back({static_cast<uint8_t>(x), other, static_cast<uint8_t>(255 - other)});
    }
  for (const TBitmap& picture : {MakeSynthetic(67, 33, 12), MakeBitmap(256, 48, sweep)})
    for (const int32_t sat : {-16129, -16128, -513, -1, 255, 256, 12000, 16383, 16384, 65000, 70000,
                              std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()})
      for (const int32_t bright : {0, 700})
        ExpectSame(
            picture, [&](TBitmap& b) { BrightnessContrastSaturation(b, bright, 40, sat); },
            [&](TBitmap& b) { PlainBrightnessContrastSaturation(b, bright, 40, sat); },
            "BCS saturation " + std::to_string(sat) + ", brightness " + std::to_string(bright) + " at " +
                SizeName(picture));
}

// The table filters at every width from 1 to 70 pixels, which leaves every tail of their 64-
// pixel and 64-, 32- and 8-byte steps and rows of every padding: the plain forms' pixels, and
// the padding bytes after each row as they were.
TEST_F(FastForms, TableFiltersAtEveryNarrowWidthMatchThePlainFormsAndKeepThePadding) {
  std::mt19937 rng(2512);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int w = 1; w <= 70; ++w) {
    TBitmap picture = MakeSynthetic(w, 3, static_cast<uint32_t>(900 + w));
    for (int y = 0; y < picture.Height(); ++y)
      for (ptrdiff_t i = 3 * w; i < picture.BytesPerRow(); ++i) picture.ScanLine(y)[i] = 0xA5;
    auto check = [&](const TFilter& AFast, const TFilter& APlain, const std::string& AWhat) {
      ExpectSame(picture, AFast, APlain, AWhat);
      TBitmap b = picture;
      AFast(b);
      for (int y = 0; y < b.Height(); ++y)
        for (ptrdiff_t i = 3 * w; i < b.BytesPerRow(); ++i)
          ASSERT_EQ(b.ScanLine(y)[i], 0xA5) << AWhat << ": padding byte " << i << " of row " << y;
    };
    const std::string at = " at width " + std::to_string(w);
    const int bright = pick(0, 512), contrast = pick(-100, 100), sat = pick(-600, 600);
    check([&](TBitmap& b) { BrightnessContrastSaturation(b, bright, contrast, sat); },
          [&](TBitmap& b) { PlainBrightnessContrastSaturation(b, bright, contrast, sat); }, "BCS" + at);
    const auto exposure = static_cast<float>(pick(-255, 512));
    check([&](TBitmap& b) { Exposure(b, exposure); }, [&](TBitmap& b) { PlainExposure(b, exposure); }, "Exposure" + at);
    const int count = pick(1, 10);
    check([&](TBitmap& b) { SplitLight(b, count); }, [&](TBitmap& b) { PlainSplitLight(b, count); }, "SplitLight" + at);
  }
}

// Beyond radius 128 a window sum no longer fits 16 bits; the 32-bit sums take over, down to
// the limit at 255 beyond radius 276.
// Channels equal, one apart and at the ends of the range, in every order: the ties that decide
// the hybrid mode's lightness pixels, the odd sums of (max + min) >> 1 and the weighted sums
// next to multiples of 100, at widths that leave every tail after the five-pixel steps.
TEST_F(FastForms, GrayscaleOnChannelTiesMatchesThePlainForm) {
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

TEST_F(FastForms, BoxBlurWithWideWindowsMatchesThePlainForm) {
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
// pixels and generator state, with chains across bands (marked), across chunks of bands, tags
// of a band reaching the next band's margin (50), the widest margin of the column buffers
// (65), and at amounts whose 2r is held at the largest draw bound.
TEST_F(FastForms, SprayMatchesThePlainWalkAndItsGeneratorState) {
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
            int32_t{65}, (int32_t{1} << 30) + 3, std::numeric_limits<int32_t>::max()}) {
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
TEST_F(FastForms, OneThreadAndManyAgreeForEveryMode) {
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
TEST_F(FastForms, SplitBlurVectorRowsMatchTheScalarWalk) {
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

// Split colour on every colour at once, 4111 pixels a row (a vector step's tail on each), at
// the amounts where its scaling keeps, drops and doubles the differences.
TEST_F(FastForms, SplitColorOnEveryColourMatchesThePlainForm) {
  constexpr int Width = 4111, Height = (1 << 24) / Width + 1;
  std::vector<TRGB24> colours(static_cast<size_t>(Width) * Height);
  for (size_t i = 0; i < colours.size(); ++i)
    colours[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16)};
  const TBitmap picture = MakeBitmap(Width, Height, colours);
  for (const int amount : {0, 1, 99, 100, 101, 255})
    ExpectSame(
        picture, [&](TBitmap& b) { SplitColor(b, amount); }, [&](TBitmap& b) { PlainSplitColor(b, amount); },
        "SplitColor " + std::to_string(amount));
}

#if LUMARET_HAS_X86_SIMD
// Split colour's vector roundings over every value they are given: each luma sum with each
// colour, and each difference (beyond the reach of 227 that occurs) with each amount.
LUMARET_TARGET_AVX2 void ExpectExactSplitColorLanes() {
  auto round = [](long double AValue) { return static_cast<int>(std::rintl(AValue)); };
  alignas(32) int16_t in[16], luma[16], difference[16];
  for (int s = 0; s <= 30 * 255 + 59 * 255 + 11 * 255; s += 16) {
    for (int i = 0; i < 16; ++i) in[i] = static_cast<int16_t>(std::min(s + i, 25500));
    __m256i l, h, y;
    detail::SplitLuma(_mm256_load_si256(reinterpret_cast<const __m256i*>(in)), l, h, y);
    _mm256_store_si256(reinterpret_cast<__m256i*>(luma), y);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(luma[i], round(in[i] / 100.0L)) << in[i];
    for (int c = 0; c < 256; ++c) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(difference),
                         detail::LumaDifference(_mm256_set1_epi16(static_cast<int16_t>(c)), l, h));
      for (int i = 0; i < 16; ++i) ASSERT_EQ(difference[i], round((100 * c - in[i]) / 100.0L)) << c << " " << in[i];
    }
  }
  for (int amount = 0; amount <= 255; ++amount) {
    const detail::TDifferenceScale scale = detail::MakeDifferenceScale(amount);
    for (int n = -256; n <= 255; n += 16) {
      for (int i = 0; i < 16; ++i) in[i] = static_cast<int16_t>(n + i);
      _mm256_store_si256(reinterpret_cast<__m256i*>(difference),
                         detail::ScaleDifference(_mm256_load_si256(reinterpret_cast<const __m256i*>(in)), scale));
      for (int i = 0; i < 16; ++i) {
        if (in[i] < -255) continue;
        ASSERT_EQ(difference[i], round(in[i] * amount / 100.0L)) << in[i] << " at " << amount;
      }
    }
  }
}

TEST_F(FastForms, SplitColorLaneRoundingsAreExactOverTheirWholeRange) {
  if (SimdLevel() < TSimdLevel::Avx2) GTEST_SKIP() << "AVX2 is not in force";
  ExpectExactSplitColorLanes();
}
#endif

// The vector level named by LUMARET_SIMD is the one in force (clamped to what the processor
// has), so the runs of these tests at each level really take that level's forms.
TEST_F(FastForms, TheVectorLevelIsTheOneAskedForClampedToTheProcessor) {
  const TSimdLevel top = SupportedSimdLevel();
  if (const std::optional<TSimdLevel> asked = AskedSimdLevel()) {
    EXPECT_EQ(SimdLevel(), std::min(*asked, top)) << SimdLevelName(*asked);
  }
  const TSimdLevel before = SimdLevel();
  for (const TSimdLevel level : SimdLevels) {
    EXPECT_EQ(SetSimdLevel(level), std::min(level, top)) << SimdLevelName(level);
    EXPECT_EQ(SimdLevel(), std::min(level, top)) << SimdLevelName(level);
  }
  ResetSimdLevel();
  EXPECT_EQ(SimdLevel(), before);
}

}  // namespace
}  // namespace lumaret
