#pragma once
// 256-level byte tables over 64 bytes a step with AVX-512 VBMI: the table in four 64-byte
// parts, one two-source byte permute (vpermi2b) over parts 0-1 and one over parts 2-3, both
// indexed by the low seven bits of each byte, and the byte's top bit choosing between them.
// Tails shorter than a vector go through masked loads and stores, which touch no byte outside
// the mask. Only called after UseAvx512(), from functions compiled with LUMARET_TARGET_AVX512.
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <lumaret/platform/Simd.h>

namespace lumaret::detail {

#if defined(__SSE2__)

struct TByteTable512 {
  __m512i Part[4];
};

// ATable: 256 bytes.
LUMARET_TARGET_AVX512 inline TByteTable512 LoadByteTable512(const uint8_t* ATable) {
  TByteTable512 table;
  for (int i = 0; i < 4; ++i) table.Part[i] = _mm512_loadu_si512(ATable + 64 * i);
  return table;
}

// ATable[AIndex[i]] in every byte i; ATop is _mm512_movepi8_mask(AIndex), which lookups with
// one index share.
LUMARET_TARGET_AVX512 inline __m512i LookUp(const TByteTable512& ATable, __m512i AIndex, __mmask64 ATop) {
  const __m512i low = _mm512_permutex2var_epi8(ATable.Part[0], AIndex, ATable.Part[1]);
  const __m512i high = _mm512_permutex2var_epi8(ATable.Part[2], AIndex, ATable.Part[3]);
  return _mm512_mask_blend_epi8(ATop, low, high);
}

LUMARET_TARGET_AVX512 inline __m512i LookUp(const TByteTable512& ATable, __m512i AIndex) {
  return LookUp(ATable, AIndex, _mm512_movepi8_mask(AIndex));
}

// The mask of a vector's first ABytes bytes (none for ABytes <= 0, all from 64 on).
inline __mmask64 FirstBytes(ptrdiff_t ABytes) {
  if (ABytes <= 0) return 0;
  return ABytes >= 64 ? ~__mmask64{0} : (__mmask64{1} << ABytes) - 1;
}

// Every byte of AP[0..ABytes) through ATable (256 bytes), in place.
LUMARET_TARGET_AVX512 inline void MapBytesAvx512(uint8_t* AP, ptrdiff_t ABytes, const uint8_t* ATable) {
  const TByteTable512 table = LoadByteTable512(ATable);
  ptrdiff_t k = 0;
  for (; k + 64 <= ABytes; k += 64) _mm512_storeu_si512(AP + k, LookUp(table, _mm512_loadu_si512(AP + k)));
  if (k < ABytes) {
    const __mmask64 rest = FirstBytes(ABytes - k);
    _mm512_mask_storeu_epi8(AP + k, rest, LookUp(table, _mm512_maskz_loadu_epi8(rest, AP + k)));
  }
}

#endif

}  // namespace lumaret::detail
