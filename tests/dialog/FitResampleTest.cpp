/*
 * Checks the fitting arithmetic that places a picture in a box and the fixed-point bilinear
 * resample that draws it at that size. Sizes and rectangles are compared with worked numbers,
 * while resampled pictures are mostly compared pixel for pixel with PlainResample, or with the
 * local 32-bit version for sides up to 65536. Positions count 32768 units per source pixel, and
 * the one step derived from the widths also advances the rows. The last tests run the chain:
 * RescaleToFit fills an intermediate bitmap, and MakePreviewCopy resamples that bitmap once more.
 */
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <random>

#include <lumaret/dialog/gxFitResample.h>
#include <lumaret/platform/Errors.h>

#include "tests/support/BitmapFixtures.h"
#include "tests/support/PlainFilters.h"
#include "tests/support/SimdLevels.h"

using namespace lumaret;
using namespace lumaret::test;

namespace lumaret {
// Has to sit in the namespace of TDestRect, because GoogleTest finds PrintTo by argument-dependent
// lookup; a failed comparison then shows the four numbers instead of raw bytes.
void PrintTo(const TDestRect& r, std::ostream* os) {
  *os << "{" << r.Left << ", " << r.Top << ", " << r.Width << ", " << r.Height << "}";
}
}  // namespace lumaret

// The tighter side decides and the other is truncated: 1000x900 in 500x300 is bound by height, and
// 1000 * 300 / 900 gives 333. A thin picture can therefore lose a side entirely, as 3 * 300 / 1000
// gives 0. Sizes already inside the box come back unenlarged, even with a zero or negative side.
TEST(ScaleToFit, WorkedExamples) {
  struct Case {
    int w, h, mw, mh, rw, rh;
  } cases[] = {{1000, 500, 400, 300, 400, 200}, {500, 1000, 400, 300, 150, 300}, {800, 800, 400, 300, 300, 300},
               {1000, 900, 500, 300, 333, 300}, {300, 600, 400, 500, 250, 500},  {400, 200, 400, 300, 400, 200},
               {0, 50, 400, 300, 0, 50},        {100, 0, 50, 50, 0, 0},          {3, 1000, 400, 300, 0, 300},
               {400, 300, 400, 300, 400, 300},  {0, 0, 400, 300, 0, 0},          {1000, 500, 0, 0, 0, 0},
               {1000, 500, 1, 1, 1, 0},         {10, 10, 400, 300, 10, 10},      {-5, 7, 400, 300, -5, 7}};
  for (const auto& c : cases)
    EXPECT_EQ(ScaleToFit(c.w, c.h, c.mw, c.mh), (TFitSize{c.rw, c.rh}))
        << c.w << "x" << c.h << " in " << c.mw << "x" << c.mh;
}

TEST(ScaleToFit, HugeProductsDoNotOverflow) {
  // The cross products reach 4 * 10^18, far past 32 bits but still inside a signed 64-bit integer.
  // The picture already fits, so it must come back unchanged.
  const TFitSize r = ScaleToFit(2000000000, 1500000000, 2000000000, 2000000000);
  EXPECT_EQ(r.Width, 2000000000);
  EXPECT_EQ(r.Height, 1500000000);
}

TEST(ProportionalDestRect, FitsKeepingProportionsAndCentres) {
  // Unlike ScaleToFit this also enlarges. For 40x30 in 620x411 the height binds: the width is 40 *
  // 411 / 30 = 548 and the left margin (620 - 548) / 2 = 36. Odd margins round down, so 101 spare
  // rows give a top of 50. An empty picture or client gives the all-zero rectangle.
  struct Row {
    const char* Name;
    int PW, PH, CW, CH;
    TDestRect Expected;
  };
  const Row rows[] = {
      {"enlarged to the height", 40, 30, 620, 411, {36, 0, 548, 411}},
      {"shrunk to the width", 2000, 1000, 620, 411, {0, 50, 620, 310}},
      {"width truncated", 3, 7, 100, 100, {29, 0, 42, 100}},
      {"same aspect fills", 310, 205, 620, 410, {0, 0, 620, 410}},
      {"empty picture", 0, 10, 620, 411, {0, 0, 0, 0}},
      {"empty client", 40, 30, 0, 0, {0, 0, 0, 0}},
  };
  for (const Row& r : rows) EXPECT_EQ(ProportionalDestRect(r.PW, r.PH, r.CW, r.CH), r.Expected) << r.Name;
}

