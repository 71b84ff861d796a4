#include <algorithm>
#include <cstddef>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <lumaret/filters/Filters.h>
#include <lumaret/platform/Numeric.h>
#include <lumaret/platform/Parallel.h>
#include <lumaret/platform/Simd.h>

namespace lumaret {
namespace {

constexpr int FixedShift = 16;
constexpr Extended FixedOne = 65536.0L;  // == 1 << FixedShift

// Factor of a window of n pixels: Round((1 / n) * 65536) in extended precision. n is odd, so
// no half arises; the reciprocal is rounded, so n * F may miss 65536 by a little either way.
uint32_t BlurFactor(int64_t AWindow) {
  return static_cast<uint32_t>(Round(1.0L / static_cast<Extended>(AWindow) * FixedOne));
}

// (window sum * F) >> 16 in 32 bits, limited to 255 (beyond radius 276 it can exceed 255).
// Every byte of a line is its own channel of its own pixel, so both passes work on bytes.
// Sums are kept modulo 2^16 (TSum = uint16_t) when every window sum is below 2^16 and F is
// too: their differences are then the exact window sums, and vectors hold twice as many.
// Otherwise they are kept modulo 2^32, as wide as the product.
template <class TSum>
inline uint8_t BoxValue(TSum ASum, uint32_t AFactor) {
  return static_cast<uint8_t>(std::min<uint32_t>((static_cast<uint32_t>(ASum) * AFactor) >> FixedShift, 255));
}

bool FitsSixteenBits(ptrdiff_t AWindow, uint32_t AFactor) { return AWindow * 255 < 65536 && AFactor < 65536; }

// One row, AIterations times: running sums over the row's bytes with ARadius edge pixels
// repeated on each side, all taken before any byte is written, then every byte replaced by
// its window of 2r-1 pixels (the difference of two running sums 3 * window bytes apart).
#if defined(__SSE2__)
// Running sums of every third byte (mod 2^16): S[k] = e[k] + e[k-3] + e[k-6] + ..., eight at a
// time: two shifted additions within the vector, then the totals carried from the last three.
void RunningSumsStride3(const uint8_t* AExt, ptrdiff_t ACount, uint16_t* ASums) {
  const __m128i zero = _mm_setzero_si128();
  __m128i carry = zero;  // lanes 0..2: S[k-3], S[k-2], S[k-1]
  ptrdiff_t k = 0;
  for (; k + 8 <= ACount; k += 8) {
    __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(AExt + k)), zero);
    x = _mm_add_epi16(x, _mm_slli_si128(x, 6));
    x = _mm_add_epi16(x, _mm_slli_si128(x, 12));
    const __m128i c = _mm_add_epi16(_mm_add_epi16(carry, _mm_slli_si128(carry, 6)), _mm_slli_si128(carry, 12));
    x = _mm_add_epi16(x, c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ASums + k), x);
    carry = _mm_srli_si128(x, 10);
  }
  for (; k < ACount; ++k) ASums[k] = static_cast<uint16_t>((k >= 3 ? ASums[k - 3] : 0) + AExt[k]);
}
#endif

#if defined(__SSE2__)
// (sum * F) >> 16 of 32 bytes a step: the unsigned high half of the 16 x 16 bit product, the
// saturating pack as the limit to 255; the in-lane pack's order is put right by the permute.
LUMARET_TARGET_AVX2 ptrdiff_t BoxValuesAvx2(const uint16_t* ALo, const uint16_t* AHi, uint16_t AFactor,
                                            ptrdiff_t ABytes, uint8_t* AOut) {
  const __m256i factor = _mm256_set1_epi16(static_cast<short>(AFactor));
  ptrdiff_t k = 0;
  for (; k + 32 <= ABytes; k += 32) {
    const __m256i* lo = reinterpret_cast<const __m256i*>(ALo + k);
    const __m256i* hi = reinterpret_cast<const __m256i*>(AHi + k);
    const __m256i v0 = _mm256_mulhi_epu16(_mm256_sub_epi16(_mm256_loadu_si256(hi), _mm256_loadu_si256(lo)), factor);
    const __m256i v1 =
        _mm256_mulhi_epu16(_mm256_sub_epi16(_mm256_loadu_si256(hi + 1), _mm256_loadu_si256(lo + 1)), factor);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(AOut + k),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), 0xD8));
  }
  return k;
}
#endif

