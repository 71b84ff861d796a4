#pragma once
// Readers and writers of the newer photo containers: HEIF (HEVC or AV1 inside: .heic,
// .heif, .avif) through libheif, and JPEG XL through libjxl. Readers give the primary
// image upright (the container's rotation and mirroring applied), alpha flattened onto
// white, high bit depths rounded to 8 bits and colours converted to sRGB (ColorProfile.h).
// Writers encode losslessly and state sRGB. All throw EPlatformError carrying only the
// reason, the library's own message where it gives one (the caller names the file).
// Kept free of Qt.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <lumaret/platform/Bitmap.h>

namespace lumaret::codecs {

// Called with the picture's size from its header before any pixel is decoded; throws to refuse.
using TSizeCheck = std::function<void(int64_t AWidth, int64_t AHeight)>;

enum class THeifCodec { Hevc, Av1 };

bool HeifCanDecode(THeifCodec ACodec);
bool HeifCanEncode(THeifCodec ACodec);
// AMaxPixels bounds what the library decodes whatever the header says: a stream or grid
// larger than its header is refused by the library's own check of each side (against the
// side of a square of AMaxPixels, plus a coding block), before it allocates.
TBitmap ReadHeif(const uint8_t* AData, size_t ASize, const TSizeCheck& ACheck, uint64_t AMaxPixels);
std::vector<uint8_t> WriteHeif(const TBitmap& ABitmap, THeifCodec ACodec);

TBitmap ReadJxl(const uint8_t* AData, size_t ASize, const TSizeCheck& ACheck);
std::vector<uint8_t> WriteJxl(const TBitmap& ABitmap);

}  // namespace lumaret::codecs
