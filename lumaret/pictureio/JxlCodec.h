#pragma once
// JPEG XL pictures through libjxl. The reader gives the first frame upright (the decoder
// applies the orientation), alpha flattened onto white, high bit depths rounded to 8 bits and
// colours converted to sRGB (ColorProfile.h). The writer encodes losslessly and states sRGB.
// Both throw EPlatformError carrying only the reason (the caller names the file). Kept free
// of Qt.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <lumaret/pictureio/Metadata.h>
#include <lumaret/pictureio/SizeCheck.h>
#include <lumaret/platform/Bitmap.h>

namespace lumaret {

TBitmap ReadJxl(const uint8_t* AData, size_t ASize, const TSizeCheck& ACheck);
// AQuality 1..100 (as other encoders' quality scales map to the format's distance), or -1
// for lossless. AMetadata's Exif and XMP go in as the container's Exif and xml boxes.
std::vector<uint8_t> WriteJxl(const TBitmap& ABitmap, int AQuality, const TPictureMetadata* AMetadata = nullptr);

}  // namespace lumaret
