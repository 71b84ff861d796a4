// Tone and colour curves: per-pixel mappings through tables built once per call.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <lumaret/filters/Filters.h>
#include <lumaret/filters/detail/ByteLookup512.h>
#include <lumaret/filters/detail/SplitColorLanes.h>
#include <lumaret/filters/detail/Vectors.h>
#include <lumaret/platform/Numeric.h>
#include <lumaret/platform/Parallel.h>
#include <lumaret/platform/Simd.h>

namespace lumaret {

namespace {

using namespace detail;

using TLevelMap = std::array<uint8_t, 256>;

constexpr Extended Pi = std::numbers::pi_v<Extended>;

// clamp(Round(x)) for any finite x, without the 64-bit range check of Round getting in the way.
inline uint8_t RoundToLevel(Extended AValue) {
  if (AValue <= -1.0L) return 0;
  if (AValue >= 256.0L) return 255;
  return static_cast<uint8_t>(ClampByte(static_cast<int>(Round(AValue))));
}

inline uint8_t ClampLevel(int64_t AValue) {
  return static_cast<uint8_t>(AValue < 0 ? 0 : (AValue > 255 ? 255 : AValue));
}

// L[i] = Round(255 * sin((i / 255) * pi / 2)), evaluated in extended and stored as double
// before rounding: L[85] is exactly 127.5 that way and becomes 128.
TLevelMap SineCurve() {
  TLevelMap curve{};
  for (int i = 0; i < 256; ++i) {
    const Extended angle = (static_cast<Extended>(i) / 255.0L) * Pi / 2.0L;
    const double level = StoreDouble(255.0L * std::sin(angle));
    curve[static_cast<size_t>(i)] = RoundToLevel(level);
  }
  return curve;
}

// Round(n / 100) with halves to even, in integers. Equal to rounding the extended quotient:
// a half is exact there, and every other quotient lies at least 0.01 away from a half.
inline int64_t RoundDiv100(int64_t AN) {
  int64_t q = AN / 100;
  const int64_t r = AN % 100;  // same sign as AN
  const int64_t twice = 2 * (r < 0 ? -r : r);
  if (twice > 100 || (twice == 100 && (q & 1) != 0)) q += AN < 0 ? -1 : 1;
  return q;
}

#if defined(__SSE2__)
// A 256-level table as sixteen 16-byte pieces for LookUpLevels. A byte shuffle gives zero where
// its index has bit 7 set: shuffled by v - 16k, piece k gives its entry v mod 16 for k <= v div 16
// and zero above, for v 0..127. Piece k holds the exclusive or of the table's 16-level blocks k
// and k - 1, so pieces 0..v div 16 together give block v div 16. Pieces 8..15 do the same for
// the levels 128..255.
using TLevelPieces = std::array<uint8_t, 256>;

TLevelPieces LevelPieces(const TLevelMap& AMap) {
  TLevelPieces pieces{};
  for (size_t i = 0; i < 256; ++i) pieces[i] = static_cast<uint8_t>(AMap[i] ^ (i % 128 >= 16 ? AMap[i - 16] : 0));
  return pieces;
}

// The pieces for LookUpLevels, each in both halves of a vector.
LUMARET_TARGET_AVX2 inline void LoadLevelPieces(const TLevelPieces& APieces, __m256i* AOut) {
  for (size_t k = 0; k < 16; ++k)
    AOut[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(APieces.data() + 16 * k)));
}

// The table's levels of 32 bytes from its pieces (each in both halves of a vector).
LUMARET_TARGET_AVX2 inline __m256i LookUpLevels(__m256i AV, const __m256i* APieces) {
  const __m256i step = _mm256_set1_epi8(16);
  __m256i low = AV, high = _mm256_xor_si256(AV, _mm256_set1_epi8(-128));
  __m256i fromLow = _mm256_shuffle_epi8(APieces[0], low), fromHigh = _mm256_shuffle_epi8(APieces[8], high);
  for (int k = 1; k < 8; ++k) {
    low = _mm256_sub_epi8(low, step);
    high = _mm256_sub_epi8(high, step);
    fromLow = _mm256_xor_si256(fromLow, _mm256_shuffle_epi8(APieces[k], low));
    fromHigh = _mm256_xor_si256(fromHigh, _mm256_shuffle_epi8(APieces[8 + k], high));
  }
  return _mm256_blendv_epi8(fromLow, fromHigh, AV);
}

// Bytes through a 256-level table (as its pieces), 32 a step.
LUMARET_TARGET_AVX2 ptrdiff_t MapBytesAvx2(uint8_t* AP, ptrdiff_t ABytes, const TLevelPieces& APieces) {
  __m256i pieces[16];
  LoadLevelPieces(APieces, pieces);
  ptrdiff_t k = 0;
  for (; k + 32 <= ABytes; k += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AP + k));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(AP + k), LookUpLevels(v, pieces));
  }
  return k;
}
#endif

