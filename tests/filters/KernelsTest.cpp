/*
 * Tests the 3 x 3 convolution, its kernel table and SoftFilter, which combines a box blur with the
 * kernels. Expected pixels come from small pictures worked by hand, from properties such as a
 * uniform level staying put, and from the reference PlainConvolve3x3. Kernels are numbered from 1,
 * while KernelTable is indexed from 0. Source and destination may be the same bitmap; pixels
 * already rewritten are then read again and the numbers differ, so both forms are tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <vector>

#include <lumaret/filters/Filters.h>

#include "tests/support/BitmapFixtures.h"
#include "tests/support/PlainFilters.h"

using namespace lumaret;
using namespace lumaret::test;

namespace {

int WeightSum(const TKernel3x3& AKernel) { return std::accumulate(std::begin(AKernel.W), std::end(AKernel.W), 0); }

TEST(KernelTable, CopyKernelsAndWeightSums) {
  EXPECT_EQ(std::vector<int>(std::begin(KernelTable[0].W), std::end(KernelTable[0].W)),
            std::vector<int>(std::begin(KernelTable[10].W), std::end(KernelTable[10].W)));
  for (int k = 1; k <= KernelCount; ++k) {
    const TKernel3x3& kernel = KernelTable[k - 1];
    // A sum equal to the divisor keeps a uniform level, as level * sum / divisor = level. Sums of
    // 0 and -1 end as black instead. UniformPicture names the same four kernels, so a change to
    // the table has to be followed in both tests.
    const int expected = k == 13 ? -1 : (k == 12 || k == 14 || k == 18 ? 0 : kernel.Divisor);
    EXPECT_EQ(WeightSum(kernel), expected) << "kernel " << k;
    EXPECT_GT(kernel.Divisor, 0) << "kernel " << k;
  }
}

// 4 x 3 grey picture, the only non-zero pixel (1, 1) at 100.
TBitmap SinglePeak() { return MakeGray(4, 3, {0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0}); }

// (1, 1) is rewritten first, 2000 / 32 = 62, and (2, 1) then reads that new value; reading the old
// 100 would give 200 / 32 = 6.
TEST(Convolve3x3, InPlaceReadsRewrittenLeftNeighbour) {
  TBitmap b = SinglePeak();
  Convolve3x3(b, b, 3);
  // (2, 1) reads its left neighbour as 62: (62 * 2) / 32 = 3.
  EXPECT_EQ(Channel(b, 0), (std::vector<int>{0, 0, 0, 0, 0, 62, 3, 0, 0, 0, 0, 0}));
}

TEST(Convolve3x3, SeparateDestReadsTheSource) {
  const TBitmap source = SinglePeak();
  // Level 9 is not a result of convolving this source, so frame pixels left alone can be told from
  // written ones.
  TBitmap dest = MakeUniform(4, 3, {9, 9, 9});
  Convolve3x3(source, dest, 3);
  // Interior 2000 / 32 = 62 and 200 / 32 = 6; the one-pixel frame of Dest is not written.
  EXPECT_EQ(Channel(dest, 1), (std::vector<int>{9, 9, 9, 9, 9, 62, 6, 9, 9, 9, 9, 9}));
  EXPECT_TRUE(SamePixels(source, SinglePeak()));
}

TEST(Convolve3x3, CopyKernelsLeaveAnyPicture) {
  const TBitmap original = MakeSynthetic(11, 7, 6);
  for (const int k : {1, 11}) {
    TBitmap b = original;
    Convolve3x3(b, b, k);
    EXPECT_TRUE(SamePixels(b, original)) << k;
  }
}

// Weights adding up to the divisor keep a uniform level, in place or not; 12, 13, 14 and 18 turn
// the interior black into a separate Dest. In place, 12, 13 and 18 still do (the rewritten zeros
// above and left only lower the sums), while 14 then reads zeros above and is left out.
TEST(Convolve3x3, UniformPicture) {
  const TBitmap uniform = MakeUniform(6, 5, {200, 90, 1});
  for (int k = 1; k <= KernelCount; ++k) {
    const bool darkens = k == 12 || k == 13 || k == 14 || k == 18;
    for (const bool inPlace : {false, true}) {
      if (inPlace && k == 14) continue;
      // Starting from a copy of the uniform picture gives the frame {200, 90, 1} in both modes,
      // although the convolution does not write it.
      TBitmap b = uniform;
      if (inPlace) {
        Convolve3x3(b, b, k);
      } else {
        Convolve3x3(uniform, b, k);
      }
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
          const bool frame = x == 0 || y == 0 || x == 5 || y == 4;
          const TRGB24 expected = darkens && !frame ? TRGB24{0, 0, 0} : TRGB24{200, 90, 1};
          ASSERT_EQ(PixelAt(b, x, y), expected)
              << "kernel " << k << (inPlace ? " in place" : "") << " at " << x << "," << y;
        }
    }
  }
}

TEST(Convolve3x3, ClampsAndTruncates) {
  // Kernel 9 on a bright centre: 9 * 250 = 2250 -> 255; on a dark centre among bright
  // neighbours the sum is negative -> 0. Kernel 19: (1000 - 4 * 8) / 6 = 161.3 -> 161; kernel 20:
  // (700 - 4 * 11) / 3 = 218.7 -> 218 (truncated, not rounded).
  struct Case {
    int kernel;
    int centre, around;
    int expected;
  };
  for (const Case& c : std::vector<Case>{{9, 250, 0, 255}, {9, 10, 200, 0}, {19, 100, 8, 161}, {20, 100, 11, 218}}) {
    // Index 4 is (1, 1), the one pixel of a 3 x 3 picture with neighbours on all sides. No
    // rewritten pixel is read afterwards, so running in place does not affect the result.
    std::vector<int> levels(9, c.around);
    levels[4] = c.centre;
    TBitmap b = MakeGray(3, 3, levels);
    Convolve3x3(b, b, c.kernel);
    EXPECT_EQ(PixelAt(b, 1, 1).R, c.expected) << "kernel " << c.kernel;
  }
}

TEST(Convolve3x3, NoInteriorBelowThreePixels) {
  // A side below 3 leaves no pixel inside the frame. One row or no pixels must pass without an
  // error here, whereas SoftFilter raises on one row.
  for (const auto& [w, h] : std::vector<std::array<int, 2>>{{2, 5}, {5, 2}, {1, 1}, {0, 0}, {0, 5}}) {
    const TBitmap original = MakeSynthetic(w, h, 2);
    for (int k = 1; k <= KernelCount; ++k) {
      TBitmap b = original;
      Convolve3x3(b, b, k);
      ASSERT_TRUE(SamePixels(b, original)) << w << "x" << h << " kernel " << k;
    }
  }
}

TEST(Convolve3x3, RejectsBadIndexAndMismatchedSizesUnchanged) {
  const TBitmap original = MakeSynthetic(5, 4, 1);
  // 0 and 21 lie just outside the accepted numbers 1 to 20. The picture is compared afterwards
  // because the index must be refused before a pixel is written.
  for (const int k : {0, 21, -1, 2147483647}) {
    TBitmap b = original;
    EXPECT_THROW(Convolve3x3(b, b, k), std::out_of_range) << k;
    EXPECT_TRUE(SamePixels(b, original));
  }
  // Each size differs from 5 x 4 by one in a single direction, so a destination larger than the
  // source is refused too.
  for (const auto& [w, h] : std::vector<std::array<int, 2>>{{4, 4}, {5, 3}, {6, 4}, {5, 5}}) {
    TBitmap dest = MakeSynthetic(w, h, 9);
    const TBitmap before = dest;
    EXPECT_THROW(Convolve3x3(original, dest, 3), std::invalid_argument) << w << "x" << h;
    EXPECT_TRUE(SamePixels(dest, before));
  }
}

TEST(Convolve3x3, MatchesPlainReferenceForEveryKernel) {
  for (const auto& [w, h] : std::vector<std::array<int, 2>>{{3, 3}, {4, 7}, {17, 5}}) {
    const TBitmap source = MakeSynthetic(w, h, static_cast<uint32_t>(w + h));
    const TBitmap destBefore = MakeSynthetic(w, h, 99);
    for (int k = 1; k <= KernelCount; ++k) {
      TBitmap inPlace = source, plainInPlace = source;
      Convolve3x3(inPlace, inPlace, k);
      PlainConvolve3x3(plainInPlace, plainInPlace, k);
      ASSERT_TRUE(SamePixels(inPlace, plainInPlace)) << w << "x" << h << " kernel " << k << " in place";
      TBitmap dest = destBefore, plainDest = destBefore;
      Convolve3x3(source, dest, k);
      PlainConvolve3x3(source, plainDest, k);
      ASSERT_TRUE(SamePixels(dest, plainDest)) << w << "x" << h << " kernel " << k;
    }
  }
}

TEST(SoftFilter, WhiteBecomes252) {
  TBitmap b = MakeUniform(9, 7, {255, 255, 255});
  SoftFilter(b, 3);
  EXPECT_TRUE(SamePixels(b, MakeUniform(9, 7, {252, 252, 252})));
}

TEST(SoftFilter, OneRowRaisesUnchanged) {
  EXPECT_TRUE(RaisesUnchanged(
      MakeGray(4, 1, {0, 80, 160, 240}), [](TBitmap& b) { SoftFilter(b, 3); }, "Scan line index out of range"));
}

// With no interior the kernels do nothing: the result is the mean of the picture and its
// blurred copy, rounded down.
TEST(SoftFilter, NarrowPictureOnlyBlurredAndAveraged) {
  // One side of 2 removes the interior, while two or more rows avoid the scan line error of a
  // one-row picture.
  for (const auto& [w, h] : std::vector<std::array<int, 2>>{{2, 6}, {7, 2}}) {
    const TBitmap original = MakeSynthetic(w, h, 11);
    TBitmap blurred = original;
    BoxBlur(blurred, 3, 3, 3);
    TBitmap b = original;
    SoftFilter(b, 3);
    const std::vector<TRGB24> o = Pixels(original), s = Pixels(blurred), got = Pixels(b);
    for (size_t i = 0; i < got.size(); ++i) {
      // The bytes are promoted to int before the addition, so 255 + 255 = 510 does not wrap; 200 +
      // 101 = 301 becomes 150.
      const TRGB24 mean = {uint8_t((o[i].B + s[i].B) >> 1), uint8_t((o[i].G + s[i].G) >> 1),
                           uint8_t((o[i].R + s[i].R) >> 1)};
      ASSERT_EQ(got[i], mean) << w << "x" << h << " pixel " << i;
    }
  }
}

}  // namespace
