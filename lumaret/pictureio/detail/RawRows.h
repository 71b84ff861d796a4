#pragma once
// Pictures stored as plain rows of 8-bit pixels at a fixed distance in the file (binary PPM,
// uncompressed 24-bit BMP): where a type's rows lie, found from the file's first bytes, so
// that the rows can be copied into the bitmap from the whole file in memory or read from the
// file a band at a time. Private to pictureio.
#include <cstddef>
#include <cstdint>
#include <optional>

#include <lumaret/pictureio/SizeCheck.h>
#include <lumaret/platform/Bitmap.h>

namespace lumaret::detail {

struct TRawRows {
  int Width = 0, Height = 0;
  uint64_t Offset = 0;    // of the file's first row
  size_t Stride = 0;      // from one row of the file to the next; at least 3 * Width
  bool BottomUp = false;  // the file's first row is the picture's last
  bool RedFirst = false;  // R, G, B in the file; else B, G, R as in the bitmap
  uint64_t End() const { return Offset + uint64_t{Stride} * static_cast<uint64_t>(Height); }
};

// The rows of a type's file from its first ASize bytes (the whole header), or nullopt for a
// file of another form.
using TRawRowsLayout = std::optional<TRawRows> (*)(const uint8_t* AHead, size_t ASize);

// Copies ACount file rows from AFileRows (ALayout.Stride apart), the first being file row
// AFirst, into ABitmap (pf24bit, ALayout's size), on every core.
void CopyRawRows(const TRawRows& ALayout, const uint8_t* AFileRows, int AFirst, int ACount, TBitmap& ABitmap);

// The picture of a whole file in memory when ALayout finds its rows and all of them are in
// it; ACheckSize is called with the size before the pixels are allocated.
std::optional<TBitmap> ReadRawRows(TRawRowsLayout ALayout, const uint8_t* AData, size_t ASize,
                                   const TSizeCheck& ACheckSize);

}  // namespace lumaret::detail
