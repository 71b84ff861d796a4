#pragma once
// AVX2 loads and stores of eight 24-bit pixels with each channel in 32-bit lanes, for the
// filters' per-pixel vector forms. Call only after UseAvx2().
#if defined(__SSE2__)
#include <immintrin.h>

#include <cstdint>

#include <lumaret/platform/Simd.h>

namespace lumaret::detail {

// B, G and R of eight pixels (24 bytes from AAt) in 32-bit lanes; the bytes themselves, four
// pixels and the four bytes after them in each half, in AIn. Reads 28 bytes.
LUMARET_TARGET_AVX2 inline void LoadEight(const uint8_t* AAt, __m256i& AIn, __m256i& AB, __m256i& AG, __m256i& AR) {
  AIn = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(AAt))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(AAt + 12)), 1);
  const __m256i b = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1, -1, 3, -1,
                                     -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
  const __m256i one = _mm256_set1_epi32(1);
  AB = _mm256_shuffle_epi8(AIn, b);
  AG = _mm256_shuffle_epi8(AIn, _mm256_add_epi32(b, one));
  AR = _mm256_shuffle_epi8(AIn, _mm256_add_epi32(b, _mm256_add_epi32(one, one)));
}

// Eight pixels of levels 0..255 in 32-bit lanes back to 24 bytes at AAt; AIn (from LoadEight)
// gives the four bytes after them, stored back as they were. Writes 28 bytes.
LUMARET_TARGET_AVX2 inline void StoreEight(uint8_t* AAt, __m256i AIn, __m256i AB, __m256i AG, __m256i AR) {
  // The three bytes of each 32-bit lane packed to the front of each half, the rest kept.
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9,
                                        10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i kept = _mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1);
  const __m256i pixels = _mm256_or_si256(AB, _mm256_or_si256(_mm256_slli_epi32(AG, 8), _mm256_slli_epi32(AR, 16)));
  const __m256i out = _mm256_blendv_epi8(_mm256_shuffle_epi8(pixels, pack), AIn, kept);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(AAt), _mm256_castsi256_si128(out));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(AAt + 12), _mm256_extracti128_si256(out, 1));
}

// Limited to 0..255.
LUMARET_TARGET_AVX2 inline __m256i ClampLevels(__m256i AV) {
  return _mm256_min_epi32(_mm256_max_epi32(AV, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

}  // namespace lumaret::detail
#endif
