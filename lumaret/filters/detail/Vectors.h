#pragma once
// The filters' vector layer: typed lanes over a width (TScalar: no vector; TSse2: 128 bits;
// TAvx2: 256 bits), so that a kernel is written once as a template over the width and the
// run-time level picks the instantiation once per call (FormFor). Operations that pair lanes
// across halves of a vector (WidenLower/Upper, NarrowBlocks, ShiftLeft/RightBytes) work within
// each 128-bit block, as the instructions do; Narrow keeps the lanes in order at every width.
//   struct TKernel { template <class W> static R Run(...); }
//                           the vector part under `if constexpr (IsVector<W>)`, then the plain
//                           loop for what is left (all of it for TScalar)
//   FormFor<TKernel>()      &Run's entry for the level in force (SimdLevel()); at the
//                           AVX-512 level the AVX2 entry (AVX-512 kernels use intrinsics)
// Each entry is compiled for its width and inlines the whole kernel (flatten): the AVX2
// operations are inlined only there. So a kernel calls the operations itself; a helper
// template between them stays a few operations long, or the compiler may leave it a call.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <lumaret/platform/Simd.h>

namespace lumaret::detail {

struct TScalar {
  static constexpr int Bytes = 0;
};

template <class W>
constexpr bool IsVector = W::Bytes > 0;

#if defined(__SSE2__)
#define LUMARET_VECTOR_FORM __attribute__((flatten))

struct TSse2 {
  static constexpr int Bytes = 16;
  using TRaw = __m128i;
};
struct TAvx2 {
  static constexpr int Bytes = 32;
  using TRaw = __m256i;
};

// Lanes of type T (uint8_t, int16_t, uint16_t, uint32_t, uint64_t) filling one width.
template <class W, class T>
struct TVec {
  static constexpr int Lanes = W::Bytes / static_cast<int>(sizeof(T));
  typename W::TRaw Raw;
};

template <class W, class T>
constexpr int Lanes = TVec<W, T>::Lanes;

// The same bits as lanes of another type.
template <class U, class W, class T>
inline TVec<W, U> BitCast(TVec<W, T> AV) {
  return {AV.Raw};
}

// ------------------------------------------------------------------ 128 bits

template <class T>
using V128 = TVec<TSse2, T>;

template <class T>
inline V128<T> Load(TSse2, const T* AAt) {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(AAt))};
}
template <class T>
inline void Store(T* AAt, V128<T> AV) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(AAt), AV.Raw);
}
// A width's blocks from AAt, AAt + AStride, ... (one block here).
inline V128<uint8_t> LoadBlocks(TSse2, const uint8_t* AAt, ptrdiff_t) { return Load(TSse2{}, AAt); }
inline void StoreBlocks(uint8_t* AAt, ptrdiff_t, V128<uint8_t> AV) { Store(AAt, AV); }
// Lanes() bytes at AAt widened to 16-bit lanes, in order.
inline V128<uint16_t> LoadWidened(TSse2, const uint8_t* AAt) {
  return {_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(AAt)), _mm_setzero_si128())};
}
// The low 32 bits of each 64-bit lane, in order, as Lanes() 32-bit values at AAt.
inline void StoreLowHalves(int32_t* AAt, V128<uint64_t> AV) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(AAt), _mm_shuffle_epi32(AV.Raw, 0x08));
}

template <class T>
inline V128<T> Set(TSse2, T AValue) {
  if constexpr (sizeof(T) == 1) return {_mm_set1_epi8(static_cast<char>(AValue))};
  if constexpr (sizeof(T) == 2) return {_mm_set1_epi16(static_cast<short>(AValue))};
  if constexpr (sizeof(T) == 4) return {_mm_set1_epi32(static_cast<int>(AValue))};
  if constexpr (sizeof(T) == 8) return {_mm_set1_epi64x(static_cast<long long>(AValue))};
}
template <class T>
inline V128<T> Zero(TSse2) {
  return {_mm_setzero_si128()};
}

