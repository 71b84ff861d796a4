/*
 * Computes each pixel from its position plus one random draw, taken in raster order, so changing
 * the loop order or the number of draws changes every seeded picture.
 */
#include "tests/support/SyntheticPicture.h"

namespace lumaret::test {

TBitmap MakeSynthetic(int AWidth, int AHeight, uint32_t ASeed, const TSyntheticDetail& ADetail) {
  TBitmap b(AWidth, AHeight, pf24bit);
  // Xorshift never leaves 0; the + 1 makes seed 0 start from 1.
  uint32_t s = ASeed * 2654435761u + 1;  // Knuth's multiplicative hash spreads small seeds
  auto next = [&s] {                     // xorshift32: one draw per pixel
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  const uint32_t levels = static_cast<uint32_t>(ADetail.NoiseLevels);
  for (int y = 0; y < AHeight; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < AWidth; ++x) {
      // A single column would divide by zero.
      const int gx = AWidth > 1 ? x * 255 / (AWidth - 1) : 0;
      const int gy = AHeight > 1 ? y * 255 / (AHeight - 1) : 0;
      const bool edge = ((x / ADetail.BlockWidth) + (y / ADetail.BlockHeight)) % 3 == 0;
      // With 24 levels the noise runs from -12 to 11.
      const int noise = static_cast<int>(next() % levels) - ADetail.NoiseLevels / 2;
      row[x * 3 + 0] = clamp((edge ? ADetail.EdgeBlue : gx) + noise);
      row[x * 3 + 1] = clamp((gx + gy) / 2 + noise);
      row[x * 3 + 2] = clamp((edge ? ADetail.EdgeRed : gy) - noise);
    }
  }
  return b;
}

}  // namespace lumaret::test
