#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <lumaret/dialog/gxFitResample.h>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include <lumaret/platform/Errors.h>
#include <lumaret/platform/Parallel.h>
#include <lumaret/platform/Simd.h>

namespace lumaret {
namespace {

// Products of the fit are taken in 64 bits and the results kept in 32-bit range, so sizes
// beyond what the program meets cannot overflow.
int32_t MulDivTrunc(int32_t AA, int32_t AB, int32_t AC) {
  const int64_t q = static_cast<int64_t>(AA) * AB / AC;
  return q > INT32_MAX ? INT32_MAX : (q < INT32_MIN ? INT32_MIN : static_cast<int32_t>(q));
}

constexpr int FractionBits = 15;
constexpr uint32_t One = 1u << FractionBits;  // 32768 stands for 1.0
constexpr uint32_t FractionMask = One - 1;

// The source row and fraction of destination row y, whose position is y * AStep clamped to
// the last row. Positions are 64-bit: (width - 1) * 32768 passes 32 bits above 65536
// columns. Up to 65536 columns every position is the 32-bit one, as long as y * AStep stays
// below 2^32 (always so at the sizes ScaleToFit gives); beyond, the rows clamp to the last
// source row instead of wrapping back to the top.
struct TRowPosition {
  uint64_t Row;
  int32_t Fraction;
};
TRowPosition RowPosition(uint64_t AY, uint64_t AStep, uint64_t ALastRow) {
  const uint64_t lastPosition = (ALastRow << FractionBits) | FractionMask;
  const bool inside = AStep == 0 || AY <= lastPosition / AStep;  // no overflow of AY * AStep
  const uint64_t row = inside ? (AY * AStep) >> FractionBits : ALastRow;
  // The low bits of the product are exact even where the 64-bit product wraps.
  return {row < ALastRow ? row : ALastRow, static_cast<int32_t>((AY * AStep) & FractionMask)};
}

#ifdef __SSE2__
// The weights of a row for the vector steps below, eight columns at a time, into ATop and
// ABottom: the same 16-bit pairs as the SSE2 step's.
LUMARET_TARGET_AVX2 inline void RowWeightsAvx2(const uint32_t* AColumnFraction, int32_t ADestWidth, int32_t AFy,
                                               int32_t AIy, int32_t* ATop, int32_t* ABottom) {
  const __m256i iy = _mm256_set1_epi32(AIy), fy = _mm256_set1_epi32(AFy), one = _mm256_set1_epi32(1);
  const __m256i lowHalf = _mm256_set1_epi32(0xFFFF);
  int32_t x = 0;
  for (; x + 8 <= ADestWidth; x += 8) {
    const __m256i fx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AColumnFraction + x));
    const __m256i topRight = _mm256_srli_epi32(_mm256_mullo_epi32(fx, iy), FractionBits);
    const __m256i bottomRight = _mm256_srli_epi32(_mm256_mullo_epi32(fx, fy), FractionBits);
    const __m256i topLeftLess1 = _mm256_sub_epi32(_mm256_sub_epi32(iy, topRight), one);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ATop + x),
                        _mm256_or_si256(_mm256_slli_epi32(topRight, 16), _mm256_and_si256(topLeftLess1, lowHalf)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ABottom + x),
                        _mm256_or_si256(_mm256_slli_epi32(bottomRight, 16), _mm256_sub_epi32(fy, bottomRight)));
  }
  for (; x < ADestWidth; ++x) {
    const int32_t fx = static_cast<int32_t>(AColumnFraction[x]);
    const int32_t topRight = (fx * AIy) >> FractionBits, bottomRight = (fx * AFy) >> FractionBits;
    ATop[x] = static_cast<int32_t>(static_cast<uint32_t>(topRight) << 16 |
                                   (static_cast<uint32_t>(AIy - topRight - 1) & 0xFFFF));
    ABottom[x] =
        static_cast<int32_t>(static_cast<uint32_t>(bottomRight) << 16 | static_cast<uint32_t>(AFy - bottomRight));
  }
}