template <class T>
inline V128<T> operator+(V128<T> AA, V128<T> AB) {
  if constexpr (sizeof(T) == 1) return {_mm_add_epi8(AA.Raw, AB.Raw)};
  if constexpr (sizeof(T) == 2) return {_mm_add_epi16(AA.Raw, AB.Raw)};
  if constexpr (sizeof(T) == 4) return {_mm_add_epi32(AA.Raw, AB.Raw)};
  if constexpr (sizeof(T) == 8) return {_mm_add_epi64(AA.Raw, AB.Raw)};
}
template <class T>
inline V128<T> operator-(V128<T> AA, V128<T> AB) {
  if constexpr (sizeof(T) == 1) return {_mm_sub_epi8(AA.Raw, AB.Raw)};
  if constexpr (sizeof(T) == 2) return {_mm_sub_epi16(AA.Raw, AB.Raw)};
  if constexpr (sizeof(T) == 4) return {_mm_sub_epi32(AA.Raw, AB.Raw)};
  if constexpr (sizeof(T) == 8) return {_mm_sub_epi64(AA.Raw, AB.Raw)};
}
template <class T>
inline V128<T> operator&(V128<T> AA, V128<T> AB) {
  return {_mm_and_si128(AA.Raw, AB.Raw)};
}
template <class T>
inline V128<T> operator|(V128<T> AA, V128<T> AB) {
  return {_mm_or_si128(AA.Raw, AB.Raw)};
}
template <class T>
inline V128<T> operator^(V128<T> AA, V128<T> AB) {
  return {_mm_xor_si128(AA.Raw, AB.Raw)};
}
// ~AA & AB.
template <class T>
inline V128<T> AndNot(V128<T> AA, V128<T> AB) {
  return {_mm_andnot_si128(AA.Raw, AB.Raw)};
}
// Logical for unsigned lanes, arithmetic for signed ones.
template <class T>
inline V128<T> operator>>(V128<T> AV, int AShift) {
  if constexpr (std::is_same_v<T, int16_t>) return {_mm_srai_epi16(AV.Raw, AShift)};
  if constexpr (std::is_same_v<T, uint16_t>) return {_mm_srli_epi16(AV.Raw, AShift)};
  if constexpr (std::is_same_v<T, uint64_t>) return {_mm_srli_epi64(AV.Raw, AShift)};
}
template <class T>
inline V128<T> operator<<(V128<T> AV, int AShift) {
  if constexpr (sizeof(T) == 2) return {_mm_slli_epi16(AV.Raw, AShift)};
  if constexpr (sizeof(T) == 8) return {_mm_slli_epi64(AV.Raw, AShift)};
}
// The low half of the product (16-bit lanes).
template <class T>
inline V128<T> MulLow(V128<T> AA, V128<T> AB) {
  return {_mm_mullo_epi16(AA.Raw, AB.Raw)};
}
// (a * b) >> 16 of unsigned 16-bit lanes.
inline V128<uint16_t> MulHigh(V128<uint16_t> AA, V128<uint16_t> AB) { return {_mm_mulhi_epu16(AA.Raw, AB.Raw)}; }
// The 64-bit products of the low 32 bits of each 64-bit lane.
inline V128<uint64_t> MulLower32(V128<uint64_t> AA, V128<uint64_t> AB) { return {_mm_mul_epu32(AA.Raw, AB.Raw)}; }

inline V128<uint8_t> Min(V128<uint8_t> AA, V128<uint8_t> AB) { return {_mm_min_epu8(AA.Raw, AB.Raw)}; }
inline V128<uint8_t> Max(V128<uint8_t> AA, V128<uint8_t> AB) { return {_mm_max_epu8(AA.Raw, AB.Raw)}; }
// Unsigned 32-bit minimum, by the signed compare of both with their top bits flipped.
inline V128<uint32_t> Min(V128<uint32_t> AA, V128<uint32_t> AB) {
  const __m128i top = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i aAbove = _mm_cmpgt_epi32(_mm_xor_si128(AA.Raw, top), _mm_xor_si128(AB.Raw, top));
  return {_mm_or_si128(_mm_and_si128(aAbove, AB.Raw), _mm_andnot_si128(aAbove, AA.Raw))};
}
// (a + b + 1) >> 1.
inline V128<uint8_t> AverageRound(V128<uint8_t> AA, V128<uint8_t> AB) { return {_mm_avg_epu8(AA.Raw, AB.Raw)}; }
// a - b, at least 0.
inline V128<uint8_t> SubSaturated(V128<uint8_t> AA, V128<uint8_t> AB) { return {_mm_subs_epu8(AA.Raw, AB.Raw)}; }
// All ones where the lanes are equal, else zero.
inline V128<uint8_t> Equal(V128<uint8_t> AA, V128<uint8_t> AB) { return {_mm_cmpeq_epi8(AA.Raw, AB.Raw)}; }
// Moved up (towards the last lane) or down by N bytes within each block, zeros shifted in.
template <int N, class T>
inline V128<T> ShiftLeftBytes(V128<T> AV) {
  return {_mm_slli_si128(AV.Raw, N)};
}
template <int N, class T>
inline V128<T> ShiftRightBytes(V128<T> AV) {
  return {_mm_srli_si128(AV.Raw, N)};
}

