#pragma once
// BMP files written straight from the bitmap's rows, a band at a time, without a copy of the
// picture: the form Qt's writer gives an opaque picture (a 14-byte file header, a 40-byte
// information header, 24-bit rows bottom up, each padded with zeros to four bytes).
#include <QIODevice>

#include <lumaret/platform/Bitmap.h>

namespace lumaret {

// Writes ABitmap (24 or 32 bits, not empty; alpha is dropped) with the densities given.
// Raises EPlatformError with the device's message when a write fails, or when the file would
// pass the format's 4 GB.
void WriteBmp(const TBitmap& ABitmap, QIODevice& ADevice, int ADotsPerMeterX, int ADotsPerMeterY);

}  // namespace lumaret
