#pragma once
// Small bitmap fixtures for tests: build a 24-bit bitmap from a literal pixel table and
// read it back as one; compare pictures, and check that a filter raises and leaves the
// picture as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include <lumaret/platform/Bitmap.h>

#include "tests/support/SyntheticPicture.h"

namespace lumaret::test {

// AWidth x AHeight pixels, row by row from the top.
TBitmap MakeBitmap(int AWidth, int AHeight, const std::vector<TRGB24>& APixels);
// Grey picture: every channel of a pixel holds the same level.
TBitmap MakeGray(int AWidth, int AHeight, const std::vector<int>& ALevels);
// One colour everywhere.
TBitmap MakeUniform(int AWidth, int AHeight, TRGB24 AColor);

std::vector<TRGB24> Pixels(const TBitmap& ABitmap);
// Channel 0 = B, 1 = G, 2 = R, row by row.
std::vector<int> Channel(const TBitmap& ABitmap, int AChannel);
TRGB24 PixelAt(const TBitmap& ABitmap, int AX, int AY);
// Success when size, format and every pixel agree (row padding ignored); otherwise the
// failure names the first differing pixel: x, y, channel and both values.
testing::AssertionResult SamePixels(const TBitmap& A, const TBitmap& B);
// The mean difference of the channels of two pictures of one size, for lossy types (a
// very large number for pictures of different sizes).
double MeanDifference(const TBitmap& A, const TBitmap& B);
// Success when AFilter, run on a copy of APicture, raises EPlatformError with AMessage and
// leaves every pixel of the copy as it was.
testing::AssertionResult RaisesUnchanged(const TBitmap& APicture, const std::function<void(TBitmap&)>& AFilter,
                                         const std::string& AMessage);
// The message of the EPlatformError that AAction raises, "(no error)" when it raises none.
std::string PlatformErrorOf(const std::function<void()>& AAction);
// FNV-1a hash of the pixels (row padding ignored), for whole-picture regressions.
uint64_t PixelHash(const TBitmap& ABitmap);

}  // namespace lumaret::test

namespace lumaret {
inline bool operator==(const TRGB24& a, const TRGB24& b) { return a.B == b.B && a.G == b.G && a.R == b.R; }
std::ostream& operator<<(std::ostream& os, const TRGB24& p);
}  // namespace lumaret
