/*
 * Tests the filters that change each pixel by its own value: brightness, contrast and saturation,
 * exposure, greyscale, and the two Split filters. Filters that act as a level curve are run over a
 * grey ramp by CurveOf and checked at chosen levels; those that mix channels are run on single
 * colours by FilterPixel. SplitColor is also compared with a plain reference over a large sample.
 * Both helpers use two-row bitmaps, because some filters raise on a single row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include <lumaret/filters/Filters.h>
#include <lumaret/platform/Errors.h>

#include "tests/support/BitmapFixtures.h"
#include "tests/support/PlainFilters.h"

using namespace lumaret;
using namespace lumaret::test;

namespace {

// Two grey ramps 0..255, one per row: the rows let the row-stepping filters run, and the
// first row read back is the filter's level curve.
TBitmap Ramp() {
  std::vector<int> levels;
  for (int y = 0; y < 2; ++y)
    for (int v = 0; v < 256; ++v) levels.push_back(v);
  return MakeGray(256, 2, levels);
}

// Reads the curve from green after checking that blue and red agree, so it suits filters that map
// greys to greys. Channel returns both rows, 512 values, and the first 256 are the curve.
std::vector<int> CurveOf(const std::function<void(TBitmap&)>& AFilter) {
  TBitmap b = Ramp();
  AFilter(b);
  const std::vector<int> g = Channel(b, 1);
  EXPECT_EQ(Channel(b, 0), g);
  EXPECT_EQ(Channel(b, 2), g);
  return {g.begin(), g.begin() + 256};
}

struct TEntry {
  int Level, Value;
};

void ExpectEntries(const std::vector<int>& ACurve, std::initializer_list<TEntry> AEntries, const char* AName) {
  for (const TEntry& e : AEntries) EXPECT_EQ(ACurve[e.Level], e.Value) << AName << " at level " << e.Level;
}

// One pixel filtered on a two-row bitmap (both rows hold it).
TRGB24 FilterPixel(TRGB24 APixel, const std::function<void(TBitmap&)>& AFilter) {
  // One row would make the row-stepping filters raise. Comparing the two rows also catches a
  // filter that treats them differently.
  TBitmap b = MakeUniform(1, 2, APixel);
  AFilter(b);
  EXPECT_EQ(PixelAt(b, 0, 0), PixelAt(b, 0, 1));
  return PixelAt(b, 0, 0);
}

constexpr TRGB24 Orange{50, 100, 200};  // B, G, R

}  // namespace

// Levels move away from or towards 170 by a slope. At contrast -50 it is cos(50 * 0.015708) =
// 0.707, so level 0 gives 170 - 170 * 0.707 = 49.8, rounded to 50. At contrast 50 it is the
// reciprocal 1.414, so level 51 gives 170 - 119 * 1.414 = 1.7, rounded to 2.
TEST(BrightnessContrastSaturation, ContrastCurvePivotsAtLevel170) {
  struct Case {
    const char* name;
    int contrast;
    std::initializer_list<TEntry> entries;
  } cases[] = {
      {"contrast 50", 50, {{0, 0}, {51, 2}, {100, 71}, {128, 111}, {170, 170}, {200, 212}, {230, 255}}},
      {"contrast -50", -50, {{0, 50}, {100, 121}, {128, 140}, {170, 170}, {200, 191}, {255, 230}}},
      {"contrast 99", 99, {{167, 0}, {168, 43}, {169, 106}, {170, 170}, {171, 234}, {172, 255}}},
  };
  // Brightness 256 and saturation 256 are neutral, so the curve shows contrast alone.
  for (const auto& c : cases)
    ExpectEntries(CurveOf([&](TBitmap& b) { BrightnessContrastSaturation(b, 256, c.contrast, 256); }), c.entries,
                  c.name);
}

TEST(BrightnessContrastSaturation, Contrast100IsContrast99AndMinus100IsFlat) {
  auto curve = [](int contrast) {
    return CurveOf([&](TBitmap& b) { BrightnessContrastSaturation(b, 256, contrast, 256); });
  };
  EXPECT_EQ(curve(100), curve(99));
  // f = cos(-100 * 0.015708) is a tiny negative number: every level rounds to 170.
  EXPECT_EQ(curve(-100), std::vector<int>(256, 170));
  TBitmap pic = MakeSynthetic(9, 5, 3);
  // Brightness 0 and saturation 512 must not show through the flat contrast curve.
  BrightnessContrastSaturation(pic, 0, -100, 512);
  for (const TRGB24& p : Pixels(pic)) EXPECT_EQ(p, (TRGB24{170, 170, 170}));
}

// The brightness rows fit 1 + ((v - 1) * brightness >> 8): level 50 at 384 gives 1 + 73 = 74, and
// brightness 0 leaves 1, not 0. Saturation scales the distance from the truncated average, here
// 350 div 3 = 116: at 512, green becomes 116 - 2 * 16 = 84, while blue falls to -16 and red rises
// to 284, both clamped.
TEST(BrightnessContrastSaturation, WorkedPixels) {
  struct Case {
    const char* name;
    int brightness, contrast, saturation;
    TRGB24 in, out;
  } cases[] = {
      {"brightness 384", 384, 0, 256, Orange, {74, 149, 255}},
      {"saturation 512", 256, 0, 512, Orange, {0, 84, 255}},
      {"saturation 0", 256, 0, 0, Orange, {116, 116, 116}},
      {"starting settings", 255, 0, 255, Orange, {49, 99, 199}},
      {"starting settings keep 0 and 1", 255, 0, 255, {0, 1, 2}, {0, 1, 1}},
      {"brightness 0", 0, 0, 256, Orange, {1, 1, 1}},
      // T of the truncated average (50 + 101 + 202) div 3 = 117: C[117] = 95 at contrast 50 (C[118] = 96).
      {"saturation 0 with contrast", 256, 50, 0, {50, 101, 202}, {95, 95, 95}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        FilterPixel(c.in, [&](TBitmap& b) { BrightnessContrastSaturation(b, c.brightness, c.contrast, c.saturation); }),
        c.out)
        << c.name;
}

TEST(BrightnessContrastSaturation, NeutralSettingsKeepEveryPixel) {
  for (int saturation : {255, 256}) {
    const TBitmap before = MakeSynthetic(37, 11, 7);
    TBitmap pic = before;
    BrightnessContrastSaturation(pic, 256, 0, saturation);
    EXPECT_TRUE(SamePixels(pic, before)) << "saturation " << saturation;
  }
}

TEST(BrightnessContrastSaturation, ExtremeSettingsStayInRange) {
  // Multiplying a level by these limits does not fit in 32 bits. The test asks for no error and
  // leaves the resulting pixels unchecked.
  const int32_t big = std::numeric_limits<int32_t>::max(), small = std::numeric_limits<int32_t>::min();
  for (int32_t v : {big, small, -1000, 100000}) {
    TBitmap pic = MakeSynthetic(8, 4, 1);
    EXPECT_NO_THROW(BrightnessContrastSaturation(pic, v, 0, 256)) << v;
    EXPECT_NO_THROW(BrightnessContrastSaturation(pic, 256, v, 256)) << v;
    EXPECT_NO_THROW(BrightnessContrastSaturation(pic, 256, 0, v)) << v;
  }
}

// Positive values lift the middle levels and negative ones push them down, clipping at 0: at -100,
// level 128 is already black while 192 still gives 52.
TEST(Exposure, WorkedCurveEntries) {
  struct Case {
    const char* name;
    float value;
    std::initializer_list<TEntry> entries;
  } cases[] = {
      {"value 100", 100.0f, {{0, 0}, {64, 125}, {128, 196}, {192, 235}, {255, 255}}},
      {"value 512", 512.0f, {{0, 0}, {1, 8}, {64, 228}, {128, 252}, {255, 255}}},
      {"value -100", -100.0f, {{0, 0}, {1, 0}, {128, 0}, {192, 52}, {254, 251}, {255, 255}}},
      {"value -255", -255.0f, {{0, 0}, {192, 0}, {254, 203}, {255, 255}}},
  };
  for (const auto& c : cases) ExpectEntries(CurveOf([&](TBitmap& b) { Exposure(b, c.value); }), c.entries, c.name);
}

TEST(Exposure, ZeroIsNeutralAndBlackAndWhiteAreFixed) {
  const TBitmap before = MakeSynthetic(13, 6, 2);
  TBitmap pic = before;
  Exposure(pic, 0.0f);
  EXPECT_TRUE(SamePixels(pic, before));
  for (float v : {-255.0f, -1.0f, 1.0f, 37.0f, 512.0f}) {
    const std::vector<int> curve = CurveOf([&](TBitmap& b) { Exposure(b, v); });
    EXPECT_EQ(curve[0], 0) << v;
    EXPECT_EQ(curve[255], 255) << v;
  }
}

// Values the program never passes: no error, no overflow, and the limits the curve tends to.
TEST(Exposure, ValuesBeyondTheRangeSaturate) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<int> up(256, 255), down(256, 0), same(256);
  // Black stays 0 even in the upper limit, and white stays 255 in the lower one, the same fixed
  // points that finite values keep.
  up[0] = 0;
  down[255] = 255;
  for (int i = 0; i < 256; ++i) same[i] = i;
  EXPECT_EQ(CurveOf([](TBitmap& b) { Exposure(b, -1e30f); }), down);
  EXPECT_EQ(CurveOf([&](TBitmap& b) { Exposure(b, -inf); }), down);
  EXPECT_EQ(CurveOf([](TBitmap& b) { Exposure(b, 1e30f); }), up);
  EXPECT_EQ(CurveOf([&](TBitmap& b) { Exposure(b, inf); }), up);
  // NaN has to act like value 0 and return each level as it was.
  EXPECT_EQ(CurveOf([](TBitmap& b) { Exposure(b, std::numeric_limits<float>::quiet_NaN()); }), same);
}

// For Orange the average is 350 div 3 = 116 and the lightness (50 + 200) div 2 = 125. The hybrid
// mode changes to lightness when blue exceeds both other channels: {200, 20, 10} gives (200 + 10)
// div 2 = 105. On a tie it stays weighted; lightness would give 75 and 70 in the last two cases
// instead of 64 and 87.
TEST(Grayscale, WorkedPixelsPerMode) {
  struct Case {
    const char* name;
    TRGB24 in;
    uint8_t mode;
    int gray;
  } cases[] = {
      {"hybrid, weighted", Orange, 0, 117},
      {"average", Orange, 1, 116},
      {"lightness", Orange, 2, 125},
      {"hybrid, blue dominant uses lightness", {200, 20, 10}, 0, 105},
      {"hybrid, blue only ties red", {100, 50, 100}, 0, 64},
      {"hybrid, blue only ties green", {100, 100, 40}, 0, 87},
  };
  for (const auto& c : cases) {
    const uint8_t g = static_cast<uint8_t>(c.gray);
    EXPECT_EQ(FilterPixel(c.in, [&](TBitmap& b) { Grayscale(b, c.mode); }), (TRGB24{g, g, g})) << c.name;
  }
}

TEST(Grayscale, GreysStayInEveryMode) {
  // With three equal channels the result must be that same level, so the weighted mode may not
  // lose a level to truncation.
  std::vector<int> same(256);
  for (int i = 0; i < 256; ++i) same[i] = i;
  for (uint8_t mode : {0, 1, 2}) EXPECT_EQ(CurveOf([&](TBitmap& b) { Grayscale(b, mode); }), same) << int(mode);
}

TEST(Grayscale, UnknownModeLeavesThePicture) {
  const TBitmap before = MakeSynthetic(5, 4, 9);
  for (uint8_t mode : {3, 255}) {
    TBitmap pic = before;
    Grayscale(pic, mode);
    EXPECT_TRUE(SamePixels(pic, before)) << int(mode);
  }
}

// The curve is 255 * sin(level / 255 * pi / 2), rounded: level 170 is 60 degrees, 220.8, and
// becomes 221.
TEST(SplitLight, OnePassIsTheSineCurve) {
  // L[85] is 127.5 exactly when evaluated in extended precision and stored as double; in
  // double precision throughout it would be 127.4999... and round to 127.
  const std::vector<int> l = CurveOf([](TBitmap& b) { SplitLight(b, 1); });
  // clang-format off
  ExpectEntries(l, {{0, 0}, {1, 2}, {10, 16}, {64, 98}, {84, 126}, {85, 128}, {86, 129}, {124, 176},
                    {128, 181}, {170, 221}, {192, 236}, {200, 241}, {245, 255}, {255, 255}},
                "sine curve");
  // clang-format on
  for (int i = 1; i < 255; ++i) EXPECT_GT(l[i], i) << "only 0 and 255 are fixed";
}

// Each pass rounds to whole levels before the next, so level 1 goes 1, 2, 3, 5 over three passes.
// One call with a count must equal that many calls with 1, not a single evaluation rounded at the
// end.
TEST(SplitLight, CountsRepeatTheCurve) {
  struct Case {
    int count, from1;
  } cases[] = {{1, 2}, {2, 3}, {3, 5}, {10, 112}};
  for (const auto& c : cases) {
    const std::vector<int> curve = CurveOf([&](TBitmap& b) { SplitLight(b, c.count); });
    EXPECT_EQ(curve[1], c.from1) << c.count;
    if (c.count == 10) {
      EXPECT_EQ(curve[10], 255);
    }
    EXPECT_EQ(curve, CurveOf([&](TBitmap& b) {
                for (int n = 0; n < c.count; ++n) SplitLight(b, 1);
              }))
        << c.count;
  }
  // A pass lifts levels 1 to 254 by at least one, so after 254 passes at the latest all but 0 have
  // reached 255. Further passes change nothing, and the largest count has this same result.
  std::vector<int> settled(256, 255);
  settled[0] = 0;
  EXPECT_EQ(CurveOf([](TBitmap& b) { SplitLight(b, std::numeric_limits<int32_t>::max()); }), settled);
}

TEST(SplitLight, CountZeroOrBelowLeavesThePicture) {
  const TBitmap before = MakeSynthetic(6, 3, 4);
  for (int count : {0, -3, std::numeric_limits<int32_t>::min()}) {
    TBitmap pic = before;
    SplitLight(pic, count);
    EXPECT_TRUE(SamePixels(pic, before)) << count;
  }
}

// Amount 0 gives a grey, 176 for Orange, and the channels spread from it in proportion to the
// amount. Blue is 74 below at amount 100, giving 102, and 74 * 1.28 = 94.7 below at 128, giving
// 81; red would reach 273 there and is clamped.
TEST(SplitColor, WorkedPixels) {
  struct Case {
    const char* name;
    TRGB24 in;
    int amount;
    TRGB24 out;
  } cases[] = {
      {"amount 128", Orange, 128, {81, 145, 255}},
      {"amount 100", Orange, 100, {102, 152, 252}},
      {"amount 0", Orange, 0, {176, 176, 176}},
      {"pure blue at 255", {255, 0, 0}, 255, {255, 0, 0}},
      {"white at 0", {255, 255, 255}, 0, {255, 255, 255}},
      {"white at 255", {255, 255, 255}, 255, {255, 255, 255}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FilterPixel(c.in, [&](TBitmap& b) { SplitColor(b, c.amount); }), c.out) << c.name;
}

// A large seeded sample of colours, with the corners of the cube, against the plain
// extended-precision form over amounts that round halves both ways and clamp.
TEST(SplitColor, AgreesWithExtendedPrecisionReference) {
  // The standard fixes the output of mt19937 for a given seed, and braced lists are evaluated left
  // to right, so each run tests the same colours.
  std::mt19937 gen(20240611);
  std::vector<TRGB24> px;
  // Bits 0, 1 and 2 of the corner number switch blue, green and red: corner 5 is {255, 0, 255}.
  for (int corner = 0; corner < 8; ++corner)
    px.push_back({uint8_t(corner & 1 ? 255 : 0), uint8_t(corner & 2 ? 255 : 0), uint8_t(corner & 4 ? 255 : 0)});
  while (px.size() < 512 * 512) px.push_back({uint8_t(gen()), uint8_t(gen()), uint8_t(gen())});
  const TBitmap sample = MakeBitmap(512, 512, px);
  for (int32_t amount : {0, 1, 3, 50, 99, 100, 101, 128, 150, 255, -7, std::numeric_limits<int32_t>::max(),
                         std::numeric_limits<int32_t>::min()}) {
    TBitmap pic = sample, plain = sample;
    SplitColor(pic, amount);
    PlainSplitColor(plain, amount);
    EXPECT_TRUE(SamePixels(pic, plain)) << amount;
  }
}

// Row stepping takes rows 0 and 1 before any pixel changes; row asking takes any size.
TEST(ToneCurves, RowSteppingNeedsTwoRowsRowAskingTakesAnySize) {
  struct Case {
    const char* name;
    std::function<void(TBitmap&)> run;
    // True for filters that fetch rows 0 and 1 up front and therefore raise on fewer than two
    // rows.
    bool steps;
  } cases[] = {
      {"BrightnessContrastSaturation", [](TBitmap& b) { BrightnessContrastSaturation(b, 384, 50, 0); }, true},
      {"Exposure", [](TBitmap& b) { Exposure(b, 100.0f); }, true},
      {"Grayscale", [](TBitmap& b) { Grayscale(b, 1); }, true},
      {"SplitLight", [](TBitmap& b) { SplitLight(b, 2); }, false},
      {"SplitColor", [](TBitmap& b) { SplitColor(b, 128); }, false},
  };
  const TBitmap row = MakeBitmap(3, 1, {Orange, {1, 2, 3}, {9, 80, 7}});
  for (const auto& c : cases) {
    TBitmap one = row;
    if (c.steps) {
      EXPECT_TRUE(RaisesUnchanged(row, c.run, "Scan line index out of range")) << c.name;
      TBitmap none(4, 0);
      EXPECT_THROW(c.run(none), EPlatformError) << c.name;
    } else {
      // One row is processed like the first row of a taller picture.
      TBitmap two = MakeBitmap(3, 2, {Orange, {1, 2, 3}, {9, 80, 7}, Orange, {1, 2, 3}, {9, 80, 7}});
      c.run(one);
      c.run(two);
      // Without this check a filter that did nothing would also pass the comparison with the
      // taller picture.
      EXPECT_FALSE(SamePixels(one, row)) << c.name;
      for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(one, x, 0), PixelAt(two, x, 0)) << c.name;
      for (TBitmap empty : {TBitmap(0, 0), TBitmap(5, 0), TBitmap(0, 3)}) EXPECT_NO_THROW(c.run(empty)) << c.name;
    }
    // Two rows without columns satisfy both kinds of filter, as the rows exist and hold no pixels.
    TBitmap narrow(0, 2);
    EXPECT_NO_THROW(c.run(narrow)) << c.name;
  }
}