TEST(ResampleBilinear, TwoByTwoIntoFourByFourMixesQuarterSteps) {
  const TBitmap src = MakeGray(2, 2, {0, 128, 64, 255});
  TBitmap dst(4, 4);
  ResampleBilinear(src, dst);
  // Step 8192: column 3 of the top row weighs source columns 0 and 1 by 8192 and 24576.
  EXPECT_EQ(Channel(dst, 0)[3], (0 * 8192 + 128 * 24576) >> 15);
  EXPECT_EQ(PixelAt(dst, 0, 0), PixelAt(src, 0, 0));
  EXPECT_TRUE(SamePixels(dst, PlainResample(src, 4, 4)));
}

// The vector forms again at every vector level (tests/dialog/CMakeLists.txt).
class ResampleForms : public testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so a machine lacking the needed
  // vector level reports a skip with its reason.
  void SetUp() override {
    if (const auto why = MissingSimdLevel()) GTEST_SKIP() << *why;
  }
};

TEST_F(ResampleForms, MatchThePlainReferenceOnAwkwardSizes) {
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {{2, 2, 2, 2},      {3, 7, 5, 3},    {17, 9, 4, 2},  {5, 5, 9, 13},
               {101, 37, 40, 15}, {64, 3, 31, 30}, {2, 50, 2, 25}, {33, 33, 33, 33}};
  for (const auto& c : cases) {
    // The seed is computed from the source size, so a failing case can be reproduced by itself.
    const TBitmap src = MakeSynthetic(c.sw, c.sh, static_cast<uint32_t>(c.sw * 31 + c.sh));
    TBitmap dst(c.dw, c.dh);
    ResampleBilinear(src, dst);
    EXPECT_TRUE(SamePixels(dst, PlainResample(src, c.dw, c.dh)))
        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

// The resample's vector form (weights split so that each fits 16 signed bits) against the four
// unsigned products, on pictures of 0 and 255 beside random levels, so that every sum reaches
// its extremes; widths where the last columns take the scalar way.
TEST_F(ResampleForms, MatchThePlainFormAtTheExtremes) {
  // The fixed seed makes every run use the same pictures. The generator carries on from one size
  // to the next, so reordering or adding sizes changes the pictures that follow.
  std::mt19937 rng(555);
  const std::array<int, 4> sizes[] = {
      {97, 61, 40, 23}, {640, 3, 333, 2}, {9, 9, 50, 50}, {2, 2, 7, 3}, {1001, 20, 1000, 20}};
  for (const auto& [sw, sh, dw, dh] : sizes) {
    TBitmap source(sw, sh, pf24bit);
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < 3 * sw; ++x) {
        // About a quarter of the bytes are forced to 0 and a quarter to 255; the rest are random
        // levels.
        const unsigned pick = rng() % 4;
        source.ScanLine(y)[x] = static_cast<uint8_t>(pick == 0 ? 0 : (pick == 1 ? 255 : rng() % 256));
      }
    TBitmap dest(dw, dh, pf24bit);
    ResampleBilinear(source, dest);
    EXPECT_TRUE(SamePixels(dest, PlainResample(source, dw, dh))) << sw << "x" << sh << " -> " << dw << "x" << dh;
  }
}

TEST(ResampleBilinear, ThousandByFiveHundredIntoFourHundredByTwoHundredEndsAtRow497) {
  TBitmap src(1000, 500);
  // Row numbers go past 255, so each is split over two channels: row 497 is stored as 241 and 1.
  for (int y = 0; y < 500; ++y)
    for (int x = 0; x < 1000; ++x)
      src.ScanLine(y)[x * 3] = static_cast<uint8_t>(y & 0xFF),
                          src.ScanLine(y)[x * 3 + 1] = static_cast<uint8_t>(y >> 8);
  TBitmap dst(400, 200);
  ResampleBilinear(src, dst);
  // 999 * 32768 / 400 truncates to 81838, and 199 * 81838 = 16285762 lies just 66 units past the
  // start of source row 497.
  const unsigned step = (999u * 32768u) / 400u;
  EXPECT_EQ((199u * step) >> 15, 497u);
  EXPECT_TRUE(SamePixels(dst, PlainResample(src, 400, 200)));
}

TEST(ResampleBilinear, UniformStaysUniformAndTinyDestBecomesSameSize) {
  // The four weights of a pixel add up to exactly 32768, so a flat colour must survive the final
  // shift without losing a level.
  const TBitmap src = MakeUniform(7, 5, {10, 200, 30});
  TBitmap dst(23, 11);
  ResampleBilinear(src, dst);
  EXPECT_TRUE(SamePixels(dst, MakeUniform(23, 11, {10, 200, 30})));
  // If either destination side is below 2, the destination takes the source's size, here 6x4; 5x1
  // shows that one short side is enough.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{0, 0}, std::pair{5, 1}}) {
    const TBitmap s = MakeSynthetic(6, 4, 3);
    TBitmap d(w, h);
    ResampleBilinear(s, d);
    EXPECT_EQ(d.Width(), 6);
    EXPECT_EQ(d.Height(), 4);
    EXPECT_TRUE(SamePixels(d, PlainResample(s, 6, 4)));
  }
}

