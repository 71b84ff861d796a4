#pragma once
// JPEG files straight through libjpeg, without the image reader's and writer's copies. The
// reader takes baseline and progressive grey and colour (YCbCr or RGB) files without an
// embedded ICC profile or an EXIF orientation other than upright, decoded as the image reader decodes them (accurate
// integer DCT, smooth chroma upsampling) straight into the bitmap's rows; anything else, and any file libjpeg warns
// about, is left to the image reader. From a megapixel on, a baseline file is decoded in bands of MCU rows on the
// thread pool: at its restart intervals when they hold whole MCU rows, else at MCU rows found by walking pieces of its
// data on every thread (or, when that fails, by two decoders above and below a cut). The writer uses
// the image writer's settings (4:2:0, standard Huffman tables, JFIF density from the image's default); a picture of a
// megapixel and more is encoded in bands of MCU rows on the thread pool and joined with restart markers, which decodes
// to exactly the same pixels as one stream.
#include <QIODevice>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <lumaret/pictureio/SizeCheck.h>
#include <lumaret/platform/Bitmap.h>

namespace lumaret {

// True unless AJpeg is a JPEG stream that ends before its end-of-image marker or holds
// something other than a marker where one belongs: the image reader decodes such a stream as
// a partly grey picture with only a warning. Bytes that are not JPEG count as complete (the
// reader refuses them itself).
bool JpegComplete(const uint8_t* AJpeg, size_t ASize);

// Decodes AJpeg when it is complete, of a kind this reader takes and decodes without a
// warning, else nullopt. ACheckSize is called with the frame's size before the pixels are
// allocated.
std::optional<TBitmap> ReadJpegDirect(const uint8_t* AJpeg, size_t ASize, const TSizeCheck& ACheckSize);

// Writes ABitmap (24 or 32 bits; alpha is dropped) as a baseline JPEG at AQuality (1..100).
// Raises EPlatformError with libjpeg's or the device's message on failure.
void WriteJpeg(const TBitmap& ABitmap, QIODevice& ADevice, int AQuality, int ADotsPerMeterX, int ADotsPerMeterY);

}  // namespace lumaret
