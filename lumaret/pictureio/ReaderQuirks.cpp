/*
 * Checks the raw bytes of picture files and makes up for gaps in Qt's image reader. The signature
 * checks share one prefix matcher, return a literal refusal text or nullptr, and pass a file cut
 * within its signature. The PNG check goes further and walks the chunks up to IEND. The BMP check
 * only compares sizes. For icons, one function moves the reader to the largest image and another
 * edits an already decoded image from the file's bytes. No state is kept between calls.
 */
#include <zlib.h>

#include <cstring>

#include <lumaret/pictureio/ReaderQuirks.h>
#include <lumaret/pictureio/detail/FileFields.h>

namespace lumaret {

using detail::BmpRowBytes;
using detail::BmpSignature;
using detail::LoadBe32;
using detail::LoadLe16;
using detail::LoadLe32;
using detail::PngSignature;
using detail::ReadBmpHeader;
using detail::ReadPngChunk;
using detail::TBmpHeader;
using detail::TPngChunk;

namespace {

// Whether the bytes start with the ALength bytes of ASignature ('?' stands for any byte), or
// end before it does while matching it.
bool Signed(const uint8_t* AData, size_t ASize, const uint8_t* ASignature, size_t ALength) {
  // Stopping at the shorter of the two lengths keeps the reads in bounds and lets empty input
  // match.
  for (size_t i = 0; i < ALength && i < ASize; ++i)
    if (ASignature[i] != '?' && AData[i] != ASignature[i]) return false;
  return true;
}
// Taking the length from the array type, not from strlen, keeps signatures with NUL bytes whole:
// "\0\0\1\0" compares four bytes.
template <size_t N>
bool Signed(const uint8_t* AData, size_t ASize, const char (&ASignature)[N]) {
  return Signed(AData, ASize, reinterpret_cast<const uint8_t*>(ASignature), N - 1);  // less the closing NUL
}

}  // namespace

const char* RefuseWithoutBmpSignature(const uint8_t* AData, size_t ASize) {
  return Signed(AData, ASize, BmpSignature) ? nullptr : "not a BMP file (no BMP signature)";
}

const char* RefuseWithoutJpegSignature(const uint8_t* AData, size_t ASize) {
  return Signed(AData, ASize, "\xFF\xD8") ? nullptr : "not a JPEG file (no JPEG signature)";
}

const char* RefuseWithoutIconSignature(const uint8_t* AData, size_t ASize) {
  const bool known = Signed(AData, ASize, "\0\0\1\0") || Signed(AData, ASize, "\0\0\2\0");  // icon, cursor
  return known ? nullptr : "not an icon file (no icon signature)";
}

const char* RefuseWithoutTiffSignature(const uint8_t* AData, size_t ASize) {
  // Little- and big-endian, classic and BigTIFF.
  const bool known = Signed(AData, ASize, "II*\0") || Signed(AData, ASize, "MM\0*") || Signed(AData, ASize, "II+\0") ||
                     Signed(AData, ASize, "MM\0+");
  return known ? nullptr : "not a TIFF file (no TIFF signature)";
}

const char* RefuseWithoutGifSignature(const uint8_t* AData, size_t ASize) {
  const bool known = Signed(AData, ASize, "GIF87a") || Signed(AData, ASize, "GIF89a");
  return known ? nullptr : "not a GIF file (no GIF signature)";
}

const char* RefuseWithoutWebpSignature(const uint8_t* AData, size_t ASize) {
  // The wildcards skip the RIFF size field, which differs from file to file.
  return Signed(AData, ASize, "RIFF????WEBP") ? nullptr : "not a WebP file (no WebP signature)";
}

// The digit is tested only when a second byte exists, so a lone "P" passes.
const char* RefuseWithoutPnmSignature(const uint8_t* AData, size_t ASize) {
  // P1 to P6: bitmaps, grey maps and pixmaps, plain and binary; the reader takes each under every extension.
  const bool known = Signed(AData, ASize, "P") && (ASize < 2 || (AData[1] >= '1' && AData[1] <= '6'));
  return known ? nullptr : "not a portable pixmap file (no PNM signature)";
}

const char* RefuseDamagedPng(const uint8_t* APng, size_t ASize) {
  if (!Signed(APng, ASize, PngSignature, sizeof PngSignature)) return "not a PNG file (no PNG signature)";
  // A file cut within or just after the signature skips the loop and is reported as truncated.
  for (size_t at = sizeof PngSignature; at < ASize;) {
    TPngChunk chunk;
    // End is 64-bit, so a huge length cannot wrap; past this test the chunk's data and CRC can be
    // read.
    if (!ReadPngChunk(APng, ASize, at, chunk) || chunk.End > ASize) break;
    const bool first = at == sizeof PngSignature;
    // The length of 13 also keeps the reads up to h[12] below within the chunk's data.
    if (first && (!chunk.Is("IHDR") || chunk.Length != 13)) return "the PNG header is not valid";
    for (int i = 0; i < 4; ++i)
      if ((chunk.Type[i] | 0x20) < 'a' || (chunk.Type[i] | 0x20) > 'z')  // ASCII letters
        return "the file is damaged (a chunk of no valid type)";
    if (chunk.Length > 0x7FFFFFFFu) return "the file is damaged (a chunk of more than 2 GB)";
    const bool critical = (chunk.Type[0] & 0x20) == 0;  // an upper-case first letter
    // The CRC covers the type and the data but not the length field, hence the 4 extra bytes; the
    // size limit above keeps that sum from wrapping.
    if (critical && crc32(0, chunk.Type, chunk.Length + 4) != LoadBe32(chunk.Data() + chunk.Length))
      return "the file is damaged (a CRC error in a critical chunk)";
    if (first) {
      const uint8_t* h = chunk.Data();
      const uint32_t width = LoadBe32(h), height = LoadBe32(h + 4), depth = h[8], colour = h[9];
      // The depths each colour type allows, as bits 1 to 16 of a mask.
      static constexpr uint32_t Depths[7] = {0x10116, 0, 0x10100, 0x116, 0x10100, 0, 0x10100};
      // Palette colour (type 3) has mask 0x116, bits 1, 2, 4 and 8, so depth 16 fails. The bounds
      // on colour and depth come first to keep the index and the shift valid.
      const bool depthOk = colour < 7 && depth <= 16 && (Depths[colour] >> depth & 1);
      if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || !depthOk || h[10] != 0 ||
          h[11] != 0 || h[12] > 1)
        return "the PNG header is not valid";
    }
    if (chunk.Is("IEND")) return nullptr;
    // Each step advances by at least 12 bytes, so the walk ends.
    at = static_cast<size_t>(chunk.End);
  }
  // The reader's library would stop where the bytes end, even past the picture's data.
  return "the file is truncated";
}

