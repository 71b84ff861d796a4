#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include <lumaret/filters/Filters.h>
#include <lumaret/platform/Random.h>

#include "tests/support/BitmapFixtures.h"
#include "tests/support/PlainFilters.h"

using namespace lumaret;
using namespace lumaret::test;

namespace {

constexpr const char* ScanLineError = "Scan line index out of range";

// Levels 0..14 numbering the pixels of a 5 x 3 picture.
const std::vector<int> Numbered5x3 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

// ------------------------------------------------------------------------------ Mosaic

TEST(Mosaic, Blocks) {
  struct Case {
    const char* name;
    int size;
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"SizeZero", 0, Numbered5x3},
      {"SizeOne", 1, Numbered5x3},
      {"Negative", -4, Numbered5x3},
      // (3, 1) takes (2, 0); the column x = 4 and the row y = 2 are blocks of their own.
      {"SizeTwo", 2, {0, 0, 2, 2, 4, 0, 0, 2, 2, 4, 10, 10, 12, 12, 14}},
      {"SizeThree", 3, {0, 0, 0, 3, 3, 0, 0, 0, 3, 3, 0, 0, 0, 3, 3}},
      {"LargerThanPicture", 9, std::vector<int>(15, 0)},
      {"HugeSize", 2147483647, std::vector<int>(15, 0)},
  };
  for (const Case& c : cases) {
    TBitmap b = MakeGray(5, 3, Numbered5x3);
    Mosaic(b, c.size);
    EXPECT_EQ(Channel(b, 2), c.expected) << c.name;
  }
}

TEST(Mosaic, OneRowWorksAndNoRowsRaise) {
  TBitmap row = MakeGray(5, 1, {7, 8, 9, 10, 11});
  Mosaic(row, 2);
  EXPECT_EQ(Channel(row, 0), (std::vector<int>{7, 7, 9, 9, 11}));

  EXPECT_TRUE(RaisesUnchanged(
      TBitmap(5, 0), [](TBitmap& b) { Mosaic(b, 2); }, ScanLineError));
  TBitmap noColumns(0, 4);
  EXPECT_NO_THROW(Mosaic(noColumns, 2));
}

// --------------------------------------------------------------------------- SplitBlur

struct SplitCase {
  const char* name;
  int width, height;
  std::vector<int> levels;
  int distance;
  std::vector<int> expected;
};

TEST(SplitBlur, InPlaceRasterOrder) {
  // clang-format off
  const std::vector<SplitCase> cases = {
      // (1, 0) samples the already replaced (0, 0) = 50; (0, 1) samples 50 and 12 above it.
      {"TopLeft", 4, 4, {200, 0, 0, 0,
                         0,   0, 0, 0,
                         0,   0, 0, 0,
                         0,   0, 0, 0}, 1, {50, 12, 3, 3,
                                            15, 13, 3, 3,
                                            7,  4,  4, 4,
                                            9,  7,  6, 6}},
      // Row 3 samples rows 2 and 1; column 3 samples columns 2 and 1.
      {"BottomRight", 4, 4, {0, 0, 0, 0,
                             0, 0, 0, 0,
                             0, 0, 0, 0,
                             0, 0, 0, 200}, 1, {0, 0,  0,  0,
                                                0, 0,  0,  0,
                                                0, 0,  50, 0,
                                                0, 12, 0,  12}},
  };
  // clang-format on
  for (const SplitCase& c : cases) {
    TBitmap b = MakeGray(c.width, c.height, c.levels);
    SplitBlur(b, c.distance);
    EXPECT_EQ(Channel(b, 0), c.expected) << c.name;
  }
}

// d >= W and d >= H: for (0, 0) the far samples would be column W and row H; the last column
// and row are taken, so the pixel becomes the mean of the four corners.
TEST(SplitBlur, FarFallbackAtRowAndColumnZeroTakesTheLast) {
  TBitmap b = MakeGray(3, 3, {40, 0, 80, 0, 0, 0, 120, 0, 160});
  SplitBlur(b, 5);
  EXPECT_EQ(PixelAt(b, 0, 0).G, 100);
}