template <class TSum>
void BlurRow(uint8_t* ARow, ptrdiff_t AWidth, ptrdiff_t ARadius, uint32_t AFactor, int32_t AIterations,
             TSum* __restrict ASums, uint8_t* __restrict AExt) {
  const ptrdiff_t window = 2 * ARadius - 1;
  const ptrdiff_t bytes = 3 * AWidth, span = 3 * window;
  [[maybe_unused]] const bool sse2 = UseSse2(), avx2 = UseAvx2();
  for (int32_t i = 0; i < AIterations; ++i) {
#if defined(__SSE2__)
    if (sizeof(TSum) == 2 && sse2) {
      // The line with its edge pixels repeated, then its running sums.
      uint8_t* e = AExt;
      for (ptrdiff_t l = 0; l < ARadius; ++l, e += 3) e[0] = ARow[0], e[1] = ARow[1], e[2] = ARow[2];
      std::copy(ARow, ARow + bytes, e);
      e += bytes;
      const uint8_t* last = ARow + bytes - 3;
      for (ptrdiff_t l = 0; l < ARadius; ++l, e += 3) e[0] = last[0], e[1] = last[1], e[2] = last[2];
      RunningSumsStride3(AExt, bytes + 6 * ARadius, reinterpret_cast<uint16_t*>(ASums));
    } else
#endif
    {
      TSum b = 0, g = 0, r = 0;
      TSum* s = ASums;
      const uint8_t* first = ARow;
      for (ptrdiff_t l = 0; l < ARadius; ++l, s += 3) {
        b = static_cast<TSum>(b + first[0]), g = static_cast<TSum>(g + first[1]), r = static_cast<TSum>(r + first[2]);
        s[0] = b, s[1] = g, s[2] = r;
      }
      for (ptrdiff_t x = 0; x < bytes; x += 3, s += 3) {
        b = static_cast<TSum>(b + ARow[x]), g = static_cast<TSum>(g + ARow[x + 1]);
        r = static_cast<TSum>(r + ARow[x + 2]);
        s[0] = b, s[1] = g, s[2] = r;
      }
      const uint8_t* last = ARow + bytes - 3;
      for (ptrdiff_t l = 0; l < ARadius; ++l, s += 3) {
        b = static_cast<TSum>(b + last[0]), g = static_cast<TSum>(g + last[1]), r = static_cast<TSum>(r + last[2]);
        s[0] = b, s[1] = g, s[2] = r;
      }
    }
    uint8_t* __restrict out = ARow;
    ptrdiff_t k = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(TSum) == 2) {
      if (avx2) k = BoxValuesAvx2(ASums, ASums + span, static_cast<uint16_t>(AFactor), bytes, out);
    }
    if (sizeof(TSum) == 2 && sse2) {
      // (sum * F) >> 16 is the high half of the 16 x 16 bit product; the saturating pack is
      // the limit to 255 (every result lies in 0..256).
      const __m128i factor = _mm_set1_epi16(static_cast<short>(AFactor));
      for (; k + 16 <= bytes; k += 16) {
        const __m128i* lo = reinterpret_cast<const __m128i*>(ASums + k);
        const __m128i* hi = reinterpret_cast<const __m128i*>(ASums + k + span);
        const __m128i v0 = _mm_mulhi_epu16(_mm_sub_epi16(_mm_loadu_si128(hi), _mm_loadu_si128(lo)), factor);
        const __m128i v1 = _mm_mulhi_epu16(_mm_sub_epi16(_mm_loadu_si128(hi + 1), _mm_loadu_si128(lo + 1)), factor);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(v0, v1));
      }
    }
#endif
    for (; k < bytes; ++k) out[k] = BoxValue(static_cast<TSum>(ASums[k + span] - ASums[k]), AFactor);
  }
}

#if defined(__SSE2__)
// One row of the column pass, 32 bytes a step: the row's bytes into the ring, the window
// values out. The sums are held in byte order, as in the SSE2 and plain forms.
LUMARET_TARGET_AVX2 ptrdiff_t ColumnOutAvx2(const uint16_t* AAcc, uint16_t AFactor, ptrdiff_t ABytes, uint8_t* AOut,
                                            uint8_t* AKeep) {
  const __m256i factor = _mm256_set1_epi16(static_cast<short>(AFactor));
  ptrdiff_t j = 0;
  for (; j + 32 <= ABytes; j += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(AKeep + j),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AOut + j)));
    const __m256i a = _mm256_mulhi_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(AAcc + j)), factor);
    const __m256i b = _mm256_mulhi_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(AAcc + j + 16)), factor);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(AOut + j),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  }
  return j;
}

