/*
 * Builds 24-bit test pictures from tables of pixels, turns pictures back into such tables and
 * compares them. MakeGray and MakeUniform only fill a table and pass it to MakeBitmap, which
 * checks its size and copies it in. Channel and MeanDifference read through Pixels, which keeps
 * three bytes a pixel, while SamePixels and PixelHash walk the rows themselves and so also see a
 * fourth byte where the format has one.
 */
#include "tests/support/BitmapFixtures.h"

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include <lumaret/platform/Errors.h>

namespace lumaret {
std::ostream& operator<<(std::ostream& os, const TRGB24& p) {
  // The casts print the levels as numbers; a uint8_t would be streamed as a character.
  return os << "(B" << int(p.B) << " G" << int(p.G) << " R" << int(p.R) << ")";
}
}  // namespace lumaret

namespace lumaret::test {

TBitmap MakeBitmap(int AWidth, int AHeight, const std::vector<TRGB24>& APixels) {
  if (APixels.size() != static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight))
    throw std::invalid_argument("pixel table does not match the size");
  TBitmap b(AWidth, AHeight, pf24bit);
  // Copied row by row, as a bitmap row can be longer than its pixels. This relies on TRGB24 being
  // three bytes in the order the bitmap stores them.
  for (int y = 0; y < AHeight; ++y)
    std::memcpy(b.ScanLine(y), &APixels[static_cast<size_t>(y) * AWidth], static_cast<size_t>(AWidth) * 3);
  return b;
}

TBitmap MakeGray(int AWidth, int AHeight, const std::vector<int>& ALevels) {
  std::vector<TRGB24> px;
  px.reserve(ALevels.size());
  // Levels belong in 0..255; the cast wraps others, so 256 would become 0.
  for (int v : ALevels) px.push_back({uint8_t(v), uint8_t(v), uint8_t(v)});
  return MakeBitmap(AWidth, AHeight, px);
}

TBitmap MakeUniform(int AWidth, int AHeight, TRGB24 AColor) {
  return MakeBitmap(AWidth, AHeight, std::vector<TRGB24>(static_cast<size_t>(AWidth) * AHeight, AColor));
}

std::vector<TRGB24> Pixels(const TBitmap& ABitmap) {
  std::vector<TRGB24> px;
  const int bpp = BytesPerPixel(ABitmap.PixelFormat());
  for (int y = 0; y < ABitmap.Height(); ++y) {
    const uint8_t* row = ABitmap.ScanLine(y);
    for (int x = 0; x < ABitmap.Width(); ++x) px.push_back({row[x * bpp], row[x * bpp + 1], row[x * bpp + 2]});
  }
  return px;
}

std::vector<int> Channel(const TBitmap& ABitmap, int AChannel) {
  std::vector<int> out;
  for (const TRGB24& p : Pixels(ABitmap)) out.push_back(AChannel == 0 ? p.B : (AChannel == 1 ? p.G : p.R));
  return out;
}

TRGB24 PixelAt(const TBitmap& ABitmap, int AX, int AY) {
  const uint8_t* p = ABitmap.ScanLine(AY) + AX * BytesPerPixel(ABitmap.PixelFormat());
  return {p[0], p[1], p[2]};
}

testing::AssertionResult SamePixels(const TBitmap& A, const TBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height())
    return testing::AssertionFailure() << "sizes differ: " << A.Width() << "x" << A.Height() << " and " << B.Width()
                                       << "x" << B.Height();
  if (A.PixelFormat() != B.PixelFormat())
    return testing::AssertionFailure() << "pixel formats differ: " << int(A.PixelFormat()) << " and "
                                       << int(B.PixelFormat());
  const int bpp = BytesPerPixel(A.PixelFormat());
  for (int y = 0; y < A.Height(); ++y) {
    // The byte index i yields both parts of the report: at 3 bytes a pixel, i = 7 is pixel 2,
    // channel G.
    const uint8_t *a = A.ScanLine(y), *b = B.ScanLine(y);
    for (int i = 0; i < A.Width() * bpp; ++i)
      if (a[i] != b[i])
        return testing::AssertionFailure() << "first difference at (" << i / bpp << ", " << y << ") channel "
                                           << "BGRA"[i % bpp] << ": " << int(a[i]) << " and " << int(b[i]);
  }
  return testing::AssertionSuccess() << "every pixel of " << A.Width() << "x" << A.Height() << " agrees";
}

testing::AssertionResult RaisesUnchanged(const TBitmap& APicture, const std::function<void(TBitmap&)>& AFilter,
                                         const std::string& AMessage) {
  // The filter works on a copy, so APicture stays as the reference for the comparison below.
  // Exceptions other than EPlatformError pass through to the caller.
  TBitmap b = APicture;
  try {
    AFilter(b);
  } catch (const EPlatformError& e) {
    if (e.what() != AMessage) return testing::AssertionFailure() << "raised \"" << e.what() << "\"";
    const testing::AssertionResult same = SamePixels(b, APicture);
    if (!same) return testing::AssertionFailure() << "raised, but changed the picture: " << same.message();
    return testing::AssertionSuccess() << "raised \"" << AMessage << "\" unchanged";
  }
  return testing::AssertionFailure() << "no error";
}

uint64_t PixelHash(const TBitmap& ABitmap) {
  uint64_t h = 1469598103934665603ULL;
  const size_t rowBytes = static_cast<size_t>(ABitmap.Width()) * BytesPerPixel(ABitmap.PixelFormat());
  for (int y = 0; y < ABitmap.Height(); ++y) {
    const uint8_t* row = ABitmap.ScanLine(y);
    // Xor comes before the multiplication, which wraps modulo 2^64, so the order of the bytes
    // matters as well as their values.
    for (size_t i = 0; i < rowBytes; ++i) h = (h ^ row[i]) * 1099511628211ULL;
  }
  return h;
}

std::string PlatformErrorOf(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const EPlatformError& e) {
    return e.what();
  }
  return "(no error)";
}

double MeanDifference(const TBitmap& A, const TBitmap& B) {
  const std::vector<TRGB24> a = Pixels(A), b = Pixels(B);
  // No real mean exceeds 255, so 1e9 fails any sensible tolerance. Empty pictures leave here too,
  // which keeps the division below from dividing by zero.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    sum += std::abs(a[i].B - b[i].B) + std::abs(a[i].G - b[i].G) + std::abs(a[i].R - b[i].R);
  return sum / (3.0 * static_cast<double>(a.size()));
}

}  // namespace lumaret::test
