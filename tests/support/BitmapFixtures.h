#pragma once
// Small bitmap fixtures for tests: build a 24-bit bitmap from a literal pixel table and
// read it back as one.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <lumaret/platform/Bitmap.h>

namespace lumaret::test {

// AWidth x AHeight pixels, row by row from the top.
TBitmap MakeBitmap(int AWidth, int AHeight, const std::vector<TRGB24>& APixels);
// Grey picture: every channel of a pixel holds the same level.
TBitmap MakeGray(int AWidth, int AHeight, const std::vector<int>& ALevels);
// One colour everywhere.
TBitmap MakeUniform(int AWidth, int AHeight, TRGB24 AColor);
// A seeded photo-like picture: smooth gradients, edges and noise.
TBitmap MakeSynthetic(int AWidth, int AHeight, uint32_t ASeed);

std::vector<TRGB24> Pixels(const TBitmap& ABitmap);
// Channel 0 = B, 1 = G, 2 = R, row by row.
std::vector<int> Channel(const TBitmap& ABitmap, int AChannel);
TRGB24 PixelAt(const TBitmap& ABitmap, int AX, int AY);
// True when size, format and every pixel agree (row padding ignored).
bool SamePixels(const TBitmap& A, const TBitmap& B);
// FNV-1a hash of the pixels (row padding ignored), for whole-picture regressions.
uint64_t PixelHash(const TBitmap& ABitmap);

}  // namespace lumaret::test

namespace lumaret {
inline bool operator==(const TRGB24& a, const TRGB24& b) { return a.B == b.B && a.G == b.G && a.R == b.R; }
std::ostream& operator<<(std::ostream& os, const TRGB24& p);
}  // namespace lumaret
