#include <QColorSpace>
#include <cstdint>
#include <cstring>

#include <lumaret/pictureio/ReaderQuirks.h>

namespace lumaret::quirks {
namespace {

uint64_t Le(const uint8_t* AAt, int ABytes) {
  uint64_t v = 0;
  for (int k = ABytes - 1; k >= 0; --k) v = (v << 8) | AAt[k];
  return v;
}

uint64_t Be32(const uint8_t* AAt) {
  return static_cast<uint64_t>(AAt[0]) << 24 | static_cast<uint64_t>(AAt[1]) << 16 |
         static_cast<uint64_t>(AAt[2]) << 8 | AAt[3];
}

// True when an iCCP chunk comes before the image data.
bool PngHasProfile(const QByteArray& ABytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(ABytes.constData());
  const auto n = static_cast<uint64_t>(ABytes.size());
  for (uint64_t i = 8; i + 8 <= n;) {
    if (std::memcmp(p + i + 4, "iCCP", 4) == 0) return true;
    if (std::memcmp(p + i + 4, "IDAT", 4) == 0) return false;
    i += 12 + Be32(p + i);
  }
  return false;
}

}  // namespace

bool GifSignature(const QByteArray& ABytes) { return ABytes.startsWith("GIF87a") || ABytes.startsWith("GIF89a"); }

void ApplyIconMask(QImage& AImage, const QByteArray& ABytes, int AIndex) {
  const auto* p = reinterpret_cast<const uint8_t*>(ABytes.constData());
  const auto n = static_cast<uint64_t>(ABytes.size());
  if (n < 6 || AIndex < 0 || static_cast<uint64_t>(AIndex) >= Le(p + 4, 2)) return;
  const uint64_t entry = 6 + 16 * static_cast<uint64_t>(AIndex);
  if (entry + 16 > n) return;
  const uint64_t offset = Le(p + entry + 12, 4);
  if (offset + 40 > n) return;
  const uint8_t* dib = p + offset;
  if (std::memcmp(dib, "\x89PNG", 4) == 0) return;
  const uint64_t headerSize = Le(dib, 4);
  const auto width = static_cast<int32_t>(Le(dib + 4, 4)), doubleHeight = static_cast<int32_t>(Le(dib + 8, 4));
  const uint64_t bits = Le(dib + 14, 2), colorsUsed = Le(dib + 32, 4);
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

QByteArray EmbeddedProfile(const QImage& AImage, const QByteArray& AFormat, const QByteArray& ABytes) {
  if (AFormat != "jpeg" && AFormat != "png" && AFormat != "tiff" && AFormat != "webp") return {};
  const QColorSpace space = AImage.colorSpace();
  if (!space.isValid() || (AFormat == "png" && !PngHasProfile(ABytes))) return {};
  return space.iccProfile();
}

}  // namespace lumaret::quirks