// The SSE2 step below on two destination pixels at once, one in each 128-bit half, with the
// row's weights in ATop and ABottom (RowWeightsAvx2). Returns the columns done.
LUMARET_TARGET_AVX2 int32_t ResampleRowAvx2(const uint8_t* AUpper, const uint8_t* ALower, const size_t* AColumnByte,
                                            int32_t ADestWidth, size_t ARowBytes, uint8_t* ADest, const int32_t* ATop,
                                            const int32_t* ABottom) {
  int32_t x = 0;
  const __m128i zero = _mm_setzero_si128();
  const __m256i zero256 = _mm256_setzero_si256();
  // Pixels x and x + 1 of a pair in the two halves of one vector; two pairs a step, whose
  // four pixels are packed into 12 bytes and stored by two stores.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m128i compact = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  uint8_t* d = ADest;
  for (; x + 3 < ADestWidth && AColumnByte[x + 3] + 8 <= ARowBytes; x += 4, d += 12) {
    __m256i shifted[2];
    for (int pair = 0; pair < 2; ++pair) {
      const int32_t at = x + 2 * pair;
      const size_t sx0 = AColumnByte[at], sx1 = AColumnByte[at + 1];
      const __m256i top = _mm256_inserti128_si256(_mm256_set1_epi32(ATop[at]), _mm_set1_epi32(ATop[at + 1]), 1);
      const __m256i bottom =
          _mm256_inserti128_si256(_mm256_set1_epi32(ABottom[at]), _mm_set1_epi32(ABottom[at + 1]), 1);
      const __m256i u = _mm256_inserti128_si256(
          _mm256_castsi128_si256(
              _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(AUpper + sx0)), zero)),
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(AUpper + sx1)), zero), 1);
      const __m256i l = _mm256_inserti128_si256(
          _mm256_castsi128_si256(
              _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ALower + sx0)), zero)),
          _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ALower + sx1)), zero), 1);
      const __m256i uPairs = _mm256_unpacklo_epi16(u, _mm256_srli_si256(u, 6));
      const __m256i lPairs = _mm256_unpacklo_epi16(l, _mm256_srli_si256(l, 6));
      const __m256i sum =
          _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(uPairs, top), _mm256_madd_epi16(lPairs, bottom)),
                           _mm256_unpacklo_epi16(u, zero256));
      shifted[pair] = _mm256_srli_epi32(sum, FractionBits);
    }
    // Halves: pixels x and x + 2 | x + 1 and x + 3, four bytes each; then in order, three bytes each.
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(shifted[0], shifted[1]), zero256);
    const __m128i pixels =
        _mm_shuffle_epi8(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(packed, order)), compact);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), pixels);
    const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(pixels, 8)));
    std::memcpy(d + 8, &last, 4);
  }
  return x;
}

// GCC 12's AVX-512 intrinsics start from an undefined vector, which it then warns of.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Eight bytes of ARow at each of four source columns, widened to 16 bits, one column in each
// 128-bit quarter.
LUMARET_TARGET_AVX512 inline __m512i Widened4(const uint8_t* ARow, const size_t* AColumnByte) {
  const auto at = [ARow](size_t AByte) { return reinterpret_cast<const __m128i*>(ARow + AByte); };
  const __m256i low =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_cvtepu8_epi16(_mm_loadl_epi64(at(AColumnByte[0])))),
                              _mm_cvtepu8_epi16(_mm_loadl_epi64(at(AColumnByte[1]))), 1);
  const __m256i high =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_cvtepu8_epi16(_mm_loadl_epi64(at(AColumnByte[2])))),
                              _mm_cvtepu8_epi16(_mm_loadl_epi64(at(AColumnByte[3]))), 1);
  return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