// Bytes of each block widened to 16-bit lanes: the lower or upper half of the block.
inline V128<uint16_t> WidenLower(V128<uint8_t> AV) { return {_mm_unpacklo_epi8(AV.Raw, _mm_setzero_si128())}; }
inline V128<uint16_t> WidenUpper(V128<uint8_t> AV) { return {_mm_unpackhi_epi8(AV.Raw, _mm_setzero_si128())}; }
// 16-bit lanes (read as signed) held within 0..255 as bytes: AA's then AB's lanes of each
// block, which undoes WidenLower/WidenUpper.
template <class T>
inline V128<uint8_t> NarrowBlocks(V128<T> AA, V128<T> AB) {
  return {_mm_packus_epi16(AA.Raw, AB.Raw)};
}
// The same with the lanes in order: all of AA's, then all of AB's.
template <class T>
inline V128<uint8_t> Narrow(V128<T> AA, V128<T> AB) {
  return NarrowBlocks(AA, AB);
}

// a * b modulo 2^64 in each 64-bit lane, from three 32 x 32 -> 64 bit products.
inline V128<uint64_t> operator*(V128<uint64_t> AA, uint64_t AB) {
  const V128<uint64_t> low = Set(TSse2{}, AB & 0xFFFFFFFFu), high = Set(TSse2{}, AB >> 32);
  return MulLower32(AA, low) + ((MulLower32(AA >> 32, low) + MulLower32(AA, high)) << 32);
}
// Where the mask's lanes are all ones, AYes; elsewhere ANo.
template <class T>
inline V128<T> Select(V128<T> AMask, V128<T> AYes, V128<T> ANo) {
  return {_mm_or_si128(_mm_and_si128(AMask.Raw, AYes.Raw), _mm_andnot_si128(AMask.Raw, ANo.Raw))};
}

// ------------------------------------------------------------------ 256 bits

#define LUMARET_VECTOR_AVX2 LUMARET_TARGET_AVX2 inline

template <class T>
using V256 = TVec<TAvx2, T>;

template <class T>
LUMARET_VECTOR_AVX2 V256<T> Load(TAvx2, const T* AAt) {
  return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(AAt))};
}
template <class T>
LUMARET_VECTOR_AVX2 void Store(T* AAt, V256<T> AV) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(AAt), AV.Raw);
}
LUMARET_VECTOR_AVX2 V256<uint8_t> LoadBlocks(TAvx2, const uint8_t* AAt, ptrdiff_t AStride) {
  return {_mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(AAt))),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(AAt + AStride)), 1)};
}
// The low block first, then the high one (which may overwrite the end of the low one).
LUMARET_VECTOR_AVX2 void StoreBlocks(uint8_t* AAt, ptrdiff_t AStride, V256<uint8_t> AV) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(AAt), _mm256_castsi256_si128(AV.Raw));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(AAt + AStride), _mm256_extracti128_si256(AV.Raw, 1));
}
LUMARET_VECTOR_AVX2 V256<uint16_t> LoadWidened(TAvx2, const uint8_t* AAt) {
  return {_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(AAt)))};
}
LUMARET_VECTOR_AVX2 void StoreLowHalves(int32_t* AAt, V256<uint64_t> AV) {
  const __m256i low = _mm256_permutevar8x32_epi32(AV.Raw, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(AAt), _mm256_castsi256_si128(low));
}

template <class T>
LUMARET_VECTOR_AVX2 V256<T> Set(TAvx2, T AValue) {
  if constexpr (sizeof(T) == 1) return {_mm256_set1_epi8(static_cast<char>(AValue))};
  if constexpr (sizeof(T) == 2) return {_mm256_set1_epi16(static_cast<short>(AValue))};
  if constexpr (sizeof(T) == 4) return {_mm256_set1_epi32(static_cast<int>(AValue))};
  if constexpr (sizeof(T) == 8) return {_mm256_set1_epi64x(static_cast<long long>(AValue))};
}
template <class T>
LUMARET_VECTOR_AVX2 V256<T> Zero(TAvx2) {
  return {_mm256_setzero_si256()};
}

