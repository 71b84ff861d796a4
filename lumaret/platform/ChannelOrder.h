#pragma once
// Rows between the bitmap's byte order (B, G, R) and the R, G, B order of picture files and
// codec libraries: the first and third byte of every pixel exchanged, the same either way.
#include <cstddef>
#include <cstdint>

namespace lumaret {

// Copies AWidth pixels of ASourceBytes bytes each (3; or 4, whose fourth byte is left out) to
// ADest, 3 bytes each, with red and blue exchanged. The rows must not overlap.
inline void CopySwappingRedBlue(const uint8_t* ASource, int ASourceBytes, uint8_t* ADest, size_t AWidth) {
  const uint8_t* s = ASource;
  uint8_t* d = ADest;
  if (ASourceBytes == 4) {
    for (size_t x = 0; x < AWidth; ++x, s += 4, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
  } else {
    for (size_t x = 0; x < AWidth; ++x, s += 3, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
  }
}

}  // namespace lumaret
