#pragma once
// WebP pictures written through libwebp (Qt's reader reads them). Lossless unless a quality
// below 100 is asked for; the file carries the ICC profile it is given. Kept free of Qt.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include <lumaret/platform/Bitmap.h>

namespace lumaret {

// Where the file's bytes go as the encoder gives them; throws EPlatformError when they cannot.
using TWebpOutput = std::function<void(const uint8_t* AData, size_t ASize)>;

// AQuality 1..100 lossy, -1 lossless (at libwebp's default effort and quality 70 of its
// lossless scale; a save asks for it at quality 100). AIccProfile goes in as the ICCP chunk; none when empty. The file
// goes to AOutput piece by piece as the encoder gives it, without a copy of it here. Throws EPlatformError carrying
// only the reason.
void WriteWebp(const TBitmap& ABitmap, int AQuality, std::span<const uint8_t> AIccProfile, const TWebpOutput& AOutput);

}  // namespace lumaret
