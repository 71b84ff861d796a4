#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <lumaret/color/gxColorUtil.h>
#include <lumaret/filters/Filters.h>

#include "tests/support/BitmapFixtures.h"
#include "tests/support/PlainFilters.h"

using namespace lumaret;
using namespace lumaret::test;

namespace {

std::vector<int> Grays(const TBitmap& ABitmap) {
  const std::vector<int> g = Channel(ABitmap, 1);
  EXPECT_EQ(Channel(ABitmap, 0), g);
  EXPECT_EQ(Channel(ABitmap, 2), g);
  return g;
}

}  // namespace

TEST(HistogramRGB, CountsEveryPixelFromZero) {
  THistogram r, g, b;
  r.fill(7), g.fill(7), b.fill(7);
  TBitmap pic = MakeUniform(20, 15, {1, 2, 3});  // 300 pixels: counts go past a byte
  HistogramRGB(pic, r, g, b);
  THistogram expectR{}, expectG{}, expectB{};
  expectR[3] = expectG[2] = expectB[1] = 300;
  EXPECT_EQ(r, expectR);
  EXPECT_EQ(g, expectG);
  EXPECT_EQ(b, expectB);

  HistogramRGB(MakeBitmap(3, 1, {{0, 0, 255}, {0, 9, 255}, {255, 9, 0}}), r, g, b);
  EXPECT_EQ(r[255], 2u);
  EXPECT_EQ(r[0], 1u);
  EXPECT_EQ(g[9], 2u);
  EXPECT_EQ(b[255], 1u);
  EXPECT_EQ(b[0], 2u);
}

TEST(HistogramY, CountsTheLumaOfEveryPixelFromZero) {
  THistogram h;
  h.fill(99);
  // Pure red, pure green, pure blue, and a grey of the same luma as red.
  const TBitmap pic = MakeBitmap(2, 2, {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {76, 76, 76}});
  HistogramY(pic, h);
  THistogram expect{};
  expect[76] = 2, expect[150] = 1, expect[29] = 1;
  EXPECT_EQ(h, expect);
  HistogramY(TBitmap(4, 0), h);
  EXPECT_EQ(h, THistogram{});
}

TEST(CumulativeSum, RoundsEverySumToSingleAndMayWorkInPlace) {
  TLevelWeights src{};
  src.fill(1.0f);
  src[0] = 16777216.0f;  // 2^24: adding 1 is a tie that single precision rounds back down
  TLevelWeights dst{};
  CumulativeSum(src, dst);
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ(dst[i], 16777216.0f) << i;

  TLevelWeights ramp{};
  for (size_t i = 0; i < 256; ++i) ramp[i] = 0.1f * static_cast<float>(i);
  CumulativeSum(ramp, dst);
  TLevelWeights same = ramp;
  CumulativeSum(same, same);
  EXPECT_EQ(same, dst);
  EXPECT_FLOAT_EQ(dst[255], 3264.0f);
}

TEST(AutoAdjustY, TwentySevenEqualLumasMapTo254) {
  // (255 / 27) * 27 in extended lies just below 255; double precision or 255 * 27 / 27 give 255.
  TBitmap pic = MakeGray(9, 3, std::vector<int>(27, 100));
  AutoAdjustY(pic, 1.0f);
  EXPECT_EQ(Grays(pic), std::vector<int>(27, 254));
}

TEST(AutoAdjustY, EqualisesTheLumaAndKeepsChroma) {
  // Luma counts 1, 2, 3 of 6: mapped to Trunc(255/6 * 1), Trunc(255/6 * 3), Trunc(255/6 * 6).
  TBitmap pic = MakeGray(3, 2, {10, 20, 20, 30, 30, 30});
  AutoAdjustY(pic, 1.0f);
  EXPECT_EQ(Grays(pic), (std::vector<int>{42, 127, 127, 255, 255, 255}));

  // A coloured pixel keeps Cb and Cr; only Y is replaced.
  const TBitmap before = MakeSynthetic(23, 9, 5);
  TBitmap colour = before, plain = before;
  AutoAdjustY(colour, 1.0f);
  PlainAutoAdjustY(plain, 1.0f);
  EXPECT_TRUE(SamePixels(colour, plain));
}