// Every byte of rows 0..AHeight-1 through AMap, rows on every core.
void MapChannels(const TRowStepping& ARows, int AWidth, int AHeight, const TLevelMap& AMap) {
  const ptrdiff_t bytes = 3 * static_cast<ptrdiff_t>(AWidth);
  [[maybe_unused]] const bool avx2 = UseAvx2(), avx512 = UseAvx512();
#if defined(__SSE2__)
  const TLevelPieces pieces = avx2 && !avx512 ? LevelPieces(AMap) : TLevelPieces{};
#endif
  ParallelFor(AHeight, 16, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    const TLevelMap map = AMap;  // a local table: the pixel stores cannot reach it
    for (ptrdiff_t y = ABegin; y < AEnd; ++y) {
      uint8_t* p = ARows.Row(static_cast<int>(y));
      ptrdiff_t k = 0;
#if defined(__SSE2__)
      if (avx512) {
        MapBytesAvx512(p, bytes, map.data());
        continue;
      }
      if (avx2) k = MapBytesAvx2(p, bytes, pieces);
#endif
      // Eight bytes per load and store.
      for (; k + 8 <= bytes; k += 8) {
        uint64_t in;
        std::memcpy(&in, p + k, 8);
        uint64_t out = 0;
        for (int i = 0; i < 8; ++i) out |= static_cast<uint64_t>(map[(in >> (8 * i)) & 0xFF]) << (8 * i);
        std::memcpy(p + k, &out, 8);
      }
      for (; k < bytes; ++k) p[k] = map[p[k]];
    }
  });
}

// BrightnessContrastSaturation's levels as five byte tables: a channel c of a pixel whose
// channel sum div 3 is q becomes Curve[clamp(A[q] + S[c])], A[q] = q - S[q], with A and S held
// as 16-bit numbers by their low and high bytes. Only where every A and S lies within
// -16384..16383, so that the sums fit 16 bits.
struct TBcsTables {
  TLevelMap SLow, SHigh, ALow, AHigh, Curve;
};

#if defined(__SSE2__)
// Byte permutes between 64 packed pixels (three vectors) and their three channel planes:
// plane c takes byte 3j + c into byte j, from the first two vectors by a two-source permute
// (index bit 6 chooses the vector) and from the third where SplitFrom3 is set; packed vector
// k takes byte (64k + i) div 3 of plane (64k + i) mod 3 into byte i, from planes 0 and 1 by a
// two-source permute and from plane 2 where JoinFrom3 is set.
struct TPlaneShuffles {
  uint8_t Split[3][64], Join[3][64];
  uint64_t SplitFrom3[3], JoinFrom3[3];
};

constexpr TPlaneShuffles MakePlaneShuffles() {
  TPlaneShuffles s{};
  for (int v = 0; v < 3; ++v)
    for (int i = 0; i < 64; ++i) {
      const int source = 3 * i + v;  // plane v, byte i
      s.Split[v][i] = static_cast<uint8_t>(source & 127);
      if (source >= 128) s.SplitFrom3[v] |= uint64_t{1} << i;
      const int packed = 64 * v + i, plane = packed % 3, j = packed / 3;  // vector v, byte i
      s.Join[v][i] = static_cast<uint8_t>(plane == 1 ? 64 + j : j);
      if (plane == 2) s.JoinFrom3[v] |= uint64_t{1} << i;
    }
  return s;
}

constexpr TPlaneShuffles PlaneShuffles = MakePlaneShuffles();

