#include <gtest/gtest.h>

#include <tuple>

#include <lumaret/platform/Bitmap.h>
#include <lumaret/platform/Errors.h>

#include "tests/support/BitmapFixtures.h"

using namespace lumaret;
using namespace lumaret::test;

TEST(Bitmap, RowsArePaddedToFourBytes) {
  for (int w : {1, 2, 3, 4, 5, 7}) {
    TBitmap b(w, 2);
    EXPECT_EQ(b.BytesPerRow() % 4, 0);
    EXPECT_GE(b.BytesPerRow(), w * 3);
    EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), b.BytesPerRow());
  }
}

TEST(Bitmap, RowOutsideTheBitmapRaisesScanLineError) {
  TBitmap b(3, 1);
  EXPECT_NO_THROW(b.ScanLine(0));
  for (int y : {-1, 1, 100}) {
    try {
      b.ScanLine(y);
      FAIL() << y;
    } catch (const EPlatformError& e) {
      EXPECT_STREQ(e.what(), "Scan line index out of range");
    }
  }
  EXPECT_THROW(StepRows(b), EPlatformError);  // one row: no row distance
  TBitmap empty;
  EXPECT_THROW(empty.ScanLine(0), EPlatformError);
}

TEST(Bitmap, AssignCopiesIndependently) {
  TBitmap a = MakeGray(3, 2, {1, 2, 3, 4, 5, 6});
  TBitmap b;
  b.Assign(a);
  a.ScanLine(0)[0] = 99;
  EXPECT_EQ(Channel(b, 0), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(b.PixelFormat(), pf24bit);
}

// A copy into a bitmap of as many bytes reuses its buffer (a large picture is not held twice
// while it is copied), whatever the shapes; any other copy gets a buffer of its own size.
TEST(Bitmap, AssignReusesABufferOfTheSameSize) {
  const TBitmap source = MakeGray(4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});  // 12 bytes a row
  for (const auto& [width, height, format] :
       {std::tuple{4, 3, pf24bit}, std::tuple{3, 3, pf32bit}, std::tuple{5, 3, pf24bit}, std::tuple{0, 0, pf24bit}}) {
    TBitmap target(width, height, format);
    const uint8_t* before = target.Bits();
    const bool sameBytes = target.BytesPerRow() * target.Height() == source.BytesPerRow() * source.Height();
    target.Assign(source);
    EXPECT_EQ(target.Bits() == before, sameBytes) << width << " x " << height;
    EXPECT_EQ(target.PixelFormat(), pf24bit);
    EXPECT_EQ(target.BytesPerRow(), 12);
    EXPECT_EQ(Channel(target, 1), Channel(source, 1));
  }
}

TEST(Bitmap, PixelFormatConvertsInPlace) {
  TBitmap a = MakeBitmap(2, 2, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}});
  a.SetPixelFormat(pf32bit);
  EXPECT_EQ(a.BytesPerRow(), 8);
  EXPECT_EQ(a.ScanLine(1)[7], 255);
  a.SetPixelFormat(pf24bit);
  EXPECT_EQ(Pixels(a), Pixels(MakeBitmap(2, 2, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}})));
}

TEST(Bitmap, ResizeKeepsTheOverlapAndBlackensTheRest) {
  TBitmap a = MakeGray(2, 2, {10, 20, 30, 40});
  a.SetSize(3, 1);
  EXPECT_EQ(Channel(a, 1), (std::vector<int>{10, 20, 0}));
  a.SetSize(-5, 4);
  EXPECT_EQ(a.Width(), 0);
  EXPECT_TRUE(a.Empty());
}

TEST(Canvas, ClearPenRectangleLeavesOutRightColumnAndBottomRow) {
  TBitmap b = MakeGray(3, 3, std::vector<int>(9, 0));
  b.Canvas().Pen.Style = psClear;
  b.Canvas().Brush.Color = clWhite;
  b.Canvas().Rectangle(0, 0, 3, 3);
  EXPECT_EQ(Channel(b, 0), (std::vector<int>{255, 255, 0, 255, 255, 0, 0, 0, 0}));
  b.Canvas().Rectangle(0, 0, 4, 4);  // one pixel more covers the whole bitmap
  EXPECT_EQ(Channel(b, 0), std::vector<int>(9, 255));
}

TEST(Canvas, SystemColourResolvesThroughColorToRGB) {
  EXPECT_EQ(ColorToRGB(clWindow), clWhite);
  EXPECT_EQ(ColorToRGB(0x12345678), 0x345678u);
  TBitmap b(1, 1);
  b.Canvas().Brush.Color = clWindow;
  b.Canvas().FillRect({0, 0, 1, 1});
  EXPECT_EQ(PixelAt(b, 0, 0), (TRGB24{255, 255, 255}));
}

TEST(Canvas, CopyRectIsPixelForPixelAndClipped) {
  TBitmap src = MakeGray(4, 1, {1, 2, 3, 4});
  TBitmap dst = MakeGray(4, 1, {0, 0, 0, 0});
  dst.Canvas().CopyRect({1, 0, 4, 1}, src.Canvas(), {0, 0, 3, 1});
  EXPECT_EQ(Channel(dst, 0), (std::vector<int>{0, 1, 2, 3}));
  dst.Canvas().CopyRect({-2, 0, 2, 1}, src.Canvas(), {0, 0, 4, 1});
  EXPECT_EQ(Channel(dst, 0), (std::vector<int>{3, 4, 2, 3}));
  src.Canvas().CopyRect({1, 0, 4, 1}, src.Canvas(), {0, 0, 3, 1});  // overlapping, same bitmap
  EXPECT_EQ(Channel(src, 0), (std::vector<int>{1, 1, 2, 3}));
}
