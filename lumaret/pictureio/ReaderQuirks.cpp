#include <cstring>

#include <lumaret/pictureio/ReaderQuirks.h>
#include <lumaret/pictureio/detail/FileFields.h>

namespace lumaret {

using detail::LoadLe16;
using detail::LoadLe32;

const char* RefuseWithoutGifSignature(const uint8_t* AData, size_t ASize) {
  const bool signed87 = ASize >= 6 && std::memcmp(AData, "GIF87a", 6) == 0;
  const bool signed89 = ASize >= 6 && std::memcmp(AData, "GIF89a", 6) == 0;
  return signed87 || signed89 ? nullptr : "not a GIF file (no GIF signature)";
}

bool BmpComplete(const uint8_t* ABmp, size_t ASize) {
  const uint8_t* p = ABmp;
  const uint64_t n = ASize;
  if (n < 26 || p[0] != 'B' || p[1] != 'M') return true;
  const uint64_t offBits = LoadLe32(p + 10);
  const uint32_t headerSize = LoadLe32(p + 14);
  uint64_t width = 0, height = 0, bitCount = 0, compression = 0;
  if (headerSize == 12) {
    width = LoadLe16(p + 18), height = LoadLe16(p + 20), bitCount = LoadLe16(p + 24);
  } else if (headerSize >= 40 && n >= 34) {
    const auto w = static_cast<int32_t>(LoadLe32(p + 18)), h = static_cast<int32_t>(LoadLe32(p + 22));
    width = static_cast<uint64_t>(w < 0 ? -static_cast<int64_t>(w) : w);
    height = static_cast<uint64_t>(h < 0 ? -static_cast<int64_t>(h) : h);
    bitCount = LoadLe16(p + 28);
    compression = LoadLe32(p + 30);
  } else {
    return true;
  }
  // BI_RGB, BI_BITFIELDS, BI_ALPHABITFIELDS: rows of fixed size. Run-length data is left to the reader.
  if (compression != 0 && compression != 3 && compression != 6) return true;
  const uint64_t rowBytes = (width * bitCount + 31) / 32 * 4;
  return offBits + rowBytes * height <= n;
}

int ChooseLargestIcon(QImageReader& AReader) {
  int chosen = 0;
  int64_t best = -1;
  const int count = AReader.imageCount();
  for (int k = 0; k < count && AReader.jumpToImage(k); ++k) {
    const QSize s = AReader.size();
    const int64_t area = static_cast<int64_t>(s.width()) * s.height();
    if (s.isValid() && area > best) best = area, chosen = k;
  }
  if (count > 0) AReader.jumpToImage(chosen);
  return chosen;
}

void ApplyIconMask(QImage& AImage, const uint8_t* AIco, size_t ASize, int AIndex) {
  const uint8_t* p = AIco;
  const uint64_t n = ASize;
  if (n < 6 || AIndex < 0 || static_cast<uint64_t>(AIndex) >= LoadLe16(p + 4)) return;
  const uint64_t entry = 6 + 16 * static_cast<uint64_t>(AIndex);
  if (entry + 16 > n) return;
  const uint64_t offset = LoadLe32(p + entry + 12);
  if (offset + 40 > n) return;
  const uint8_t* dib = p + offset;
  if (std::memcmp(dib, "\x89PNG", 4) == 0) return;
  const uint64_t headerSize = LoadLe32(dib);
  const auto width = static_cast<int32_t>(LoadLe32(dib + 4)), doubleHeight = static_cast<int32_t>(LoadLe32(dib + 8));
  const uint64_t bits = LoadLe16(dib + 14), colorsUsed = LoadLe32(dib + 32);
  // The header's height counts the colour bitmap and the mask below it.
  if (headerSize < 40 || bits == 0 || bits >= 32 || width <= 0 || doubleHeight <= 0 || doubleHeight % 2) return;
  const int height = doubleHeight / 2;
  if (AImage.width() != width || AImage.height() != height) return;
  const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  const uint64_t palette = bits <= 8 ? (colorsUsed ? colorsUsed : uint64_t{1} << bits) : 0;
  const uint64_t colorStride = (w * bits + 31) / 32 * 4, maskStride = (w + 31) / 32 * 4;
  const uint64_t maskAt = offset + headerSize + palette * 4 + colorStride * h;
  if (palette > n || maskAt > n || maskStride * h > n - maskAt) return;

  AImage = AImage.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    const uint8_t* mask = p + maskAt + (h - 1 - static_cast<uint64_t>(y)) * maskStride;  // rows bottom first
    auto* row = reinterpret_cast<QRgb*>(AImage.scanLine(y));
    for (int x = 0; x < width; ++x)
      if (mask[x >> 3] & (0x80 >> (x & 7))) row[x] = 0;
  }
}

}  // namespace lumaret