// Rows ABegin..AEnd-1 through ATables, 64 pixels a step in channel planes, the last step of a
// row by masked loads and stores. Sums of three channels and their quotients by 3 in 16-bit
// lanes (m div 3 = (m * 21846) >> 16 for m <= 765), A + S in 16-bit lanes, and the clamp to
// 0..255 by the saturating pack; the unpacks and packs work within 128-bit blocks and the
// packs put back the order the unpacks took.
LUMARET_TARGET_AVX512 void BcsRowsAvx512(const TRowStepping& ARows, int AWidth, ptrdiff_t ABegin, ptrdiff_t AEnd,
                                         const TBcsTables& ATables) {
  const TByteTable512 sLow = LoadByteTable512(ATables.SLow.data()), sHigh = LoadByteTable512(ATables.SHigh.data());
  const TByteTable512 aLow = LoadByteTable512(ATables.ALow.data()), aHigh = LoadByteTable512(ATables.AHigh.data());
  const TByteTable512 curve = LoadByteTable512(ATables.Curve.data());
  __m512i split[3], join[3];
  for (int v = 0; v < 3; ++v) {
    split[v] = _mm512_loadu_si512(PlaneShuffles.Split[v]);
    join[v] = _mm512_loadu_si512(PlaneShuffles.Join[v]);
  }
  const __m512i third = _mm512_set1_epi16(21846), zero = _mm512_setzero_si512();
  const ptrdiff_t bytes = 3 * static_cast<ptrdiff_t>(AWidth);
  for (ptrdiff_t y = ABegin; y < AEnd; ++y) {
    uint8_t* const row = ARows.Row(static_cast<int>(y));
    for (ptrdiff_t k = 0; k < bytes; k += 192) {
      uint8_t* const p = row + k;
      const bool whole = bytes - k >= 192;
      const __mmask64 m0 = FirstBytes(bytes - k), m1 = FirstBytes(bytes - k - 64), m2 = FirstBytes(bytes - k - 128);
      const __m512i v0 = whole ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi8(m0, p);
      const __m512i v1 = whole ? _mm512_loadu_si512(p + 64) : _mm512_maskz_loadu_epi8(m1, p + 64);
      const __m512i v2 = whole ? _mm512_loadu_si512(p + 128) : _mm512_maskz_loadu_epi8(m2, p + 128);
      __m512i plane[3];
      for (int c = 0; c < 3; ++c)
        plane[c] = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(v0, split[c], v1), PlaneShuffles.SplitFrom3[c],
                                                split[c], v2);
      const __m512i sumLow =
          _mm512_add_epi16(_mm512_add_epi16(_mm512_unpacklo_epi8(plane[0], zero), _mm512_unpacklo_epi8(plane[1], zero)),
                           _mm512_unpacklo_epi8(plane[2], zero));
      const __m512i sumHigh =
          _mm512_add_epi16(_mm512_add_epi16(_mm512_unpackhi_epi8(plane[0], zero), _mm512_unpackhi_epi8(plane[1], zero)),
                           _mm512_unpackhi_epi8(plane[2], zero));
      const __m512i q = _mm512_packus_epi16(_mm512_mulhi_epu16(sumLow, third), _mm512_mulhi_epu16(sumHigh, third));
      const __mmask64 qTop = _mm512_movepi8_mask(q);
      const __m512i baseLowBytes = LookUp(aLow, q, qTop), baseHighBytes = LookUp(aHigh, q, qTop);
      const __m512i baseLow = _mm512_unpacklo_epi8(baseLowBytes, baseHighBytes);
      const __m512i baseHigh = _mm512_unpackhi_epi8(baseLowBytes, baseHighBytes);
      for (int c = 0; c < 3; ++c) {
        const __mmask64 top = _mm512_movepi8_mask(plane[c]);
        const __m512i low = LookUp(sLow, plane[c], top), high = LookUp(sHigh, plane[c], top);
        const __m512i level = _mm512_packus_epi16(_mm512_add_epi16(baseLow, _mm512_unpacklo_epi8(low, high)),
                                                  _mm512_add_epi16(baseHigh, _mm512_unpackhi_epi8(low, high)));
        plane[c] = LookUp(curve, level);
      }
      __m512i out[3];
      for (int v = 0; v < 3; ++v)
        out[v] = _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(plane[0], join[v], plane[1]),
                                              PlaneShuffles.JoinFrom3[v], join[v], plane[2]);
      if (whole) {
        _mm512_storeu_si512(p, out[0]);
        _mm512_storeu_si512(p + 64, out[1]);
        _mm512_storeu_si512(p + 128, out[2]);
      } else {
        _mm512_mask_storeu_epi8(p, m0, out[0]);
        _mm512_mask_storeu_epi8(p + 64, m1, out[1]);
        _mm512_mask_storeu_epi8(p + 128, m2, out[2]);
      }
    }
  }
}
#endif

}  // namespace

