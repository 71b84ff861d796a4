#pragma once
// Pixel records of the 24-bit bitmap: three bytes per pixel in the order blue, green, red.
#include <cstdint>

namespace lumaret {

struct TRGB24 {
  uint8_t B, G, R;
};
static_assert(sizeof(TRGB24) == 3, "TRGB24 must be three packed bytes");

// One pixel row; a PRGBArray points at the first pixel of a row.
using TRGBArray = TRGB24[];
using PRGBArray = TRGB24*;

// Running sums of the box blur, one signed 32-bit integer per channel.
struct TiRGB {
  int32_t B, G, R;
};
static_assert(sizeof(TiRGB) == 12, "TiRGB must be three 32-bit integers");

}  // namespace lumaret