bool BmpComplete(const uint8_t* ABmp, size_t ASize) {
  TBmpHeader header;
  if (!ReadBmpHeader(ABmp, ASize, header)) return true;
  // BI_RGB, BI_BITFIELDS, BI_ALPHABITFIELDS: rows of fixed size. Run-length data is left to the reader.
  const uint32_t compression = header.Compression;
  if (compression != 0 && compression != 3 && compression != 6) return true;
  // Three 24-bit pixels take 9 bytes, padded to a stride of 12; two such rows at offset 54 need 78
  // bytes.
  return uint64_t{header.PixelsAt} + header.Stride() * header.Rows() <= ASize;
}

int ChooseLargestIcon(QImageReader& AReader) {
  int chosen = 0;
  // Starting below zero lets even a valid image of area 0 be chosen.
  int64_t best = -1;
  const int count = AReader.imageCount();
  for (int k = 0; k < count && AReader.jumpToImage(k); ++k) {
    const QSize s = AReader.size();
    const int64_t area = static_cast<int64_t>(s.width()) * s.height();
    if (s.isValid() && area > best) best = area, chosen = k;
  }
  // The scan leaves the reader elsewhere, so it is moved back to the choice.
  if (count > 0) AReader.jumpToImage(chosen);
  return chosen;
}

void ApplyIconMask(QImage& AImage, const uint8_t* AIco, size_t ASize, int AIndex) {
  const uint8_t* p = AIco;
  const uint64_t n = ASize;
  if (n < 6 || AIndex < 0 || static_cast<uint64_t>(AIndex) >= LoadLe16(p + 4)) return;
  // A 6-byte directory header comes before entries of 16 bytes each.
  const uint64_t entry = 6 + 16 * static_cast<uint64_t>(AIndex);
  if (entry + 16 > n) return;
  const uint64_t offset = LoadLe32(p + entry + 12);
  if (offset + 40 > n) return;
  const uint8_t* dib = p + offset;
  if (std::memcmp(dib, "\x89PNG", 4) == 0) return;
  const uint64_t headerSize = LoadLe32(dib);
  // The casts keep the sign, so a negative size is refused below.
  const auto width = static_cast<int32_t>(LoadLe32(dib + 4)), doubleHeight = static_cast<int32_t>(LoadLe32(dib + 8));
  const uint64_t bits = LoadLe16(dib + 14), colorsUsed = LoadLe32(dib + 32);
  // The header's height counts the colour bitmap and the mask below it.
  if (headerSize < 40 || bits == 0 || bits >= 32 || width <= 0 || doubleHeight <= 0 || doubleHeight % 2) return;
  const int height = doubleHeight / 2;
  if (AImage.width() != width || AImage.height() != height) return;
  const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  // Without a stated colour count, a palette image has the full 2^bits entries: 16 at 4 bits.
  const uint64_t palette = bits <= 8 ? (colorsUsed ? colorsUsed : uint64_t{1} << bits) : 0;
  const uint64_t colorStride = BmpRowBytes(w, bits), maskStride = BmpRowBytes(w, 1);
  // A 32 x 32 image at 4 bits with a 40-byte header and 16 colours has its mask 40 + 64 + 512 =
  // 616 bytes after offset.
  const uint64_t maskAt = offset + headerSize + palette * 4 + colorStride * h;
  // Testing maskAt against n first keeps the subtraction from wrapping.
  if (palette > n || maskAt > n || maskStride * h > n - maskAt) return;

  // The loops below write whole QRgb values, so the pixels must be 32-bit with alpha.
  AImage = AImage.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    const uint8_t* mask = p + maskAt + (h - 1 - static_cast<uint64_t>(y)) * maskStride;  // rows bottom first
    auto* row = reinterpret_cast<QRgb*>(AImage.scanLine(y));
    // The leftmost pixel is the top bit: x = 10 tests 0x20 in byte 1. A set bit clears colour and
    // alpha together.
    for (int x = 0; x < width; ++x)
      if (mask[x >> 3] & (0x80 >> (x & 7))) row[x] = 0;
  }
}

}  // namespace lumaret