void BrightnessContrastSaturation(TBitmap& ABitmap, int32_t ABrightness, int32_t AContrast, int32_t ASaturation) {
  const TRowStepping rows = StepRows(ABitmap);
  const int width = ABitmap.Width(), height = ABitmap.Height();

  // At 100 the cosine would be zero.
  const int32_t contrast = AContrast == 100 ? 99 : AContrast;
  // 0.015708 is Pi / 200 to six places, kept as designed for contrast <= 0 (bit-exact
  // results; at -100 the angle passes Pi / 2 and f is a hair below zero).
  const double f = contrast >= 1 ? StoreDouble(1.0L / std::cos(contrast * (Pi / 200.0L)))
                                 : StoreDouble(std::cos(contrast * 0.015708L));

  // Contrast curve about the pivot level 170, as designed (not the middle level 128).
  TLevelMap c{};
  for (int i = 0; i < 256; ++i)
    c[static_cast<size_t>(i)] = RoundToLevel(static_cast<Extended>(i - 170) * static_cast<Extended>(f) + 170.0L);

  // Brightness as a gain in 256ths on level j - 1, plus one, then the contrast curve.
  TLevelMap t{};
  for (int j = 0; j < 256; ++j) {
    const int64_t k = (static_cast<int64_t>(j - 1) * ABrightness + 256) / 256;
    t[static_cast<size_t>(j)] = c[ClampLevel(k)];
  }

  // Saturation scales each channel's distance from the pixel's average: S of the channel
  // plus D of the channel sum, where D[m] = m div 3 - S[m div 3] spares a division per pixel.
  std::array<int64_t, 256> s{};
  for (int k = 0; k < 256; ++k) s[static_cast<size_t>(k)] = (static_cast<int64_t>(k + 1) * ASaturation) >> 8;

#if defined(__SSE2__)
  if (UseAvx512()) {
    TBcsTables tables{};
    bool fits = true;
    for (size_t k = 0; k < 256; ++k) {
      const int64_t a = static_cast<int64_t>(k) - s[k];
      fits = fits && s[k] >= -16384 && s[k] <= 16383 && a >= -16384 && a <= 16383;
      tables.SLow[k] = static_cast<uint8_t>(s[k] & 0xFF), tables.SHigh[k] = static_cast<uint8_t>((s[k] >> 8) & 0xFF);
      tables.ALow[k] = static_cast<uint8_t>(a & 0xFF), tables.AHigh[k] = static_cast<uint8_t>((a >> 8) & 0xFF);
    }
    tables.Curve = t;
    if (fits) {
      ParallelFor(height, 16,
                  [&](ptrdiff_t ABegin, ptrdiff_t AEnd) { BcsRowsAvx512(rows, width, ABegin, AEnd, tables); });
      return;
    }
  }
#endif

  std::array<int64_t, 768> d{};
  for (int m = 0; m < 768; ++m) d[static_cast<size_t>(m)] = m / 3 - s[static_cast<size_t>(m / 3)];

  // A channel's new level depends on the channel and the pixel's channel sum m alone:
  // F[m][c] = t[clamp(D[m] + S[c])], one table of 766 x 256 levels that stays in the cache.
  std::vector<uint8_t> levels(768 * 256);
  for (size_t m = 0; m < 766; ++m)
    for (size_t level = 0; level < 256; ++level) levels[m * 256 + level] = t[ClampLevel(d[m] + s[level])];
  ParallelFor(height, 16, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    const uint8_t* const table = levels.data();
    for (ptrdiff_t y = ABegin; y < AEnd; ++y) {
      uint8_t* p = rows.Row(static_cast<int>(y));
      for (int x = 0; x < width; ++x, p += 3) {
        const uint8_t* const row = table + 256 * static_cast<size_t>(p[0] + p[1] + p[2]);
        const uint8_t b = row[p[0]], g = row[p[1]], r = row[p[2]];
        p[0] = b, p[1] = g, p[2] = r;
      }
    }
  });
}

void Exposure(TBitmap& ABitmap, float AValue) {
  const TRowStepping rows = StepRows(ABitmap);
  const int width = ABitmap.Width(), height = ABitmap.Height();

  // Below -2^40 every level under 255 ends at 0 anyway; the bound keeps the products in 64 bits.
  constexpr Extended QFloor = -1099511627776.0L;
  // As designed, level i moves by q / 256 of its distance to 255, with
  // q = Round((1 - e^(-(i / 128) * (value / 128))) * 256): up for a positive value, down for a negative.
  TLevelMap e{};
  for (int i = 0; i < 256; ++i) {
    Extended ex = (static_cast<Extended>(i) / -128.0L) * (static_cast<Extended>(AValue) / 128.0L);
    if (std::isnan(ex)) ex = 0.0L;  // level 0 under an infinite value, or a NaN value
    const Extended qx = (1.0L - std::exp(ex)) * 256.0L;
    const int64_t q = qx < QFloor ? static_cast<int64_t>(QFloor) : Round(qx);
    const int64_t rest = 255 - i;
    const int64_t level = q >= 0 ? i + ((q * rest) >> 8) : i - (((-q) * rest) >> 8);
    e[static_cast<size_t>(i)] = ClampLevel(level);
  }

  MapChannels(rows, width, height, e);
}