// The window slid down one row, 32 sums a step.
LUMARET_TARGET_AVX2 ptrdiff_t ColumnSlideAvx2(uint16_t* AAcc, const uint8_t* AEntering, const uint8_t* ALeaving,
                                              ptrdiff_t ABytes) {
  ptrdiff_t j = 0;
  for (; j + 32 <= ABytes; j += 32) {
    for (int h = 0; h < 2; ++h) {
      const __m256i in =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(AEntering + j + 16 * h)));
      const __m256i gone =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ALeaving + j + 16 * h)));
      __m256i* acc = reinterpret_cast<__m256i*>(AAcc + j + 16 * h);
      _mm256_storeu_si256(acc, _mm256_sub_epi16(_mm256_add_epi16(_mm256_loadu_si256(acc), in), gone));
    }
  }
  return j;
}
#endif

// The column pass on ABytes neighbouring bytes of every row, AIterations times. Each byte
// column is blurred on its own, exactly as column after column; the block only lets one
// visit of a row serve all of its columns. The window sum slides down the column: the byte
// entering comes from the bitmap (not yet written), the byte leaving from a ring of the
// last 2v original rows (it may already have been written).
template <class TSum>
void BlurColumnBlock(uint8_t* const* ARows, ptrdiff_t ALeft, ptrdiff_t ABytes, ptrdiff_t AHeight, ptrdiff_t ARadius,
                     uint32_t AFactor, int32_t AIterations, TSum* __restrict AAcc, uint8_t* __restrict ARing) {
  const ptrdiff_t ringRows = 2 * ARadius;
  const ptrdiff_t last = AHeight - 1;
  [[maybe_unused]] const bool sse2 = sizeof(TSum) == 2 && UseSse2(), avx2 = sizeof(TSum) == 2 && UseAvx2();
#if defined(__SSE2__)
  const __m128i factor = _mm_set1_epi16(static_cast<short>(AFactor));
#endif
  for (int32_t i = 0; i < AIterations; ++i) {
    // Window of row 0: rows -(v-1)..v-1, clamped into the picture.
    const uint8_t* top = ARows[0] + ALeft;
    for (ptrdiff_t j = 0; j < ABytes; ++j) AAcc[j] = static_cast<TSum>((ARadius - 1) * top[j]);
    for (ptrdiff_t k = 0; k < ARadius; ++k) {
      const uint8_t* row = ARows[std::min(k, last)] + ALeft;
      for (ptrdiff_t j = 0; j < ABytes; ++j) AAcc[j] = static_cast<TSum>(AAcc[j] + row[j]);
    }
    for (ptrdiff_t m = 0; m < AHeight; ++m) {
      uint8_t* __restrict out = ARows[m] + ALeft;
      uint8_t* __restrict keep = ARing + (m % ringRows) * ABytes;
      ptrdiff_t j = 0;
#if defined(__SSE2__)
      if constexpr (sizeof(TSum) == 2) {
        if (avx2) j = ColumnOutAvx2(AAcc, static_cast<uint16_t>(AFactor), ABytes, out, keep);
      }
      if (sse2) {
        for (; j + 16 <= ABytes; j += 16) {
          const __m128i original = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + j));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(keep + j), original);
          const __m128i a = _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(AAcc + j)), factor);
          const __m128i b = _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(AAcc + j + 8)), factor);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(a, b));
        }
      }
#endif
      for (; j < ABytes; ++j) {
        keep[j] = out[j];
        out[j] = BoxValue(AAcc[j], AFactor);
      }
      if (m == last) break;
      // Window of row m + 1: row m + v enters (clamped below), row m - v + 1 leaves (clamped above).
      const uint8_t* __restrict entering = ARows[std::min(m + ARadius, last)] + ALeft;
      const uint8_t* __restrict leaving = ARing + (std::max<ptrdiff_t>(m - ARadius + 1, 0) % ringRows) * ABytes;
      j = 0;