TEST(SplitBlur, ZeroOrNegativeDistanceLeavesAnyBitmap) {
  for (const int d : {0, -1, -100}) {
    TBitmap b = MakeSynthetic(7, 5, 2);
    const TBitmap original = b;
    SplitBlur(b, d);
    EXPECT_TRUE(SamePixels(b, original)) << d;
    TBitmap row = MakeGray(3, 1, {1, 2, 3});
    EXPECT_NO_THROW(SplitBlur(row, d));
  }
}

TEST(SplitBlur, UniformStaysForDistancesInside) {
  for (const int d : {1, 3, 6}) {
    TBitmap b = MakeUniform(9, 7, {10, 120, 250});
    SplitBlur(b, d);
    EXPECT_TRUE(SamePixels(b, MakeUniform(9, 7, {10, 120, 250}))) << d;
  }
}

TEST(SplitBlur, LargeDistancesStayInsideAndOneRowRaises) {
  for (const auto& [w, h] : std::vector<std::array<int, 2>>{{2, 2}, {1, 5}, {6, 2}, {4, 9}})
    for (const int d : {1, 3, 100, 2147483647}) {
      TBitmap b = MakeSynthetic(w, h, 5);
      EXPECT_NO_THROW(SplitBlur(b, d)) << w << "x" << h << " d " << d;  // ASan checks the reads
    }
  EXPECT_TRUE(RaisesUnchanged(
      MakeGray(3, 1, {1, 2, 3}), [](TBitmap& b) { SplitBlur(b, 1); }, ScanLineError));
}

// ------------------------------------------------------------------------------- Spray

// Each pixel names its own position: B = x, G = y, R = 255.
TBitmap PositionPicture(int AW, int AH) {
  std::vector<TRGB24> px;
  for (int y = 0; y < AH; ++y)
    for (int x = 0; x < AW; ++x) px.push_back({uint8_t(x), uint8_t(y), 255});
  return MakeBitmap(AW, AH, px);
}

// The generator's state after the call, seen through its next draw.
int32_t NextDraw() { return Random(1 << 30); }
int32_t DrawAfterSteps(uint64_t ASeed, long ASteps) {
  TRandom g(ASeed);
  for (long i = 0; i < ASteps; ++i) g.Next();
  return g.Draw(1 << 30);
}

TEST(Spray, AmountZeroOrOneLeavesThePictureButDrawsThreePerPixel) {
  for (const int amount : {0, 1, -3}) {
    TBitmap b = MakeSynthetic(6, 4, 8);
    const TBitmap original = b;
    RandSeed(77);
    Spray(b, amount);
    EXPECT_TRUE(SamePixels(b, original)) << amount;
    EXPECT_EQ(NextDraw(), DrawAfterSteps(77, 3 * 6 * 4)) << amount;
  }
}

TEST(Spray, AmountTwoCopiesOnlyFromRightOrBelow) {
  TBitmap b = PositionPicture(24, 20);
  RandSeed(12345);
  Spray(b, 2);
  std::set<std::array<int, 2>> offsets;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 24; ++x) {
      const TRGB24 p = PixelAt(b, x, y);
      const int dx = p.B - x, dy = p.G - y;
      ASSERT_TRUE(dx >= 0 && dx <= 1 && dy >= 0 && dy <= 1) << "(" << x << "," << y << ") from " << p;
      offsets.insert({dx, dy});
    }
  EXPECT_EQ(offsets.size(), 4u);  // every one of the four sources occurs
}