TEST(AutoAdjust, EqualisesEachChannelOnItsOwn) {
  // 27 pixels of one level, but the fifth.
  auto fifthDiffers = [](int ALevel, int AFifth) {
    std::vector<int> v(27, ALevel);
    v[4] = AFifth;
    return v;
  };
  struct Case {
    const char* name;
    std::vector<int> levels;
    float exponent;
    std::vector<int> expect;
  } cases[] = {
      {"27 equal levels", std::vector<int>(27, 0), 1.0f, std::vector<int>(27, 254)},
      {"counts 1 and 26", fifthDiffers(200, 10), 1.0f, fifthDiffers(254, 9)},
      // Weights 3^0.3 = 1.3903... and 1: level 0 maps to Trunc(255 / 2.3903... * 1.3903...) = 148.
      {"exponent 0.3", {0, 0, 0, 255}, 0.3f, {148, 148, 148, PlainEqualisation({0, 0, 0, 255}, 0.3f)[255]}},
  };
  for (const auto& c : cases) {
    TBitmap pic = MakeGray(static_cast<int>(c.levels.size()), 1, c.levels);
    AutoAdjust(pic, c.exponent);
    EXPECT_EQ(Grays(pic), c.expect) << c.name;
  }
  // One level per channel maps to 254 or 255: a black picture turns (nearly) white.
  TBitmap black = MakeUniform(7, 5, {0, 0, 0});
  AutoAdjust(black, 0.3f);
  for (int v : Grays(black)) EXPECT_GE(v, 254);
}

TEST(AutoAdjust, AgreesWithPlainReferencePerChannel) {
  const TBitmap before = MakeSynthetic(41, 17, 8);
  for (float exponent : {0.3f, 1.0f, 2.0f}) {
    TBitmap pic = before, plain = before;
    AutoAdjust(pic, exponent);
    PlainAutoAdjust(plain, exponent);
    EXPECT_TRUE(SamePixels(pic, plain)) << "exponent " << exponent;
  }
}

TEST(AutoAdjust, ExponentsOutsideTheRangeAreSafe) {
  const TBitmap before = MakeSynthetic(12, 7, 3);
  for (float exponent : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    TBitmap a = before, y = before;
    AutoAdjust(a, exponent);
    AutoAdjustY(y, exponent);
    EXPECT_TRUE(SamePixels(a, before)) << exponent;
    EXPECT_TRUE(SamePixels(y, before)) << exponent;
  }
  // Weights that overflow single precision: the levels where the sum becomes infinite map
  // to 255, those below to 0.
  TBitmap pic = MakeGray(4, 1, {10, 10, 10, 200});
  AutoAdjust(pic, 200.0f);
  EXPECT_EQ(Grays(pic), (std::vector<int>{255, 255, 255, 255}));
  TBitmap two = MakeGray(5, 1, {10, 200, 200, 200, 200});
  AutoAdjust(two, std::numeric_limits<float>::infinity());
  EXPECT_EQ(Grays(two), (std::vector<int>{0, 255, 255, 255, 255}));
}

TEST(AutoContrast, StretchesWithASinglePrecisionScale) {
  struct Case {
    const char* name;
    std::vector<int> levels, expect;
  } cases[] = {
      // S = 255 / 14 rounds down as a single: 7 * S lies just below 127.5.
      {"luma 0..14", {0, 3, 7, 14}, {0, 55, 127, 255}},
      // Each one lower than exact arithmetic, which would round 25.5, 127.5, 229.5 to even.
      {"luma 10..240", {10, 33, 125, 217, 240, 10}, {0, 25, 127, 229, 255, 0}},
  };
  for (const auto& c : cases) {
    TBitmap pic = MakeGray(static_cast<int>(c.levels.size()), 1, c.levels);
    AutoContrast(pic);
    EXPECT_EQ(Grays(pic), c.expect) << c.name;
  }
}

TEST(AutoContrast, FullRangeKeepsTheLumaThroughTheRoundTrip) {
  TBitmap pic = MakeBitmap(3, 1, {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}});
  AutoContrast(pic);
  EXPECT_EQ(Pixels(pic), (std::vector<TRGB24>{{0, 0, 0}, {255, 255, 255}, {0, 0, 254}}));
}

TEST(AutoContrast, OneLumaRaisesDivisionByZeroAndLeavesThePicture) {
  const TBitmap cases[] = {
      MakeUniform(4, 3, {10, 200, 30}),
      MakeBitmap(2, 1, {{0, 0, 255}, {76, 76, 76}}),  // red and a grey of the same luma
      MakeGray(1, 1, {255}),
  };
  for (const TBitmap& before : cases)
    EXPECT_TRUE(RaisesUnchanged(
        before, [](TBitmap& b) { AutoContrast(b); }, "Floating point division by zero"));
}

TEST(HistogramFamily, PicturesWithoutPixelsStayAsTheyAre) {
  for (TBitmap empty : {TBitmap(0, 0), TBitmap(6, 0), TBitmap(0, 4)}) {
    EXPECT_NO_THROW(AutoAdjust(empty, 0.3f));
    EXPECT_NO_THROW(AutoAdjustY(empty, 1.0f));
    EXPECT_NO_THROW(AutoContrast(empty));
  }
}
