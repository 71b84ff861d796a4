/*
 * Tests DrawShadeGradient, which fills a bitmap with a background colour and blends a shade into
 * it, weakest at the left and right edges and strongest in the middle. Row strength falls from
 * 255, starting at the top or the bottom row, and is scaled over the columns into d; a channel
 * becomes shade + ((background - shade) * d >> 8). Small cases check whole pictures, and the other
 * tests cover symmetry, kept pixels, canvas state and bitmaps with too few rows.
 */
#include <gtest/gtest.h>

#include <vector>

#include <lumaret/filters/Filters.h>
#include <lumaret/platform/Errors.h>

#include "tests/support/BitmapFixtures.h"

using namespace lumaret;
using namespace lumaret::test;

namespace {

struct ShadeCase {
  // Becomes part of the test name, so it may hold letters, digits and underscores but no spaces.
  const char* name;
  int width, height;
  TColor background, shade;
  bool topFirst;
  std::vector<int> expected;  // grey levels row by row
};

class ShadeGradientFilled : public testing::TestWithParam<ShadeCase> {};

TEST_P(ShadeGradientFilled, GivesTheRows) {
  const ShadeCase& c = GetParam();
  // These levels must vanish under the background fill; one left over would also make the three
  // channels differ.
  TBitmap b = MakeUniform(c.width, c.height, {1, 2, 3});
  DrawShadeGradient(b, c.background, c.shade, c.topFirst, false);
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(Channel(b, ch), c.expected) << "channel " << ch;
}

// Pixel (2, 0) of BottomFirstWidth5 has strength 128: d = 255 - MulDiv(128, 2, 3) = 170, and 255 *
// 170 >> 8 = 169. At the edges d is 255, which turns white into 254, so even a column without
// shade loses one level.
INSTANTIATE_TEST_SUITE_P(
    Worked, ShadeGradientFilled,
    testing::Values(
        // Row strengths 128 and 255; the odd width's middle column is blended once.
        ShadeCase{
            "BottomFirstWidth5", 5, 2, clWhite, clBlack, false, {254, 211, 169, 211, 254, 254, 169, 84, 169, 254}},
        // Row strengths 255 and 127.
        ShadeCase{"TopFirstWidth5", 5, 2, clWhite, clBlack, true, {254, 169, 84, 169, 254, 254, 212, 169, 212, 254}},
        // Row 0, strength 128: 255 + floor(-255 * 191 / 256) = 64 (truncation would give 65).
        ShadeCase{"BlackUnderWhiteWidth4", 4, 2, clBlack, clWhite, false, {0, 64, 64, 0, 0, 128, 128, 0}},
        // Width 1: one column, t = 0, blended once (twice would give 253).
        ShadeCase{"WidthOne", 1, 2, clWhite, clBlack, true, {254, 254}},
        ShadeCase{"WidthTwo", 2, 3, clWhite, clBlack, false, {254, 254, 254, 254, 254, 254}}),
    [](const testing::TestParamInfo<ShadeCase>& i) { return std::string(i.param.name); });

// The main window's strip: background clWindow (white), grey 128, top row strongest.
TEST(DrawShadeGradient, MainWindowStrip) {
  TBitmap b(620, 3);
  DrawShadeGradient(b, clWindow, RGBColor(128, 128, 128), true, false);
  // Row 0 has strength 255: at column 309, d = 255 - MulDiv(255, 309, 310) = 1, and 128 + (127 * 1
  // >> 8) = 128.
  const int middle[3] = {128, 170, 212};
  for (int y = 0; y < 3; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(PixelAt(b, 309, y), (TRGB24{uint8_t(middle[y]), uint8_t(middle[y]), uint8_t(middle[y])}));
    EXPECT_EQ(PixelAt(b, 310, y), PixelAt(b, 309, y));
    EXPECT_EQ(PixelAt(b, 0, y), (TRGB24{254, 254, 254}));
    EXPECT_EQ(PixelAt(b, 619, y), (TRGB24{254, 254, 254}));
    for (int x = 0; x < 620; ++x) ASSERT_EQ(PixelAt(b, x, y), PixelAt(b, 619 - x, y)) << x;
  }
}

TEST(DrawShadeGradient, ChannelsFollowTheShadeColour) {
  // Shade red 0, green 100, blue 200 over white, width 1: each channel 255 -> c + (255 - c) * 255 >> 8.
  TBitmap b(1, 2);
  DrawShadeGradient(b, clWhite, RGBColor(0, 100, 200), true, false);
  EXPECT_EQ(PixelAt(b, 0, 0), (TRGB24{254, 254, 254}));
  TBitmap wide(3, 2);
  // RGBColor takes red first and TRGB24 blue first; the middle pixel works out as B 227, G 176, R
  // 126.
  DrawShadeGradient(wide, clWhite, RGBColor(0, 100, 200), true, false);
  // Middle of row 0: d = 255 - MulDiv(255, 1, 2) = 127.
  EXPECT_EQ(PixelAt(wide, 1, 0),
            (TRGB24{uint8_t(200 + (55 * 127 >> 8)), uint8_t(100 + (155 * 127 >> 8)), uint8_t(0 + (255 * 127 >> 8))}));
}

TEST(DrawShadeGradient, KeepPixelsShadesThemAndStillSetsTheCanvas) {
  TBitmap b = MakeGray(3, 2, {100, 100, 100, 100, 100, 100});
  // Set to another style first, so that psClear below proves the call changed it.
  b.Canvas().Pen.Style = psSolid;
  DrawShadeGradient(b, RGBColor(9, 8, 7), clBlack, true, true);
  // Row 0 strength 255: d 255 and 127; row 1 strength 127: d 255 and 255 - MulDiv(127, 1, 2) = 191.
  EXPECT_EQ(Channel(b, 0), (std::vector<int>{99, 49, 99, 99, 74, 99}));
  EXPECT_EQ(b.Canvas().Pen.Style, psClear);
  EXPECT_EQ(b.Canvas().Brush.Color, RGBColor(9, 8, 7));
}

TEST(DrawShadeGradient, OneRowRaisesAfterTheFill) {
  // Starting from black, a white result shows that the fill ran before the error; shading would
  // have left 254 at the edges.
  TBitmap b = MakeGray(3, 1, {0, 0, 0});
  try {
    DrawShadeGradient(b, clWhite, clBlack, true, false);
    ADD_FAILURE() << "no error";
  } catch (const EPlatformError& e) {
    EXPECT_STREQ(e.what(), "Scan line index out of range");
  }
  EXPECT_EQ(Channel(b, 0), (std::vector<int>{255, 255, 255}));  // filled, not shaded
}

TEST(DrawShadeGradient, EmptyBitmapsDoNothing) {
  for (const auto& [w, h] : std::vector<std::array<int, 2>>{{0, 0}, {0, 3}, {4, 0}}) {
    TBitmap b(w, h);
    EXPECT_NO_THROW(DrawShadeGradient(b, clWhite, clBlack, true, false)) << w << "x" << h;
    EXPECT_EQ(b.Canvas().Pen.Style, psClear);
  }
}

}  // namespace
