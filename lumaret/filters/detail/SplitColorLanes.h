#pragma once
// The exact roundings of split colour in AVX2 16-bit lanes: its vector form uses them, and the
// tests check them over every value they can be given. Call only after UseAvx2().
#if defined(__SSE2__)
#include <immintrin.h>

#include <cstdint>

#include <lumaret/platform/Simd.h>

namespace lumaret::detail {

// A luma sum s = 30 R + 59 G + 11 B (0..25500) split for split colour:
//   ALow  = floor((s + 49) / 100), Round(s / 100) unless s / 100 is a half;
//   AHalf = 1 where s / 100 is a half (s mod 100 = 50), else 0;
//   ALuma = Round(s / 100), half to even: floor((s + 50) / 100) with bit 0 cleared at a half.
// A colour c's difference Round(c - s / 100) is then (c - ALow) with bit 0 cleared where AHalf:
// away from a half it is c - Round(s / 100); at a half c - s / 100 = (c - ALow) - 1/2, whose
// even neighbour is c - ALow cleared of bit 0.
// floor(x / 100) = (x * 5243) >> 19 for 0 <= x <= 43690: 5243 = (2^19 + 12) / 100, so the
// product exceeds x / 100 by 12x / (100 * 2^19) < 1/100, and x / 100 lies at least 1/100
// below the next integer.
LUMARET_TARGET_AVX2 inline void SplitLuma(__m256i AS, __m256i& ALow, __m256i& AHalf, __m256i& ALuma) {
  const __m256i magic = _mm256_set1_epi16(5243);
  ALow = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(AS, _mm256_set1_epi16(49)), magic), 3);
  const __m256i high = _mm256_srli_epi16(_mm256_mulhi_epu16(_mm256_add_epi16(AS, _mm256_set1_epi16(50)), magic), 3);
  AHalf = _mm256_sub_epi16(high, ALow);
  ALuma = _mm256_andnot_si256(AHalf, high);
}

// Round(c - s / 100) of a colour c (0..255) from SplitLuma's ALow and AHalf.
LUMARET_TARGET_AVX2 inline __m256i LumaDifference(__m256i AC, __m256i ALow, __m256i AHalf) {
  return _mm256_andnot_si256(AHalf, _mm256_sub_epi16(AC, ALow));
}

// Round(n * amount / 100), half to even, for an amount 0..255 and |n| <= 255, as
// n * (amount div 100) + n * f with f = (amount mod 100) / 100. The rounding multiply
// mulhrs(n, y) = floor(n * y / 2^15 + 1/2) with y within 1 of f * 2^15 is n * f moved by less
// than 255 / 2^15 < 1/100; n * f + 1/2 is a multiple of 1/100, so the floor is Round(n * f)
// except at a half, where the side of the move decides. Above lies over f * 2^15 and Below
// under it: with Above a half goes away from zero (n > 0 moves up, n < 0 down), with Below
// towards it; n * (amount div 100) is an integer of the same sign, so the sums round n *
// amount / 100 the same ways. The two differ by 1 at a half only, where the even one is taken.
struct TDifferenceScale {
  __m256i Whole, Above, Below;
};

LUMARET_TARGET_AVX2 inline TDifferenceScale MakeDifferenceScale(int32_t AAmount) {
  const int32_t part = AAmount % 100, scaled = part * 32768;
  return {_mm256_set1_epi16(static_cast<int16_t>(AAmount / 100)),
          _mm256_set1_epi16(static_cast<int16_t>(scaled / 100 + 1)),
          _mm256_set1_epi16(static_cast<int16_t>((scaled + 99) / 100 - 1))};
}

LUMARET_TARGET_AVX2 inline __m256i ScaleDifference(__m256i AN, const TDifferenceScale& AScale) {
  const __m256i away = _mm256_mulhrs_epi16(AN, AScale.Above), towards = _mm256_mulhrs_epi16(AN, AScale.Below);
  const __m256i rounded = _mm256_add_epi16(_mm256_mullo_epi16(AN, AScale.Whole), away);
  // At a half, an odd sum steps back by away - towards (the sign of n) to its even neighbour.
  const __m256i odd = _mm256_and_si256(rounded, _mm256_set1_epi16(1));
  return _mm256_sub_epi16(rounded, _mm256_sign_epi16(odd, _mm256_sub_epi16(away, towards)));
}

}  // namespace lumaret::detail
#endif
