#pragma once
// BMP files written straight from the bitmap's rows, a band at a time, without a copy of the
// picture: the form Qt's writer gives an opaque picture (a 14-byte file header, a 40-byte
// information header, 24-bit rows bottom up, each padded with zeros to four bytes). The
// reader takes uncompressed 24-bit files straight into the bitmap's rows, without the image
// reader's 32-bit copy of the picture; any other file is left to the image reader.
#include <QIODevice>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <lumaret/pictureio/SizeCheck.h>
#include <lumaret/pictureio/detail/RawRows.h>
#include <lumaret/platform/Bitmap.h>

namespace lumaret {

// Writes ABitmap (24 or 32 bits, not empty; alpha is dropped) with the densities given.
// Raises EPlatformError with the device's message when a write fails, or when the file would
// pass the format's 4 GB.
void WriteBmp(const TBitmap& ABitmap, QIODevice& ADevice, int ADotsPerMeterX, int ADotsPerMeterY);

// Where the rows of a BMP file of 24-bit BI_RGB rows (bottom up or top down) after a 40-, 108-
// or 124-byte information header lie (where its file header says), from its first ASize bytes
// (at least the headers); else nullopt.
std::optional<detail::TRawRows> BmpRows(const uint8_t* ABmp, size_t ASize);

// The picture when ABmp is such a file holding all its rows, else nullopt. ACheckSize is
// called with the header's size before the pixels are allocated.
std::optional<TBitmap> ReadBmpDirect(const uint8_t* ABmp, size_t ASize, const TSizeCheck& ACheckSize);

}  // namespace lumaret