// The walk from the rule (PlainSpray): columns outer, rows inner, draws r, then the column
// offset, then the row offset, copying from the current contents only when the source lies
// inside; the generator left where the walk leaves it.
TEST(Spray, FollowsColumnWalkAndDrawOrder) {
  const TBitmap original = PositionPicture(9, 7);
  for (const int amount : {3, 50}) {
    TBitmap b = original, plain = original;
    RandSeed(99);
    Spray(b, amount);
    EXPECT_EQ(NextDraw(), PlainSpray(plain, amount, 99)) << amount;
    EXPECT_TRUE(SamePixels(b, plain)) << amount;
    for (const TRGB24& p : Pixels(b)) EXPECT_EQ(p.R, 255);  // nothing from outside
  }
}

TEST(Spray, OneRowRaisesUnchanged) {
  EXPECT_TRUE(RaisesUnchanged(
      MakeGray(4, 1, {1, 2, 3, 4}), [](TBitmap& b) { Spray(b, 10); }, ScanLineError));
}

// -------------------------------------------------------------------------------- Roll

// The worked net shifts, each the plain roll of its reduced shift.
TEST(Roll, Shifts) {
  struct Case {
    const char* name;
    int a, b;
    int netA, netB;
  };
  const std::vector<Case> cases = {
      {"None", 0, 0, 0, 0},
      {"Negative", -1, -7, 0, 0},
      {"RightOne", 1, 0, 1, 0},
      {"WidthPlusOne", 6, 0, 1, 0},
      {"Width", 5, 0, 0, 0},
      {"TwiceWidthPlusTwo", 12, 0, 2, 0},
      {"DownOne", 0, 1, 0, 1},
      {"HeightPlusOne", 0, 4, 0, 1},
      {"Height", 0, 3, 0, 0},
      {"Both", 2, 1, 2, 1},
      {"NegativeAndDown", -3, 2, 0, 2},
  };
  const TBitmap numbered = MakeGray(5, 3, Numbered5x3);
  for (const Case& c : cases) {
    TBitmap b = numbered, plain = numbered;
    Roll(b, c.a, c.b);
    PlainRoll(plain, c.netA, c.netB);
    EXPECT_TRUE(SamePixels(b, plain)) << c.name;
  }
  TBitmap row = MakeGray(4, 1, {0, 1, 2, 3});
  Roll(row, 1, 0);
  EXPECT_EQ(Channel(row, 0), (std::vector<int>{3, 0, 1, 2}));
}

TEST(Roll, OneRowOneColumnAndSinglePixel) {
  TBitmap row = MakeGray(4, 1, {0, 1, 2, 3});
  Roll(row, 2, 5);
  EXPECT_EQ(Channel(row, 0), (std::vector<int>{2, 3, 0, 1}));
  TBitmap column = MakeGray(1, 4, {0, 1, 2, 3});
  Roll(column, 5, 3);
  EXPECT_EQ(Channel(column, 0), (std::vector<int>{1, 2, 3, 0}));
  for (const auto& [a, b] : std::vector<std::array<int, 2>>{{1, 1}, {2, 0}, {0, 3}, {100, 100}}) {
    TBitmap one = MakeGray(1, 1, {42});
    Roll(one, a, b);
    EXPECT_EQ(Channel(one, 0), (std::vector<int>{42}));
  }
}

TEST(Roll, InverseRollRestores) {
  const TBitmap original = MakeSynthetic(13, 8, 4);
  for (const auto& [a, b] : std::vector<std::array<int, 2>>{{1, 1}, {12, 7}, {5, 3}, {6, 4}}) {
    TBitmap p = original;
    Roll(p, a, b);
    EXPECT_FALSE(SamePixels(p, original));
    Roll(p, 13 - a, 8 - b);
    EXPECT_TRUE(SamePixels(p, original)) << a << "," << b;
  }
}

TEST(Roll, EmptyBitmapsTakeAnyShift) {
  for (const auto& [w, h] : std::vector<std::array<int, 2>>{{0, 0}, {0, 3}, {3, 0}}) {
    TBitmap b(w, h);
    EXPECT_NO_THROW(Roll(b, 4, 4));
    EXPECT_EQ(b.Width(), w);
    EXPECT_EQ(b.Height(), h);
  }
}

}  // namespace