namespace {

// Five pixels per 128-bit block and step, in place, for every mode. Three loads one byte
// apart put B, G and R of each pixel in the same lane (lanes 0, 3, ..., 12 of a block); the
// gray of those lanes is spread to the two lanes after them, and lane 15 (the next pixel's B)
// is stored back as it was. Block k starts 15k bytes after block 0 and is stored after it, so
// its store writes the pixel at lane 15 of the block before. A step reads 15 bytes a block and
// 3 more: it needs one pixel left in the row beyond its own.
constexpr uint8_t On = 0xFF;
constexpr uint8_t GrayPixelLanes[16] = {On, 0, 0, On, 0, 0, On, 0, 0, On, 0, 0, On, 0, 0, 0};
constexpr uint8_t GrayLastLane[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, On};

// (21 r + 71 g + 8 b) div 100, with w div 100 = (w * 5243) >> 19 for every w up to 25500.
template <class V>
V WeightedGray(V AB, V AG, V AR, V A21, V A71, V A8, V ADiv100) {
  return MulHigh(MulLow(AR, A21) + MulLow(AG, A71) + MulLow(AB, A8), ADiv100) >> 3;
}

template <int Mode>
struct TGrayRow {
  template <class W>
  static void Run(uint8_t* ARow, int AWidth) {
    int x = 0;
    uint8_t* p = ARow;
    if constexpr (IsVector<W>) {
      constexpr int step = 5 * (W::Bytes / 16);  // pixels
      constexpr ptrdiff_t block = 15;            // bytes from one block's pixels to the next's
      const W w;
      const auto pixelLanes = LoadBlocks(w, GrayPixelLanes, 0), lastLane = LoadBlocks(w, GrayLastLane, 0);
      const auto zero = Zero<uint8_t>(w), one = Set(w, uint8_t{1});
      const auto w21 = Set(w, uint16_t{21}), w71 = Set(w, uint16_t{71}), w8 = Set(w, uint16_t{8});
      const auto div100 = Set(w, uint16_t{5243});
      // (b + g + r) div 3 = ((b + g + r) * 21846) >> 16 for every sum up to 765.
      const auto div3 = Set(w, uint16_t{21846});
      if (AWidth > step) {
        auto b = LoadBlocks(w, p, block), g = LoadBlocks(w, p + 1, block), r = LoadBlocks(w, p + 2, block);
        for (;; x += step, p += 3 * step) {
          // The next step's bytes are loaded before this step's store: a load overlapping a
          // store just made would wait for it.
          const bool more = x + 2 * step < AWidth;
          auto nextB = b, nextG = g, nextR = r;
          if (more) {
            nextB = LoadBlocks(w, p + 3 * step, block), nextG = LoadBlocks(w, p + 3 * step + 1, block);
            nextR = LoadBlocks(w, p + 3 * step + 2, block);
          }
          const auto maxRG = Max(r, g);
          const auto hi = Max(maxRG, b), lo = Min(Min(r, g), b);
          // (hi + lo) >> 1: the rounded-up average less the odd bit.
          const auto light = AverageRound(hi, lo) - ((hi ^ lo) & one);
          auto gray = light;
          if constexpr (Mode == 1) {
            gray = NarrowBlocks(MulHigh(WidenLower(b) + WidenLower(g) + WidenLower(r), div3),
                                MulHigh(WidenUpper(b) + WidenUpper(g) + WidenUpper(r), div3));
          }
          if constexpr (Mode == 0) {
            const auto luma =
                NarrowBlocks(WeightedGray(WidenLower(b), WidenLower(g), WidenLower(r), w21, w71, w8, div100),
                             WeightedGray(WidenUpper(b), WidenUpper(g), WidenUpper(r), w21, w71, w8, div100));
            // Blue above both red and green: b - max(r, g) saturates to zero exactly when it is not.
            gray = Select(Equal(SubSaturated(b, maxRG), zero), luma, light);
          }
          gray = gray & pixelLanes;
          gray = gray | ShiftLeftBytes<1>(gray) | ShiftLeftBytes<2>(gray) | (b & lastLane);
          StoreBlocks(p, block, gray);
          if (!more) {
            x += step, p += 3 * step;
            break;
          }
          b = nextB, g = nextG, r = nextR;
        }
      }
    }
    for (; x < AWidth; ++x, p += 3) {
      const int b = p[0], g = p[1], r = p[2];
      int gray;
      if constexpr (Mode == 1) {
        gray = (r + g + b) / 3;
      } else {
        const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
        if (Mode == 2 || (b > r && b > g))
          gray = (hi + lo) >> 1;  // lightness; in hybrid mode only for blue-dominant pixels
        else
          gray = (21 * r + 71 * g + 8 * b) / 100;
      }
      p[0] = p[1] = p[2] = static_cast<uint8_t>(gray);
    }
  }
};

template <int Mode>
void GrayRows(const TRowStepping& ARows, int AWidth, ptrdiff_t ABegin, ptrdiff_t AEnd) {
  const auto grayRow = FormFor<TGrayRow<Mode>>();
  for (ptrdiff_t y = ABegin; y < AEnd; ++y) grayRow(ARows.Row(static_cast<int>(y)), AWidth);
}

}  // namespace

