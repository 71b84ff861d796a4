#pragma once
// PNG files on every core. The writer filters each row as the reference PNG library chooses
// (the filter with the least sum of absolute byte values; each band of rows among all five
// filters or all but Average, whichever compresses smaller), compresses bands of rows as
// independent deflate blocks (TDeflater) on the thread pool and joins them into one valid zlib stream,
// one IDAT chunk per band, written to the device as each wave of bands completes. The reader
// takes the common kinds (8 bits per channel: grey, RGB, RGB with alpha, palette without
// transparency; not interlaced; no colour-space chunk but sRGB, no EXIF chunk) and leaves every other file, and
// every file it finds anything wrong with, to the image reader, so that pixels and messages
// stay those of that reader.
#include <QIODevice>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <lumaret/pictureio/Metadata.h>
#include <lumaret/pictureio/SaveOptions.h>
#include <lumaret/pictureio/SizeCheck.h>
#include <lumaret/platform/Bitmap.h>

namespace lumaret {

// Writes an 8-bit RGB PNG of ABitmap (24 or 32 bits; alpha is dropped) with a pHYs chunk
// when both densities are positive and an sRGB chunk. Raises EPlatformError with the device's message when a
// write fails; ABitmap must not be empty. After each wave of bands, the fraction of bands
// written goes to ReportProgress (Parallel.h).
// AMetadata, when given, goes in as an eXIf chunk (the Exif's TIFF structure), the XMP
// packet as an iTXt chunk of keyword "XML:com.adobe.xmp" and the comment as an iTXt
// "Comment", before the pixels. ACompression: zlib's scale (MinPngCompression: stored,
// unfiltered, to MaxPngCompression: smallest).
void WritePng(const TBitmap& ABitmap, QIODevice& ADevice, int ADotsPerMeterX, int ADotsPerMeterY,
              const TPictureMetadata* AMetadata = nullptr, int ACompression = DefaultPngCompression);

// Decodes APng when it is of a kind this reader takes and is sound, else nullopt. ACheckSize
// is called with the header's size before the pixels are allocated (it may throw). A picture
// with transparent pixels is flattened onto white as FromQImage flattens it.
std::optional<TBitmap> ReadPngDirect(const uint8_t* APng, size_t ASize, const TSizeCheck& ACheckSize);

// True when APng embeds an ICC profile (an iCCP chunk before the image data). Its gAMA or
// cHRM chunks are not a profile: the image reader's colour space from those is not taken.
bool PngHasIccProfile(const uint8_t* APng, size_t ASize);

}  // namespace lumaret
