#pragma once
// HEIF pictures (HEVC or AV1 inside: .heic, .heif, .avif) through libheif. The reader gives
// the primary image upright (the container's rotation and mirroring applied), alpha
// flattened onto white, high bit depths rounded to 8 bits and colours converted to sRGB
// (ColorProfile.h). The writer encodes lossy or losslessly and states sRGB. Both throw EPlatformError
// carrying only the reason, the library's own message where it gives one (the caller names
// the file). Kept free of Qt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <lumaret/pictureio/Metadata.h>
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
// Pictures larger than a tile, across or down, are written as a grid of such tiles, of the
// size phones write theirs: many small tiles share the work among the cores evenly, for a
// file at most half a percent larger than one of 1024-pixel tiles.
constexpr int HeifTileSide = 512;

// AQuality 1..100 on libheif's scale, lossy with 4:2:0 chroma; -1 for lossless (full
// chroma, the samples kept as RGB). AMetadata's Exif and XMP go in as metadata items of the
// picture when given. A picture larger than a tile is a grid of tiles encoded side by side
// (HeifGrid.h), within the memory bound of a save (SaveMemory.h).
std::vector<uint8_t> WriteHeif(const TBitmap& ABitmap, THeifCodec ACodec, int AQuality,
                               const TPictureMetadata* AMetadata = nullptr);
// The Exif and XMP items of the primary picture as stored (empty when there are none, or
// when the file cannot be parsed).
void ReadHeifMetadataBlocks(const uint8_t* AData, size_t ASize, std::vector<uint8_t>& AExif, std::string& AXmp);

}  // namespace lumaret
