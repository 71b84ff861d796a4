#pragma once
// Fields of picture files, read where the readers and checks of several types need them:
// little- and big-endian integers, BMP headers, JPEG marker segments and the entropy-coded
// data between them, PNG chunks. Bounds are the caller's unless a function says otherwise.
// Private to pictureio; kept free of Qt.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lumaret::detail {

// ---- Integers ----------------------------------------------------------------------------

inline uint32_t LoadLe16(const uint8_t* AAt) { return uint32_t{AAt[0]} | uint32_t{AAt[1]} << 8; }
inline uint32_t LoadLe32(const uint8_t* AAt) { return LoadLe16(AAt) | LoadLe16(AAt + 2) << 16; }
inline uint32_t LoadBe16(const uint8_t* AAt) { return uint32_t{AAt[0]} << 8 | AAt[1]; }
inline uint32_t LoadBe32(const uint8_t* AAt) { return LoadBe16(AAt) << 16 | LoadBe16(AAt + 2); }

inline void StoreBe16(uint8_t* AAt, uint32_t AValue) {
  AAt[0] = static_cast<uint8_t>(AValue >> 8), AAt[1] = static_cast<uint8_t>(AValue);
}
inline void StoreBe32(uint8_t* AAt, uint32_t AValue) {
  StoreBe16(AAt, AValue >> 16);
  StoreBe16(AAt + 2, AValue);
}
inline void StoreLe16(uint8_t* AAt, uint32_t AValue) {
  AAt[0] = static_cast<uint8_t>(AValue), AAt[1] = static_cast<uint8_t>(AValue >> 8);
}
inline void StoreLe32(uint8_t* AAt, uint32_t AValue) {
  StoreLe16(AAt, AValue);
  StoreLe16(AAt + 2, AValue >> 16);
}

// ---- BMP ---------------------------------------------------------------------------------

constexpr char BmpSignature[] = "BM";
constexpr size_t BmpFileHeaderSize = 14;  // the signature, the file's size, the offset of the pixels

// The bytes of a row of ABits-bit pixels in a BMP bitmap: whole 32-bit words.
inline uint64_t BmpRowBytes(uint64_t AWidth, uint64_t ABits) { return (AWidth * ABits + 31) / 32 * 4; }

// The fields of a BMP file's headers that its reader and checks use.
struct TBmpHeader {
  uint32_t PixelsAt = 0;          // the offset of the pixels, as the file header says
  uint32_t InfoSize = 0;          // of the information header: 12 for the core form, else at least 40
  int32_t Width = 0, Height = 0;  // a negative height: rows top down (never in the core form)
  uint32_t Planes = 0, Bits = 0;  // Bits a pixel
  uint32_t Compression = 0;       // BI_RGB (0) in the core form, which has no such field
  uint64_t Columns() const { return static_cast<uint64_t>(Width < 0 ? -int64_t{Width} : Width); }
  uint64_t Rows() const { return static_cast<uint64_t>(Height < 0 ? -int64_t{Height} : Height); }
  uint64_t Stride() const { return BmpRowBytes(Columns(), Bits); }
};

// The headers of a BMP file from its first ASize bytes: the core form's 12-byte information
// header (16-bit sizes) or one of at least 40 bytes, read up to its compression. False when the
// bytes do not start with the signature, for an information header of another size, or when
// the bytes end before the fields read.
inline bool ReadBmpHeader(const uint8_t* ABmp, size_t ASize, TBmpHeader& AHeader) {
  if (ASize < BmpFileHeaderSize + 12 || std::memcmp(ABmp, BmpSignature, sizeof BmpSignature - 1) != 0) return false;
  const uint8_t* info = ABmp + BmpFileHeaderSize;
  AHeader.PixelsAt = LoadLe32(ABmp + 10);
  AHeader.InfoSize = LoadLe32(info);
  if (AHeader.InfoSize == 12) {
    AHeader.Width = static_cast<int32_t>(LoadLe16(info + 4));
    AHeader.Height = static_cast<int32_t>(LoadLe16(info + 6));
    AHeader.Planes = LoadLe16(info + 8), AHeader.Bits = LoadLe16(info + 10);
    AHeader.Compression = 0;
    return true;
  }
  if (AHeader.InfoSize < 40 || ASize < BmpFileHeaderSize + 20) return false;  // up to the compression
  AHeader.Width = static_cast<int32_t>(LoadLe32(info + 4));
  AHeader.Height = static_cast<int32_t>(LoadLe32(info + 8));
  AHeader.Planes = LoadLe16(info + 12), AHeader.Bits = LoadLe16(info + 14);
  AHeader.Compression = LoadLe32(info + 16);
  return true;
}