// The SSE2 step below on four destination pixels at once, one in each 128-bit quarter, with
// the row's weights in ATop and ABottom (RowWeightsAvx2); the four pixels' 12 bytes gathered
// by one byte permute and stored by one masked store. Returns the columns done.
LUMARET_TARGET_AVX512 int32_t ResampleRowAvx512(const uint8_t* AUpper, const uint8_t* ALower, const size_t* AColumnByte,
                                                int32_t ADestWidth, size_t ARowBytes, uint8_t* ADest,
                                                const int32_t* ATop, const int32_t* ABottom) {
  alignas(64) static constexpr uint8_t Compact[64] = {0, 1, 2, 16, 17, 18, 32, 33, 34, 48, 49, 50};
  const __m512i compact = _mm512_load_si512(Compact);
  const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  const __m512i zero = _mm512_setzero_si512();
  int32_t x = 0;
  uint8_t* d = ADest;
  for (; x + 3 < ADestWidth && AColumnByte[x + 3] + 8 <= ARowBytes; x += 4, d += 12) {
    const __m512i u = Widened4(AUpper, AColumnByte + x), l = Widened4(ALower, AColumnByte + x);
    const __m512i top = _mm512_permutexvar_epi32(
        spread, _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ATop + x))));
    const __m512i bottom = _mm512_permutexvar_epi32(
        spread, _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ABottom + x))));
    const __m512i uPairs = _mm512_unpacklo_epi16(u, _mm512_bsrli_epi128(u, 6));
    const __m512i lPairs = _mm512_unpacklo_epi16(l, _mm512_bsrli_epi128(l, 6));
    const __m512i sum =
        _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(uPairs, top), _mm512_madd_epi16(lPairs, bottom)),
                         _mm512_unpacklo_epi16(u, zero));
    // Each quarter: its pixel's three bytes first.
    const __m512i packed = _mm512_packus_epi16(_mm512_packs_epi32(_mm512_srli_epi32(sum, FractionBits), zero), zero);
    _mm_mask_storeu_epi8(d, 0x0FFF, _mm512_castsi512_si128(_mm512_permutexvar_epi8(compact, packed)));
  }
  return x;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

TFitSize ScaleToFit(int32_t AWidth, int32_t AHeight, int32_t AMaxWidth, int32_t AMaxHeight) {
  if (AWidth < AMaxWidth && AHeight < AMaxHeight) return {AWidth, AHeight};
  if (AWidth == 0 || AHeight == 0) return {0, 0};
  TFitSize r;
  if (AHeight < AWidth) {
    const int32_t b = AWidth < AMaxWidth ? AWidth : AMaxWidth;
    r.Width = b;
    r.Height = MulDivTrunc(b, AHeight, AWidth);
    if (r.Height > AMaxHeight) {
      r.Height = AMaxHeight;
      r.Width = MulDivTrunc(AMaxHeight, AWidth, AHeight);
    }
  } else {
    const int32_t c = AHeight < AMaxHeight ? AHeight : AMaxHeight;
    r.Height = c;
    r.Width = MulDivTrunc(c, AWidth, AHeight);
    if (r.Width > AMaxWidth) {
      r.Width = AMaxWidth;
      r.Height = MulDivTrunc(AMaxWidth, AHeight, AWidth);
    }
  }
  return r;
}

TDestRect ProportionalDestRect(int32_t APictureWidth, int32_t APictureHeight, int32_t AClientWidth,
                               int32_t AClientHeight) {
  TDestRect r;
  const int64_t pw = APictureWidth, ph = APictureHeight;
  const int64_t cw = std::max(AClientWidth, 0), ch = std::max(AClientHeight, 0);
  if (pw <= 0 || ph <= 0) return r;
  // Compare the aspect ratios by cross products, so the fitted side is exact and the other
  // one is truncated.
  if (pw * ch >= ph * cw) {
    r.Width = static_cast<int32_t>(cw);
    r.Height = static_cast<int32_t>(cw * ph / pw);
  } else {
    r.Height = static_cast<int32_t>(ch);
    r.Width = static_cast<int32_t>(ch * pw / ph);
  }
  r.Left = static_cast<int32_t>((cw - r.Width) / 2);
  r.Top = static_cast<int32_t>((ch - r.Height) / 2);
  return r;
}