#if defined(__SSE2__)
      if constexpr (sizeof(TSum) == 2) {
        if (avx2) j = ColumnSlideAvx2(AAcc, entering, leaving, ABytes);
      }
      if (sse2) {
        const __m128i zero = _mm_setzero_si128();
        for (; j + 16 <= ABytes; j += 16) {
          const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entering + j));
          const __m128i gone = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving + j));
          __m128i* acc = reinterpret_cast<__m128i*>(AAcc + j);
          const __m128i a = _mm_sub_epi16(_mm_add_epi16(_mm_loadu_si128(acc), _mm_unpacklo_epi8(in, zero)),
                                          _mm_unpacklo_epi8(gone, zero));
          const __m128i b = _mm_sub_epi16(_mm_add_epi16(_mm_loadu_si128(acc + 1), _mm_unpackhi_epi8(in, zero)),
                                          _mm_unpackhi_epi8(gone, zero));
          _mm_storeu_si128(acc, a);
          _mm_storeu_si128(acc + 1, b);
        }
      }
#endif
      for (; j < ABytes; ++j) AAcc[j] = static_cast<TSum>(AAcc[j] + entering[j] - leaving[j]);
    }
  }
}

template <class TSum>
void BlurRows(uint8_t* const* ARows, ptrdiff_t AWidth, ptrdiff_t AHeight, ptrdiff_t ARadius, uint32_t AFactor,
              int32_t AIterations) {
  ParallelFor(AHeight, 8, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    std::vector<TSum> sums(static_cast<size_t>(3 * (AWidth + 2 * ARadius)));
    std::vector<uint8_t> line(static_cast<size_t>(3 * (AWidth + 2 * ARadius)));
    for (ptrdiff_t y = ABegin; y < AEnd; ++y)
      BlurRow(ARows[y], AWidth, ARadius, AFactor, AIterations, sums.data(), line.data());
  });
}

template <class TSum>
void BlurColumns(uint8_t* const* ARows, ptrdiff_t AWidth, ptrdiff_t AHeight, ptrdiff_t ARadius, uint32_t AFactor,
                 int32_t AIterations) {
  // Blocks of bytes sized so that one block of every row stays in the cache across iterations:
  // 512 KiB (a common per-core L2 size) over the rows, in whole 64-byte cache lines.
  const ptrdiff_t bytes = 3 * AWidth;
  const ptrdiff_t block = std::clamp<ptrdiff_t>((512 * 1024 / std::max<ptrdiff_t>(AHeight, 1)) / 64 * 64, 64, 4096);
  const ptrdiff_t blocks = (bytes + block - 1) / block;
  ParallelFor(blocks, 1, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    std::vector<TSum> acc(static_cast<size_t>(block));
    std::vector<uint8_t> ring(static_cast<size_t>(2 * ARadius * block));
    for (ptrdiff_t b = ABegin; b < AEnd; ++b) {
      const ptrdiff_t left = b * block;
      BlurColumnBlock(ARows, left, std::min(block, bytes - left), AHeight, ARadius, AFactor, AIterations, acc.data(),
                      ring.data());
    }
  });
}

}  // namespace

void BoxBlur(TBitmap& ABitmap, int32_t AHorizontal, int32_t AVertical, int32_t AIterations) {
  if (AHorizontal == 0 && AVertical == 0) return;
  const TRowStepping stepping = StepRows(ABitmap);  // one-row bitmap: raises before any change
  const ptrdiff_t width = ABitmap.Width();
  const ptrdiff_t height = ABitmap.Height();
  const ptrdiff_t h = AHorizontal, v = AVertical;
  if (AIterations <= 0 || width <= 0) return;

  std::vector<uint8_t*> rows(static_cast<size_t>(height));
  rows[0] = stepping.Row0;
  for (ptrdiff_t y = 1; y < height; ++y) rows[y] = rows[y - 1] + stepping.Distance;

  if (h > 0) {
    const uint32_t factor = BlurFactor(2 * h - 1);
    if (FitsSixteenBits(2 * h - 1, factor))
      BlurRows<uint16_t>(rows.data(), width, height, h, factor, AIterations);
    else
      BlurRows<uint32_t>(rows.data(), width, height, h, factor, AIterations);
  }
  if (v > 0) {
    const uint32_t factor = BlurFactor(2 * v - 1);
    if (FitsSixteenBits(2 * v - 1, factor))
      BlurColumns<uint16_t>(rows.data(), width, height, v, factor, AIterations);
    else
      BlurColumns<uint32_t>(rows.data(), width, height, v, factor, AIterations);
  }
}

}  // namespace lumaret