// ---- JPEG --------------------------------------------------------------------------------

// Markers without a length: TEM, the restart markers and the end of the image. (The start of
// the image comes only first, before any walk.)
inline bool JpegMarkerStandsAlone(uint8_t ACode) {
  return ACode == 0x01 || (ACode >= 0xD0 && ACode <= 0xD7) || ACode == 0xD9;
}

struct TJpegMarker {
  uint8_t Code = 0;
  size_t At = 0;    // the FF byte just before the code (after any fill bytes)
  size_t Data = 0;  // the segment's data after its length; End for a marker without a length
  size_t End = 0;   // the byte after the segment
};

// The marker at AAt, fill bytes (FF) before its code skipped, and the segment its length
// covers. False when no FF byte is at AAt, when the bytes end first, or when the length is
// below 2 or passes the end.
inline bool ReadJpegMarker(const uint8_t* AJpeg, size_t ASize, size_t AAt, TJpegMarker& AMarker) {
  if (AAt >= ASize || AJpeg[AAt] != 0xFF) return false;
  size_t at = AAt;
  while (at < ASize && AJpeg[at] == 0xFF) ++at;
  if (at >= ASize) return false;
  AMarker.Code = AJpeg[at];
  AMarker.At = at - 1;
  ++at;
  if (JpegMarkerStandsAlone(AMarker.Code)) {
    AMarker.Data = AMarker.End = at;
    return true;
  }
  if (at + 2 > ASize) return false;
  const size_t length = LoadBe16(AJpeg + at);
  if (length < 2 || at + length > ASize) return false;
  AMarker.Data = at + 2;
  AMarker.End = at + length;
  return true;
}

// Walks entropy-coded data from AAt: stuffed zeros (FF 00) and fill bytes are passed over,
// and the offset of each restart marker goes to AOnRestart, which returns false to stop the
// walk there. Returns the offset of the first other marker's FF, of the restart marker the
// walk stopped at, or ASize when the data ends first (an FF as the last byte included).
template <typename TOnRestart>
size_t WalkJpegEntropyData(const uint8_t* AJpeg, size_t ASize, size_t AAt, TOnRestart&& AOnRestart) {
  size_t i = AAt;
  while (i + 1 < ASize) {
    if (AJpeg[i] != 0xFF) {
      const void* mark = std::memchr(AJpeg + i, 0xFF, ASize - i);
      if (!mark) return ASize;
      i = static_cast<size_t>(static_cast<const uint8_t*>(mark) - AJpeg);
      continue;
    }
    const uint8_t next = AJpeg[i + 1];
    if (next == 0x00) {
      i += 2;
    } else if (next == 0xFF) {
      ++i;
    } else if (next >= 0xD0 && next <= 0xD7) {
      if (!AOnRestart(i)) return i;
      i += 2;
    } else {
      return i;
    }
  }
  return ASize;
}

// ---- PNG ---------------------------------------------------------------------------------

constexpr uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct TPngChunk {
  uint32_t Length = 0;
  const uint8_t* Type = nullptr;  // four bytes; the data and then the CRC follow
  uint64_t End = 0;               // the offset after the chunk's CRC; may pass the end of the bytes
  const uint8_t* Data() const { return Type + 4; }
  bool Is(const char* AName) const { return std::memcmp(Type, AName, 4) == 0; }
};

// The chunk whose length field is at AAt; false when its length and type pass the end of the
// bytes. Its data and CRC are within them when End <= ASize.
inline bool ReadPngChunk(const uint8_t* APng, size_t ASize, size_t AAt, TPngChunk& AChunk) {
  if (AAt > ASize || ASize - AAt < 8) return false;
  AChunk.Length = LoadBe32(APng + AAt);
  AChunk.Type = APng + AAt + 4;
  AChunk.End = uint64_t{AAt} + 12 + AChunk.Length;
  return true;
}

}  // namespace lumaret::detail