void ResampleBilinear(const TBitmap& ASource, TBitmap& ADest) {
  if (ASource.PixelFormat() != pf24bit || ADest.PixelFormat() != pf24bit)
    throw EPlatformError("Bilinear resampling needs 24-bit bitmaps");
  // A source below 2 x 2 has no second row or column to interpolate with.
  if (ASource.Width() < 2 || ASource.Height() < 2) throw EPlatformError(ScanLineOutOfRange);
  if (&ASource == &ADest) {  // resampling in place reads from a copy
    const TBitmap copy(ASource);
    ResampleBilinear(copy, ADest);
    return;
  }
  if (ADest.Width() < 2 || ADest.Height() < 2) ADest.Assign(ASource);

  const int32_t sw = ASource.Width(), sh = ASource.Height();
  const int32_t dw = ADest.Width(), dh = ADest.Height();
  const uint8_t* const src0 = ASource.ScanLine(0);
  const ptrdiff_t srcDistance = ASource.ScanLine(1) - src0;
  uint8_t* const dst0 = ADest.ScanLine(0);
  const ptrdiff_t dstDistance = ADest.ScanLine(1) - dst0;
  std::vector<const uint8_t*> rows(static_cast<size_t>(sh));
  for (int32_t y = 0; y < sh; ++y) rows[static_cast<size_t>(y)] = src0 + y * srcDistance;

  // One step for both directions, from the widths.
  const uint64_t step = (static_cast<uint64_t>(sw - 1) << FractionBits) / static_cast<uint64_t>(dw);
  const uint64_t lastRow = static_cast<uint64_t>(sh - 1);
  const size_t rowBytes = static_cast<size_t>(sw) * 3;
  // The source column and fraction of every destination column, the same for every row.
  // The last position, (sw - 1) * (dw - 1) / dw columns, stays below the last column.
  std::vector<size_t> columnByte(static_cast<size_t>(dw));
  std::vector<uint32_t> columnFraction(static_cast<size_t>(dw));
  uint64_t fixX = 0;
  for (int32_t x = 0; x < dw; ++x, fixX += step) {
    columnByte[static_cast<size_t>(x)] = static_cast<size_t>(fixX >> FractionBits) * 3;
    columnFraction[static_cast<size_t>(x)] = static_cast<uint32_t>(fixX & FractionMask);
  }
  [[maybe_unused]] const bool sse2 = UseSse2();
  // Rows are independent: the position of row y is y * step, as the running sum gives it.
  [[maybe_unused]] const bool avx2 = UseAvx2(), avx512 = UseAvx512();
  ParallelFor(dh, 16, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    std::vector<int32_t> weights(avx2 ? 2 * static_cast<size_t>(dw) : 0);
    for (ptrdiff_t y = ABegin; y < AEnd; ++y) {
      const TRowPosition position = RowPosition(static_cast<uint64_t>(y), step, lastRow);
      const uint64_t sy = position.Row;
      const uint8_t* const upper = rows[sy];
      const uint8_t* const lower = rows[sy < lastRow ? sy + 1 : sy];
      const int32_t fy = position.Fraction;
      const int32_t iy = static_cast<int32_t>(One) - fy;
      uint8_t* d = dst0 + y * dstDistance;
      int32_t x = 0;
#ifdef __SSE2__
      if (avx2) {
        int32_t* const top = weights.data();
        int32_t* const bottom = top + dw;
        RowWeightsAvx2(columnFraction.data(), dw, fy, iy, top, bottom);
        x = avx512 ? ResampleRowAvx512(upper, lower, columnByte.data(), dw, rowBytes, d, top, bottom)
                   : ResampleRowAvx2(upper, lower, columnByte.data(), dw, rowBytes, d, top, bottom);
        d += 3 * static_cast<ptrdiff_t>(x);
      }
      // Two pairs per channel by _mm_madd_epi16: u0 * (TL - 1) + u1 * TR and l0 * BL + l1 * BR,
      // plus u0: every weight below 2^15 (TL alone reaches 32768), every sum below 2^23 as in
      // the four products. Eight bytes are read from each row, so the last columns whose
      // reads would pass the row's six bytes go the scalar way.
      const __m128i zero = _mm_setzero_si128();
      for (; sse2 && x < dw && columnByte[static_cast<size_t>(x)] + 8 <= rowBytes; ++x, d += 3) {
        const size_t sx = columnByte[static_cast<size_t>(x)];
        const int32_t fx = static_cast<int32_t>(columnFraction[static_cast<size_t>(x)]);
        const int32_t topRight = (fx * iy) >> FractionBits;
        const int32_t bottomRight = (fx * fy) >> FractionBits;
        const int32_t topLeftLess1 = iy - topRight - 1, bottomLeft = fy - bottomRight;
        const __m128i top = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(topRight) << 16 |
                                                                (static_cast<uint32_t>(topLeftLess1) & 0xFFFF)));
        const __m128i bottom = _mm_set1_epi32(
            static_cast<int32_t>(static_cast<uint32_t>(bottomRight) << 16 | static_cast<uint32_t>(bottomLeft)));
        const __m128i u = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(upper + sx)), zero);
        const __m128i l = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower + sx)), zero);
        // [c0 of the left pixel, c0 of the right, c1, c1, c2, c2, ...]
        const __m128i uPairs = _mm_unpacklo_epi16(u, _mm_srli_si128(u, 6));
        const __m128i lPairs = _mm_unpacklo_epi16(l, _mm_srli_si128(l, 6));
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(uPairs, top), _mm_madd_epi16(lPairs, bottom)),
                                          _mm_unpacklo_epi16(u, zero));
        const __m128i shifted = _mm_srli_epi32(sum, FractionBits);
        const uint32_t packed =
            static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(shifted, zero), zero)));
        d[0] = static_cast<uint8_t>(packed), d[1] = static_cast<uint8_t>(packed >> 8);
        d[2] = static_cast<uint8_t>(packed >> 16);
      }