void Grayscale(TBitmap& ABitmap, uint8_t AMode) {
  const TRowStepping rows = StepRows(ABitmap);
  const int width = ABitmap.Width(), height = ABitmap.Height();
  if (AMode > 2) return;  // no such mode: the picture stays as it is
  ParallelFor(height, 16, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    switch (AMode) {
      case 0: GrayRows<0>(rows, width, ABegin, AEnd); break;
      case 1: GrayRows<1>(rows, width, ABegin, AEnd); break;
      default: GrayRows<2>(rows, width, ABegin, AEnd); break;
    }
  });
}

void SplitLight(TBitmap& ABitmap, int32_t ACount) {
  const TLevelMap curve = SineCurve();
  if (ACount <= 0) return;

  // ACount passes through the curve equal one pass through the curve composed ACount times.
  // The curve lies above the diagonal with fixed points 0 and 255 only, so the composition
  // settles after at most 255 rounds.
  TLevelMap map{};
  for (int i = 0; i < 256; ++i) map[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  for (int32_t n = 0; n < ACount; ++n) {
    bool changed = false;
    for (uint8_t& v : map) {
      const uint8_t next = curve[v];
      changed |= next != v;
      v = next;
    }
    if (!changed) break;
  }

  const int width = ABitmap.Width(), height = ABitmap.Height();
  if (height == 0) return;
  // Rows are asked for, not stepped: one row is fine. They lie one row size apart.
  const TRowStepping rows{ABitmap.ScanLine(0), ABitmap.BytesPerRow()};
  MapChannels(rows, width, height, map);
}

#if defined(__SSE2__)
using TByteMask = std::array<int8_t, 32>;

// A byte shuffle that puts bytes 3i + ALow and 3i + AHigh of eight pixels (24 bytes; -1 for
// none, a zero) into 16-bit lane i, low and high byte, taking them from 16 bytes loaded at the
// pixels' byte 0 (those below 16) or at their byte 8 (ASecond, the rest). Both halves alike.
constexpr TByteMask LoadMask(int ALow, int AHigh, bool ASecond) {
  TByteMask mask{};
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 2; ++k) {
      const int channel = k == 0 ? ALow : AHigh, at = 3 * i + channel;
      int8_t entry = -128;
      if (channel >= 0 && (at >= 16) == ASecond) entry = static_cast<int8_t>(ASecond ? at - 8 : at);
      mask[static_cast<size_t>(2 * i + k)] = mask[static_cast<size_t>(16 + 2 * i + k)] = entry;
    }
  return mask;
}

// A byte shuffle that gives bytes AFrom..AFrom + 15 of eight pixels stored as 24 bytes: blue and
// green from their byte pairs in 16-bit lanes (AFromRed false), red from bytes ARed + i (AFromRed).
constexpr TByteMask StoreMask(int AFrom, bool AFromRed, int ARed) {
  TByteMask mask{};
  for (int j = 0; j < 16; ++j) {
    const int at = AFrom + j, pixel = at / 3, channel = at % 3;
    int8_t entry = -128;
    if ((channel == 2) == AFromRed) entry = static_cast<int8_t>(AFromRed ? ARed + pixel : 2 * pixel + channel);
    mask[static_cast<size_t>(j)] = mask[static_cast<size_t>(16 + j)] = entry;
  }
  return mask;
}

