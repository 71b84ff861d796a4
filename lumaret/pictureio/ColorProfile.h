#pragma once
// Decoded pixels to the program's 24-bit sRGB bitmaps: alpha flattened onto white, samples
// of more than 8 bits reduced with rounding, and colours converted from an embedded ICC
// profile to sRGB by lcms2 (perceptual intent, no black point compensation). Pictures
// without a profile, with a profile equal to sRGB (every sample within one level) or with a
// profile that lcms2 cannot use keep their samples as they are. Kept free of Qt.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <lumaret/platform/Bitmap.h>

namespace lumaret {

// Interleaved samples as a decoder gives them: 1 (grey), 2 (grey, alpha), 3 (RGB) or
// 4 (RGBA) channels; bytes when Bits is 8, native-endian uint16 of Bits significant bits
// (9 to 16) otherwise. Rows are Stride bytes apart, top row first.
struct TDecodedPixels {
  int Width = 0;
  int Height = 0;
  int Channels = 3;
  int Bits = 8;
  bool PremultipliedAlpha = false;
  const uint8_t* Data = nullptr;
  size_t Stride = 0;
};

// The picture as a 24-bit bitmap; AIcc is the embedded profile (empty for none).
TBitmap DecodedToBitmap(const TDecodedPixels& APixels, std::span<const uint8_t> AIcc);

// Converts a 24-bit bitmap in place from the colours of AIcc to sRGB (nothing for an empty,
// sRGB or unusable profile).
void ConvertToSRgb(TBitmap& ABitmap, std::span<const uint8_t> AIcc);

// An ICC profile of primaries (CIE xy of red, green, blue and white) and a transfer curve,
// for pictures that state their colours as coding-independent code points. Empty when
// the values make no valid profile.
enum class TTransferCurve { SRgb, Bt709, Gamma22, Gamma28, Linear };
std::vector<uint8_t> MakeRgbProfile(const double APrimaries[8], TTransferCurve ATransfer);

}  // namespace lumaret
