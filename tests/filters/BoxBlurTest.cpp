/*
 * Checks the box blur in three ways: against levels worked out by hand, at the inputs where it
 * must do nothing or raise, and pixel for pixel against a plain reference implementation. The
 * worked cases run through one parameterized test that reads every channel back. The other tests
 * build their own bitmaps and compare whole pictures. The expected values include the blur's
 * fixed-point rounding, so a change to its scaling or rounding shows up here even where the
 * picture looks the same.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include <lumaret/filters/Filters.h>

#include "tests/support/BitmapFixtures.h"
#include "tests/support/PlainFilters.h"

using namespace lumaret;
using namespace lumaret::test;

namespace {

// Grey pictures with their blurred levels, row by row.
struct GrayCase {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  int width, height;
  std::vector<int> levels;
  // A radius r averages 2r - 1 pixels, so 2 spans three and 5 spans nine; 0 leaves that direction
  // out.
  int horizontal, vertical, iterations;
  std::vector<int> expected;
};

class BoxBlurGray : public testing::TestWithParam<GrayCase> {};

TEST_P(BoxBlurGray, GivesTheLevels) {
  const GrayCase& c = GetParam();
  TBitmap b = MakeGray(c.width, c.height, c.levels);
  BoxBlur(b, c.horizontal, c.vertical, c.iterations);
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(Channel(b, ch), c.expected) << "channel " << ch;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Worked, BoxBlurGray,
    testing::Values(
        // First window 10 + 10 + 20 = 40, times Round(65536 / 3) = 21845, >> 16 = 13.
        GrayCase{"RowRadius2", 5, 2, {10, 20, 30, 40, 50,
                                      10, 20, 30, 40, 50}, 2, 0, 1, {13, 19, 29, 39, 46,
                                                                     13, 19, 29, 39, 46}},
        GrayCase{"ColumnRadius2", 1, 5, {10, 20, 30, 40, 50}, 0, 2, 1, {13, 19, 29, 39, 46}},
        GrayCase{"RowTwoIterations", 5, 2, {10, 20, 30, 40, 50,
                                            10, 20, 30, 40, 50}, 2, 0, 2, {14, 20, 28, 37, 43,
                                                                           14, 20, 28, 37, 43}},
        // One column: the window holds the pixel three times, 3 * 21845 = 65535 loses a level.
        GrayCase{"WidthOneLosesALevel", 1, 3, {100, 1, 0}, 2, 0, 1, {99, 0, 0}},
        GrayCase{"WidthOneThreeIterations", 1, 2, {255, 7}, 2, 0, 3, {252, 4}},
        // Radius 5: Round(65536 / 9) rounds up, 9 * 7282 = 65538 keeps a uniform level.
        GrayCase{"RadiusFiveKeepsUniform", 3, 2, {77, 77, 77,
                                                  77, 77, 77}, 5, 5, 4, {77, 77, 77,
                                                                         77, 77, 77}},
        // Only the columns: each row stays uniform across, levels mix down the column.
        GrayCase{"OnlyColumns", 2, 3, {0, 0,
                                       90, 90,
                                       0, 0}, 0, 2, 1, {29, 29,
                                                        29, 29,
                                                        29, 29}}),
    [](const testing::TestParamInfo<GrayCase>& i) { return std::string(i.param.name); });
// clang-format on

TEST(BoxBlur, WhiteRadiusTenThreeIterationsLosesSixLevels) {
  // The window is 19 pixels and Round(65536 / 19) = 3449, so a uniform level is scaled by 65531 /
  // 65536 and drops by one in each pass. Three iterations in two directions make six passes: 255 -
  // 6 = 249.
  TBitmap b = MakeUniform(23, 17, {255, 255, 255});
  BoxBlur(b, 10, 10, 3);
  EXPECT_TRUE(SamePixels(b, MakeUniform(23, 17, {249, 249, 249})));
}

TEST(BoxBlur, RadiusOneAndNoIterationsLeaveThePicture) {
  const TBitmap original = MakeSynthetic(19, 11, 3);
  // Radius 1 is a window of the pixel alone, with factor 65536, hence exact; zero and negative
  // iteration counts run no pass.
  for (const auto& [h, v, it] : std::vector<std::array<int, 3>>{{1, 1, 5}, {1, 0, 1}, {4, 4, 0}, {4, 4, -2}}) {
    TBitmap b = original;
    BoxBlur(b, h, v, it);
    EXPECT_TRUE(SamePixels(b, original)) << h << "," << v << "," << it;
  }
}

// One row raises as soon as either radius is 2 or more (next test), so the check for zero radii
// has to come before that failure.
TEST(BoxBlur, ZeroRadiiReturnAtOnceEvenOnOneRow) {
  TBitmap b = MakeGray(3, 1, {1, 2, 3});
  EXPECT_NO_THROW(BoxBlur(b, 0, 0, 3));
  EXPECT_EQ(Channel(b, 0), (std::vector<int>{1, 2, 3}));
}

TEST(BoxBlur, OneRowBitmapRaisesUnchanged) {
  for (const auto& [h, v] : std::vector<std::array<int, 2>>{{2, 0}, {0, 2}, {3, 3}})
    EXPECT_TRUE(RaisesUnchanged(
        MakeGray(3, 1, {10, 200, 30}), [&](TBitmap& b) { BoxBlur(b, h, v, 1); }, "Scan line index out of range"))
        << "radii " << h << "," << v;
}

// Beyond radius 276 a white window would come out 256; the result is held at 255 instead of
// wrapping to 0.
TEST(BoxBlur, LargeRadiusDoesNotWrap) {
  TBitmap b = MakeUniform(2, 2, {255, 255, 255});
  // The window is 553 pixels and Round(65536 / 553) = 119; 553 * 255 * 119 = 16780785, which >> 16
  // gives 256.
  BoxBlur(b, 277, 0, 1);
  EXPECT_TRUE(SamePixels(b, MakeUniform(2, 2, {255, 255, 255})));
}

TEST(BoxBlur, MatchesPlainReferenceOnAwkwardSizes) {
  // Widths around multiples of 16 as well: the column pass works on neighbouring columns together.
  const std::vector<std::array<int, 2>> sizes = {{1, 2},   {1, 9},  {9, 2},  {2, 2},  {3, 3}, {7, 5},
                                                 {13, 11}, {16, 3}, {17, 2}, {33, 4}, {50, 7}};
  // Radius 40 spans 79 pixels, more than any width or height above, so these windows run past both
  // edges at once.
  const std::vector<std::array<int, 3>> settings = {{1, 2, 1}, {2, 0, 1},   {0, 3, 2},  {2, 2, 3},
                                                    {5, 4, 1}, {10, 10, 3}, {12, 1, 2}, {40, 40, 1}};
  for (const auto& [w, h] : sizes) {
    // The seed depends only on the size, so a failure can be reproduced.
    const TBitmap original = MakeSynthetic(w, h, static_cast<uint32_t>(w * 31 + h));
    for (const auto& [hor, ver, it] : settings) {
      TBitmap b = original, plain = original;
      BoxBlur(b, hor, ver, it);
      PlainBoxBlur(plain, hor, ver, it);
      ASSERT_TRUE(SamePixels(b, plain)) << w << "x" << h << " radii " << hor << "," << ver << " iterations " << it;
    }
  }
}

}  // namespace