LUMARET_TARGET_AVX2 inline __m256i LoadMaskVector(const TByteMask& AMask) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AMask.data()));
}

// Split colour of pixels 0..(returned count - 1) of a row, 32 a step, in 16-bit lanes with the
// exact roundings of SplitColorLanes.h (amounts 0..255). Sixteen pixels (48 bytes) are loaded
// as 16 bytes at bytes 0, 8, 24 and 32, pixels 0-7 in the low half of each vector and 8-15 in
// the high, and stored back the same way; the lumas of two such groups are packed to bytes for
// the curve, and the results packed to bytes with the clamp to 0..255.
constexpr int SplitColorStep = 32;

LUMARET_TARGET_AVX2 int SplitColorAvx2(uint8_t* ARow, int AWidth, int32_t AAmount, const TLevelPieces& ACurve) {
  static constexpr TByteMask BlueGreenFirst = LoadMask(0, 1, false), BlueGreenSecond = LoadMask(0, 1, true),
                             RedFirst = LoadMask(2, -1, false), RedSecond = LoadMask(2, -1, true);
  static constexpr TByteMask PairsAt0 = StoreMask(0, false, 0), PairsAt8 = StoreMask(8, false, 0),
                             RedAt0[2] = {StoreMask(0, true, 0), StoreMask(0, true, 8)},
                             RedAt8[2] = {StoreMask(8, true, 0), StoreMask(8, true, 8)};
  const __m256i blueGreenFirst = LoadMaskVector(BlueGreenFirst), blueGreenSecond = LoadMaskVector(BlueGreenSecond);
  const __m256i redFirst = LoadMaskVector(RedFirst), redSecond = LoadMaskVector(RedSecond);
  const __m256i pairsAt0 = LoadMaskVector(PairsAt0), pairsAt8 = LoadMaskVector(PairsAt8);
  const __m256i redAt0[2] = {LoadMaskVector(RedAt0[0]), LoadMaskVector(RedAt0[1])};
  const __m256i redAt8[2] = {LoadMaskVector(RedAt8[0]), LoadMaskVector(RedAt8[1])};
  const __m256i lowByte = _mm256_set1_epi16(0xFF), zero = _mm256_setzero_si256();
  const __m256i blueGreenWeights = _mm256_set1_epi16(11 | (59 << 8)), redWeight = _mm256_set1_epi16(30);
  const TDifferenceScale scale = MakeDifferenceScale(AAmount);
  __m256i curve[16];
  LoadLevelPieces(ACurve, curve);
  int x = 0;
  for (; x + SplitColorStep <= AWidth; x += SplitColorStep) {
    uint8_t* const p = ARow + 3 * static_cast<ptrdiff_t>(x);
    __m256i b[2], g[2], r[2], base[2], half[2], luma[2];
    for (int h = 0; h < 2; ++h) {
      const uint8_t* const at = p + 48 * h;
      const __m256i first =
          _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(at + 24), reinterpret_cast<const __m128i*>(at));
      const __m256i second =
          _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(at + 32), reinterpret_cast<const __m128i*>(at + 8));
      const __m256i blueGreen =
          _mm256_or_si256(_mm256_shuffle_epi8(first, blueGreenFirst), _mm256_shuffle_epi8(second, blueGreenSecond));
      r[h] = _mm256_or_si256(_mm256_shuffle_epi8(first, redFirst), _mm256_shuffle_epi8(second, redSecond));
      b[h] = _mm256_and_si256(blueGreen, lowByte);
      g[h] = _mm256_srli_epi16(blueGreen, 8);
      const __m256i sum =
          _mm256_add_epi16(_mm256_maddubs_epi16(blueGreen, blueGreenWeights), _mm256_mullo_epi16(r[h], redWeight));
      SplitLuma(sum, base[h], half[h], luma[h]);
    }
    const __m256i levels = LookUpLevels(_mm256_packus_epi16(luma[0], luma[1]), curve);
    __m256i outB[2], outG[2], outR[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i y = h == 0 ? _mm256_unpacklo_epi8(levels, zero) : _mm256_unpackhi_epi8(levels, zero);
      outB[h] = _mm256_add_epi16(y, ScaleDifference(LumaDifference(b[h], base[h], half[h]), scale));
      outG[h] = _mm256_add_epi16(y, ScaleDifference(LumaDifference(g[h], base[h], half[h]), scale));
      outR[h] = _mm256_add_epi16(y, ScaleDifference(LumaDifference(r[h], base[h], half[h]), scale));
    }
    const __m256i bytesB = _mm256_packus_epi16(outB[0], outB[1]), bytesG = _mm256_packus_epi16(outG[0], outG[1]);
    const __m256i bytesR = _mm256_packus_epi16(outR[0], outR[1]);
    for (int h = 0; h < 2; ++h) {
      uint8_t* const at = p + 48 * h;
      const __m256i pairs = h == 0 ? _mm256_unpacklo_epi8(bytesB, bytesG) : _mm256_unpackhi_epi8(bytesB, bytesG);
      const __m256i from0 =
          _mm256_or_si256(_mm256_shuffle_epi8(pairs, pairsAt0), _mm256_shuffle_epi8(bytesR, redAt0[h]));
      const __m256i from8 =
          _mm256_or_si256(_mm256_shuffle_epi8(pairs, pairsAt8), _mm256_shuffle_epi8(bytesR, redAt8[h]));
      _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(at + 24), reinterpret_cast<__m128i*>(at), from0);
      _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(at + 32), reinterpret_cast<__m128i*>(at + 8), from8);
    }
  }
  return x;
}
#endif