#endif
      // u0 * TL + u1 * TR + l0 * BL + l1 * BR with TL = iy - TR, BL = fy - BR and iy = 1 - fy
      // is u0 * 1 + (l0 - u0) * fy + (u1 - u0) * TR + (l1 - l0) * BR: the same integer, below
      // 2^23, from three products instead of four.
      for (; x < dw; ++x, d += 3) {
        const size_t sx = columnByte[static_cast<size_t>(x)];
        const int32_t fx = static_cast<int32_t>(columnFraction[static_cast<size_t>(x)]);
        const int32_t topRight = (fx * iy) >> FractionBits;
        const int32_t bottomRight = (fx * fy) >> FractionBits;
        const uint8_t* const u = upper + sx;
        const uint8_t* const l = lower + sx;
        for (int c = 0; c < 3; ++c) {
          const int32_t u0 = u[c], u1 = u[3 + c], l0 = l[c], l1 = l[3 + c];
          const int32_t v = (u0 << FractionBits) + (l0 - u0) * fy + (u1 - u0) * topRight + (l1 - l0) * bottomRight;
          d[c] = static_cast<uint8_t>(v >> FractionBits);
        }
      }
    }
  });
}

bool RescaleToFit(TBitmap& APicture, int32_t AAreaWidth, int32_t AAreaHeight, TBitmap& AImg) {
  const TFitSize fit = ScaleToFit(APicture.Width(), APicture.Height(), AAreaWidth, AAreaHeight);
  if (fit.Width < 2 || fit.Height < 2) return false;
  APicture.SetPixelFormat(pf24bit);
  // Resampled aside: a failure leaves the working copy as it was.
  TBitmap scaled(fit.Width, fit.Height, pf24bit);
  ResampleBilinear(APicture, scaled);
  AImg = std::move(scaled);
  return true;
}

TBitmap MakePreviewCopy(const TBitmap& AImg, int32_t AAreaWidth, int32_t AAreaHeight) {
  if (AImg.Width() < 2 || AImg.Height() < 2) return TBitmap();
  const TFitSize fit = ScaleToFit(AImg.Width(), AImg.Height(), AAreaWidth, AAreaHeight);
  TBitmap dest(fit.Width, fit.Height, pf24bit);
  if (AImg.PixelFormat() == pf24bit) {  // read directly: the copy would only change the format
    ResampleBilinear(AImg, dest);
  } else {
    TBitmap source(AImg);
    source.SetPixelFormat(pf24bit);
    ResampleBilinear(source, dest);
  }
  return dest;
}

}  // namespace lumaret
