#pragma once
// HEIF pictures (HEVC or AV1 inside: .heic, .heif, .avif) through libheif. The reader gives
// the primary image upright (the container's rotation and mirroring applied), alpha
// flattened onto white, high bit depths rounded to 8 bits and colours converted to sRGB
// (ColorProfile.h). The writer encodes losslessly and states sRGB. Both throw EPlatformError
// carrying only the reason, the library's own message where it gives one (the caller names
// the file). Kept free of Qt.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <lumaret/pictureio/SizeCheck.h>
#include <lumaret/platform/Bitmap.h>

namespace lumaret {

enum class THeifCodec { Hevc, Av1 };

bool HeifCanDecode(THeifCodec ACodec);
bool HeifCanEncode(THeifCodec ACodec);
// AMaxPixels bounds what the library decodes whatever the header says: a stream or grid
// larger than its header is refused by the library's own check of each side (against the
// side of a square of AMaxPixels, plus a coding block), before it allocates.
TBitmap ReadHeif(const uint8_t* AData, size_t ASize, const TSizeCheck& ACheck, uint64_t AMaxPixels);
std::vector<uint8_t> WriteHeif(const TBitmap& ABitmap, THeifCodec ACodec);

}  // namespace lumaret
