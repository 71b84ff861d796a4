#include "tests/support/BitmapFixtures.h"

#include <cstring>
#include <ostream>
#include <stdexcept>

namespace lumaret {
std::ostream& operator<<(std::ostream& os, const TRGB24& p) {
  return os << "(B" << int(p.B) << " G" << int(p.G) << " R" << int(p.R) << ")";
}
}  // namespace lumaret

namespace lumaret::test {

TBitmap MakeBitmap(int AWidth, int AHeight, const std::vector<TRGB24>& APixels) {
  if (APixels.size() != static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight))
    throw std::invalid_argument("pixel table does not match the size");
  TBitmap b(AWidth, AHeight, pf24bit);
  for (int y = 0; y < AHeight; ++y)
    std::memcpy(b.ScanLine(y), &APixels[static_cast<size_t>(y) * AWidth], static_cast<size_t>(AWidth) * 3);
  return b;
}

TBitmap MakeGray(int AWidth, int AHeight, const std::vector<int>& ALevels) {
  std::vector<TRGB24> px;
  px.reserve(ALevels.size());
  for (int v : ALevels) px.push_back({uint8_t(v), uint8_t(v), uint8_t(v)});
  return MakeBitmap(AWidth, AHeight, px);
}

TBitmap MakeUniform(int AWidth, int AHeight, TRGB24 AColor) {
  return MakeBitmap(AWidth, AHeight, std::vector<TRGB24>(static_cast<size_t>(AWidth) * AHeight, AColor));
}

TBitmap MakeSynthetic(int AWidth, int AHeight, uint32_t ASeed) {
  TBitmap b(AWidth, AHeight, pf24bit);
  uint32_t s = ASeed * 2654435761u + 1;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  for (int y = 0; y < AHeight; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < AWidth; ++x) {
      const int gx = AWidth > 1 ? x * 255 / (AWidth - 1) : 0;
      const int gy = AHeight > 1 ? y * 255 / (AHeight - 1) : 0;
      const bool edge = ((x / 7) + (y / 5)) % 3 == 0;
      const int noise = static_cast<int>(next() % 24) - 12;
      auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
      row[x * 3 + 0] = clamp((edge ? 200 : gx) + noise);
      row[x * 3 + 1] = clamp((gx + gy) / 2 + noise);
      row[x * 3 + 2] = clamp((edge ? 40 : gy) - noise);
    }
  }
  return b;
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

bool SamePixels(const TBitmap& A, const TBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height() || A.PixelFormat() != B.PixelFormat()) return false;
  const size_t rowBytes = static_cast<size_t>(A.Width()) * BytesPerPixel(A.PixelFormat());
  for (int y = 0; y < A.Height(); ++y)
    if (rowBytes && std::memcmp(A.ScanLine(y), B.ScanLine(y), rowBytes) != 0) return false;
  return true;
}

uint64_t PixelHash(const TBitmap& ABitmap) {
  uint64_t h = 1469598103934665603ULL;
  const size_t rowBytes = static_cast<size_t>(ABitmap.Width()) * BytesPerPixel(ABitmap.PixelFormat());
  for (int y = 0; y < ABitmap.Height(); ++y) {
    const uint8_t* row = ABitmap.ScanLine(y);
    for (size_t i = 0; i < rowBytes; ++i) h = (h ^ row[i]) * 1099511628211ULL;
  }
  return h;
}

}  // namespace lumaret::test