void SplitColor(TBitmap& ABitmap, int32_t AAmount) {
  const TLevelMap curve = SineCurve();
  const int width = ABitmap.Width(), height = ABitmap.Height();
  if (height == 0) return;
  uint8_t* const row0 = ABitmap.ScanLine(0);
  const ptrdiff_t stride = ABitmap.BytesPerRow();
#if defined(__SSE2__)
  if (UseAvx2() && AAmount >= 0 && AAmount <= 255) {
    // Every pixel in vectors: a row's last pixels (fewer than a step) through a step's buffer.
    const TLevelPieces curvePieces = LevelPieces(curve);
    ParallelFor(height, 16, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
      for (ptrdiff_t y = ABegin; y < AEnd; ++y) {
        uint8_t* const p = row0 + y * stride;
        const int x = SplitColorAvx2(p, width, AAmount, curvePieces);
        if (x == width) continue;
        std::array<uint8_t, 3 * SplitColorStep> last{};
        const size_t bytes = 3 * static_cast<size_t>(width - x);
        std::memcpy(last.data(), p + 3 * static_cast<ptrdiff_t>(x), bytes);
        SplitColorAvx2(last.data(), SplitColorStep, AAmount, curvePieces);
        std::memcpy(p + 3 * static_cast<ptrdiff_t>(x), last.data(), bytes);
      }
    });
    return;
  }
#endif
  // The colour differences from the luma are Round(n / 100) of integer forms n within
  // -22695..22695 (89 * 255), the luma Round(n / 100) of n within 0..25500: both come from
  // tables indexed by n, the differences already scaled, rounded again and held within
  // -256..256 (beyond that the clamp of luma + difference gives the same level).
  constexpr int32_t DiffReach = 89 * 255, LumaReach = 100 * 255;
  std::vector<int16_t> diffTable(2 * DiffReach + 1);
  for (int32_t n = -DiffReach; n <= DiffReach; ++n) {
    const int64_t scaled = RoundDiv100(RoundDiv100(n) * static_cast<int64_t>(AAmount));
    diffTable[static_cast<size_t>(n + DiffReach)] = static_cast<int16_t>(std::clamp<int64_t>(scaled, -256, 256));
  }
  std::vector<uint8_t> lumaTable(LumaReach + 1);
  for (int32_t n = 0; n <= LumaReach; ++n)
    lumaTable[static_cast<size_t>(n)] = curve[static_cast<size_t>(RoundDiv100(n))];
  ParallelFor(height, 16, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    const int16_t* const diff = diffTable.data() + DiffReach;  // the middle of the table: n = 0
    const uint8_t* const luma = lumaTable.data();
    for (ptrdiff_t y = ABegin; y < AEnd; ++y) {
      uint8_t* p = row0 + y * stride;
      for (int x = 0; x < width; ++x, p += 3) {
        const int32_t r = p[2], g = p[1], b = p[0];
        const int32_t l = luma[30 * r + 59 * g + 11 * b];
        const int32_t v = diff[70 * r - 59 * g - 11 * b];
        const int32_t u = diff[89 * b - 30 * r - 59 * g];
        const int32_t w = diff[41 * g - 30 * r - 11 * b];
        p[2] = static_cast<uint8_t>(ClampByte(l + v));
        p[1] = static_cast<uint8_t>(ClampByte(l + w));
        p[0] = static_cast<uint8_t>(ClampByte(l + u));
      }
    }
  });
}

}  // namespace lumaret
