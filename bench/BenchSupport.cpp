#include "bench/BenchSupport.h"

namespace lumaret::bench {

TBitmap SyntheticPhoto(int AWidth, int AHeight, uint32_t ASeed) {
  TBitmap b(AWidth, AHeight, pf24bit);
  uint32_t s = ASeed * 2654435761u + 1;
  for (int y = 0; y < AHeight; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < AWidth; ++x) {
      s ^= s << 13, s ^= s >> 17, s ^= s << 5;
      const int noise = static_cast<int>(s % 16) - 8;
      const int gx = x * 255 / (AWidth > 1 ? AWidth - 1 : 1);
      const int gy = y * 255 / (AHeight > 1 ? AHeight - 1 : 1);
      const bool edge = ((x / 64) + (y / 48)) % 3 == 0;
      auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
      row[x * 3 + 0] = clamp((edge ? 180 : gx) + noise);
      row[x * 3 + 1] = clamp((gx + gy) / 2 + noise);
      row[x * 3 + 2] = clamp((edge ? 60 : gy) - noise);
    }
  }
  return b;
}

}  // namespace lumaret::bench