TEST(ResampleBilinear, RefusesSourcesItCannotReadSafely) {
  TBitmap d(4, 4);
  for (auto [w, h] : {std::pair{1, 5}, std::pair{5, 1}, std::pair{0, 0}})
    EXPECT_TRUE(RaisesUnchanged(
        d, [&](TBitmap& ADest) { ResampleBilinear(TBitmap(w, h), ADest); }, "Scan line index out of range"))
        << w << "x" << h;
}

// The resample as it was written with 32-bit positions (sources up to 65536 pixels wide):
// unsigned 32-bit step and positions, the row position wrapping at 2^32.
static TBitmap Resample32(const TBitmap& s, int dw, int dh) {
  TBitmap d(dw, dh);
  // The product is formed in int: 65535 * 32768 = 2147450880 just fits, and one more source column
  // would overflow. The width must be at least 2, since every pixel also reads the column to its
  // right, and dw must not be 0.
  const uint32_t step = static_cast<uint32_t>(((s.Width() - 1) * 32768) / dw);
  const uint32_t lastRow = static_cast<uint32_t>(s.Height() - 1);
  uint32_t Y = 0;
  for (int y = 0; y < dh; ++y, Y += step) {
    uint32_t sy = Y >> 15;
    // Rows use the step taken from the widths, so they can run past the bottom of the source. They
    // then stay on the last row, which line by line is blended with itself.
    if (sy > lastRow) sy = lastRow;
    const uint8_t* upper = s.ScanLine(static_cast<int>(sy));
    const uint8_t* lower = s.ScanLine(static_cast<int>(sy < lastRow ? sy + 1 : sy));
    const uint32_t fy = Y & 32767, iy = 32768 - fy;
    uint8_t* out = d.ScanLine(y);
    uint32_t X = 0;
    for (int x = 0; x < dw; ++x, X += step) {
      // Columns need no clamp: the step is rounded down, so the last position stays below (width -
      // 1) * 32768 and sx + 1 is still a valid column.
      const uint32_t sx = X >> 15, fx = X & 32767;
      // Taking tl and bl as remainders makes the weights sum to iy + fy = 32768 whatever the
      // truncation in tr and br.
      const uint32_t tr = (fx * iy) >> 15, tl = iy - tr, br = (fx * fy) >> 15, bl = fy - br;
      for (int c = 0; c < 3; ++c)
        out[x * 3 + c] = static_cast<uint8_t>((upper[sx * 3 + c] * tl + upper[sx * 3 + 3 + c] * tr +
                                               lower[sx * 3 + c] * bl + lower[sx * 3 + 3 + c] * br) >>
                                              15);
    }
  }
  return d;
}