template <class T>
LUMARET_VECTOR_AVX2 V256<T> operator+(V256<T> AA, V256<T> AB) {
  if constexpr (sizeof(T) == 1) return {_mm256_add_epi8(AA.Raw, AB.Raw)};
  if constexpr (sizeof(T) == 2) return {_mm256_add_epi16(AA.Raw, AB.Raw)};
  if constexpr (sizeof(T) == 4) return {_mm256_add_epi32(AA.Raw, AB.Raw)};
  if constexpr (sizeof(T) == 8) return {_mm256_add_epi64(AA.Raw, AB.Raw)};
}
template <class T>
LUMARET_VECTOR_AVX2 V256<T> operator-(V256<T> AA, V256<T> AB) {
  if constexpr (sizeof(T) == 1) return {_mm256_sub_epi8(AA.Raw, AB.Raw)};
  if constexpr (sizeof(T) == 2) return {_mm256_sub_epi16(AA.Raw, AB.Raw)};
  if constexpr (sizeof(T) == 4) return {_mm256_sub_epi32(AA.Raw, AB.Raw)};
  if constexpr (sizeof(T) == 8) return {_mm256_sub_epi64(AA.Raw, AB.Raw)};
}
template <class T>
LUMARET_VECTOR_AVX2 V256<T> operator&(V256<T> AA, V256<T> AB) {
  return {_mm256_and_si256(AA.Raw, AB.Raw)};
}
template <class T>
LUMARET_VECTOR_AVX2 V256<T> operator|(V256<T> AA, V256<T> AB) {
  return {_mm256_or_si256(AA.Raw, AB.Raw)};
}
template <class T>
LUMARET_VECTOR_AVX2 V256<T> operator^(V256<T> AA, V256<T> AB) {
  return {_mm256_xor_si256(AA.Raw, AB.Raw)};
}
template <class T>
LUMARET_VECTOR_AVX2 V256<T> AndNot(V256<T> AA, V256<T> AB) {
  return {_mm256_andnot_si256(AA.Raw, AB.Raw)};
}
template <class T>
LUMARET_VECTOR_AVX2 V256<T> operator>>(V256<T> AV, int AShift) {
  if constexpr (std::is_same_v<T, int16_t>) return {_mm256_srai_epi16(AV.Raw, AShift)};
  if constexpr (std::is_same_v<T, uint16_t>) return {_mm256_srli_epi16(AV.Raw, AShift)};
  if constexpr (std::is_same_v<T, uint64_t>) return {_mm256_srli_epi64(AV.Raw, AShift)};
}
template <class T>
LUMARET_VECTOR_AVX2 V256<T> operator<<(V256<T> AV, int AShift) {
  if constexpr (sizeof(T) == 2) return {_mm256_slli_epi16(AV.Raw, AShift)};
  if constexpr (sizeof(T) == 8) return {_mm256_slli_epi64(AV.Raw, AShift)};
}
template <class T>
LUMARET_VECTOR_AVX2 V256<T> MulLow(V256<T> AA, V256<T> AB) {
  return {_mm256_mullo_epi16(AA.Raw, AB.Raw)};
}
LUMARET_VECTOR_AVX2 V256<uint16_t> MulHigh(V256<uint16_t> AA, V256<uint16_t> AB) {
  return {_mm256_mulhi_epu16(AA.Raw, AB.Raw)};
}
LUMARET_VECTOR_AVX2 V256<uint64_t> MulLower32(V256<uint64_t> AA, V256<uint64_t> AB) {
  return {_mm256_mul_epu32(AA.Raw, AB.Raw)};
}

