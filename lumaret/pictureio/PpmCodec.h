#pragma once
// Binary PPM files (P6, 8 bits) copied straight into the bitmap's rows, without the image
// reader's 32-bit copy of the picture. Only the plain header form is taken ("P6", width,
// height and 255 separated by white space, one white-space byte before the pixels, no
// comment); any other file is left to the image reader. The writer writes that form, a band
// of rows at a time.
#include <QIODevice>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <lumaret/pictureio/SizeCheck.h>
#include <lumaret/pictureio/detail/RawRows.h>
#include <lumaret/platform/Bitmap.h>

namespace lumaret {

// Where the rows of a plain 8-bit P6 file lie, from its first ASize bytes (at least the
// header), else nullopt.
std::optional<detail::TRawRows> PpmRows(const uint8_t* APpm, size_t ASize);

// The picture when APpm is a plain 8-bit P6 file holding all its pixels, else nullopt.
// ACheckSize is called with the header's size before the pixels are allocated.
std::optional<TBitmap> ReadPpmDirect(const uint8_t* APpm, size_t ASize, const TSizeCheck& ACheckSize);

// Writes ABitmap (24 or 32 bits, not empty; alpha is dropped) as "P6\n<width> <height>\n255\n"
// and the R, G, B rows. Raises EPlatformError with the device's message when a write fails.
void WritePpm(const TBitmap& ABitmap, QIODevice& ADevice);

}  // namespace lumaret