TEST(ResampleBilinear, SidesUpTo65536GiveThePixelsOfThe32BitPositions) {
  // None of these cases brings a row position to 2^32, so the wrap in Resample32 plays no part and
  // the two results must agree exactly.
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {{65536, 2, 415, 2},   {65536, 3, 2, 3},    {65535, 5, 65535, 5},  {40000, 3, 65536, 3},
               {3, 65536, 3, 65536}, {2, 65536, 2, 4096}, {1000, 500, 415, 207}, {7, 65536, 415, 512}};
  for (const auto& c : cases) {
    const TBitmap src = MakeSynthetic(c.sw, c.sh, static_cast<uint32_t>(c.sw + c.sh));
    TBitmap dst(c.dw, c.dh);
    ResampleBilinear(src, dst);
    EXPECT_TRUE(SamePixels(dst, Resample32(src, c.dw, c.dh))) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

TEST(ResampleBilinear, SidesAbove65536AreExact) {
  // Width 65537 is the first where (width - 1) * 32768 reaches 2^31, one more than a 32-bit int
  // holds.
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {{70000, 600, 415, 3}, {65537, 2, 415, 2}, {70001, 3, 70001, 3}, {3, 70000, 3, 70000}, {100000, 4, 3, 2}};
  for (const auto& c : cases) {
    const TBitmap src = MakeSynthetic(c.sw, c.sh, static_cast<uint32_t>(c.sw + c.sh));
    TBitmap dst(c.dw, c.dh);
    ResampleBilinear(src, dst);
    EXPECT_TRUE(SamePixels(dst, PlainResample(src, c.dw, c.dh)))
        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

TEST(ResampleBilinear, RowsPastTheLastSourceRowRepeatItInsteadOfWrapping) {
  // Step 4 source rows: row 32768 is at 2^32, where 32-bit positions started again at row 0.
  const TBitmap src = MakeSynthetic(9, 40000, 4);
  TBitmap dst(2, 40000);
  ResampleBilinear(src, dst);
  EXPECT_TRUE(SamePixels(dst, PlainResample(src, 2, 40000)));
  EXPECT_EQ(PixelAt(dst, 0, 32768), PixelAt(src, 0, 39999));
  // Confirms that the case really tells the two apart: the 32-bit version is back at source row 0
  // here.
  EXPECT_NE(PixelAt(Resample32(src, 2, 40000), 0, 32768), PixelAt(dst, 0, 32768));
}

TEST(PreviewPipeline, RescaleRefusesBelowTwoByTwoAndPreviewIsANearCopy) {
  TBitmap picture = MakeSynthetic(100, 50, 9);
  picture.SetPixelFormat(pf32bit);
  TBitmap img = MakeUniform(3, 3, {1, 2, 3});
  // A width limit of 1 would give 1x0, so the call returns false. The 3x3 bitmap and the 32-bit
  // format checked next show that it refuses before touching either argument.
  EXPECT_FALSE(RescaleToFit(picture, 1, 300, img));
  EXPECT_EQ(img.Width(), 3);
  EXPECT_EQ(picture.PixelFormat(), pf32bit);
  ASSERT_TRUE(RescaleToFit(picture, 40, 300, img));
  // Success converts the caller's picture itself to 24 bits, not a copy of it.
  EXPECT_EQ(picture.PixelFormat(), pf24bit);
  EXPECT_EQ(img.Width(), 40);
  EXPECT_EQ(img.Height(), 20);
  const TBitmap preview = MakePreviewCopy(img, 40, 300);
  // The size stays 40x20, yet the pixels are interpolated again: the step is 39 * 32768 / 40 =
  // 31948, slightly under one source pixel, so this is not an exact copy.
  EXPECT_TRUE(SamePixels(preview, PlainResample(img, 40, 20)));
  EXPECT_TRUE(MakePreviewCopy(TBitmap(1, 5), 40, 40).Empty());
}

TEST(PreviewPipeline, APictureWiderThan65536Previews) {
  TBitmap picture = MakeSynthetic(70000, 600, 2);
  TBitmap img = MakeUniform(3, 3, {1, 2, 3});
  ASSERT_TRUE(RescaleToFit(picture, 415, 512, img));
  // The height is 600 * 415 / 70000, truncated from 3.56 to 3, which is still enough to be
  // accepted.
  EXPECT_TRUE(SamePixels(img, PlainResample(picture, 415, 3)));
  const TBitmap preview = MakePreviewCopy(img, 415, 512);
  EXPECT_TRUE(SamePixels(preview, PlainResample(img, 415, 3)));
}