LUMARET_VECTOR_AVX2 V256<uint8_t> Min(V256<uint8_t> AA, V256<uint8_t> AB) { return {_mm256_min_epu8(AA.Raw, AB.Raw)}; }
LUMARET_VECTOR_AVX2 V256<uint8_t> Max(V256<uint8_t> AA, V256<uint8_t> AB) { return {_mm256_max_epu8(AA.Raw, AB.Raw)}; }
LUMARET_VECTOR_AVX2 V256<uint32_t> Min(V256<uint32_t> AA, V256<uint32_t> AB) {
  return {_mm256_min_epu32(AA.Raw, AB.Raw)};
}
LUMARET_VECTOR_AVX2 V256<uint8_t> AverageRound(V256<uint8_t> AA, V256<uint8_t> AB) {
  return {_mm256_avg_epu8(AA.Raw, AB.Raw)};
}
LUMARET_VECTOR_AVX2 V256<uint8_t> SubSaturated(V256<uint8_t> AA, V256<uint8_t> AB) {
  return {_mm256_subs_epu8(AA.Raw, AB.Raw)};
}
LUMARET_VECTOR_AVX2 V256<uint8_t> Equal(V256<uint8_t> AA, V256<uint8_t> AB) {
  return {_mm256_cmpeq_epi8(AA.Raw, AB.Raw)};
}
template <int N, class T>
LUMARET_VECTOR_AVX2 V256<T> ShiftLeftBytes(V256<T> AV) {
  return {_mm256_slli_si256(AV.Raw, N)};
}
template <int N, class T>
LUMARET_VECTOR_AVX2 V256<T> ShiftRightBytes(V256<T> AV) {
  return {_mm256_srli_si256(AV.Raw, N)};
}

LUMARET_VECTOR_AVX2 V256<uint16_t> WidenLower(V256<uint8_t> AV) {
  return {_mm256_unpacklo_epi8(AV.Raw, _mm256_setzero_si256())};
}
LUMARET_VECTOR_AVX2 V256<uint16_t> WidenUpper(V256<uint8_t> AV) {
  return {_mm256_unpackhi_epi8(AV.Raw, _mm256_setzero_si256())};
}
template <class T>
LUMARET_VECTOR_AVX2 V256<uint8_t> NarrowBlocks(V256<T> AA, V256<T> AB) {
  return {_mm256_packus_epi16(AA.Raw, AB.Raw)};
}
// The in-block pack gives a0 b0 a1 b1 (8 bytes each); the permute puts it in order.
template <class T>
LUMARET_VECTOR_AVX2 V256<uint8_t> Narrow(V256<T> AA, V256<T> AB) {
  return {_mm256_permute4x64_epi64(_mm256_packus_epi16(AA.Raw, AB.Raw), 0xD8)};
}

LUMARET_VECTOR_AVX2 V256<uint64_t> operator*(V256<uint64_t> AA, uint64_t AB) {
  const V256<uint64_t> low = Set(TAvx2{}, AB & 0xFFFFFFFFu), high = Set(TAvx2{}, AB >> 32);
  return MulLower32(AA, low) + ((MulLower32(AA >> 32, low) + MulLower32(AA, high)) << 32);
}
template <class T>
LUMARET_VECTOR_AVX2 V256<T> Select(V256<T> AMask, V256<T> AYes, V256<T> ANo) {
  return {_mm256_or_si256(_mm256_and_si256(AMask.Raw, AYes.Raw), _mm256_andnot_si256(AMask.Raw, ANo.Raw))};
}

#undef LUMARET_VECTOR_AVX2

// The kernel's entry for each level; FormFor picks one.
template <class TKernel, class TFunction>
struct TForms;
template <class TKernel, class R, class... TArgs>
struct TForms<TKernel, R(TArgs...)> {
  static R Scalar(TArgs... AArgs) { return TKernel::template Run<TScalar>(AArgs...); }
  LUMARET_VECTOR_FORM static R Sse2(TArgs... AArgs) { return TKernel::template Run<TSse2>(AArgs...); }
  LUMARET_TARGET_AVX2 LUMARET_VECTOR_FORM static R Avx2(TArgs... AArgs) {
    return TKernel::template Run<TAvx2>(AArgs...);
  }
  static R (*For(TSimdLevel ALevel))(TArgs...) {
    switch (ALevel) {
      case TSimdLevel::Avx512:
      case TSimdLevel::Avx2: return Avx2;
      case TSimdLevel::Sse2: return Sse2;
      case TSimdLevel::Scalar: break;
    }
    return Scalar;
  }
};

#else

template <class TKernel, class TFunction>
struct TForms;
template <class TKernel, class R, class... TArgs>
struct TForms<TKernel, R(TArgs...)> {
  static R Scalar(TArgs... AArgs) { return TKernel::template Run<TScalar>(AArgs...); }
  static R (*For(TSimdLevel))(TArgs...) { return Scalar; }
};

#endif

// TKernel::Run for the level in force, chosen once per call of a filter.
template <class TKernel>
auto FormFor(TSimdLevel ALevel = SimdLevel()) {
  return TForms<TKernel, decltype(TKernel::template Run<TScalar>)>::For(ALevel);
}

}  // namespace lumaret::detail
