#include <algorithm>
#include <cstddef>
#include <vector>

#include <lumaret/filters/Filters.h>
#include <lumaret/filters/detail/Vectors.h>
#include <lumaret/platform/Numeric.h>
#include <lumaret/platform/Parallel.h>

namespace lumaret {
namespace {

using namespace detail;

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

// Running sums of every third byte (mod 2^16): S[k] = e[k] + e[k-3] + e[k-6] + ..., eight at a
// time: two shifted additions within the vector, then the totals carried from the last three.
// The carry crosses the whole vector, so this stays at 128 bits at every vector level.
template <class W>
void RunningSumsStride3(const uint8_t* AExt, ptrdiff_t ACount, uint16_t* ASums) {
  ptrdiff_t k = 0;
  if constexpr (IsVector<W>) {
    const TSse2 w;
    auto carry = Zero<uint16_t>(w);  // lanes 0..2: S[k-3], S[k-2], S[k-1]
    for (; k + 8 <= ACount; k += 8) {
      auto x = LoadWidened(w, AExt + k);
      x = x + ShiftLeftBytes<6>(x);
      x = x + ShiftLeftBytes<12>(x);
      x = x + carry + ShiftLeftBytes<6>(carry) + ShiftLeftBytes<12>(carry);
      Store(ASums + k, x);
      carry = ShiftRightBytes<10>(x);
    }
  }
  for (; k < ACount; ++k) ASums[k] = static_cast<uint16_t>((k >= 3 ? ASums[k - 3] : 0) + AExt[k]);
}

// One row, AIterations times: running sums over the row's bytes with ARadius edge pixels
// repeated on each side, all taken before any byte is written, then every byte replaced by
// its window of 2r-1 pixels (the difference of two running sums 3 * window bytes apart).
template <class TSum>
struct TBlurRow {
  template <class W>
  static void Run(uint8_t* ARow, ptrdiff_t AWidth, ptrdiff_t ARadius, uint32_t AFactor, int32_t AIterations,
                  TSum* __restrict ASums, uint8_t* __restrict AExt) {
    constexpr bool vector = IsVector<W> && sizeof(TSum) == 2;
    const ptrdiff_t window = 2 * ARadius - 1;
    const ptrdiff_t bytes = 3 * AWidth, span = 3 * window;
    for (int32_t i = 0; i < AIterations; ++i) {
      if constexpr (vector) {
        // The line with its edge pixels repeated, then its running sums.
        uint8_t* e = AExt;
        for (ptrdiff_t l = 0; l < ARadius; ++l, e += 3) e[0] = ARow[0], e[1] = ARow[1], e[2] = ARow[2];
        std::copy(ARow, ARow + bytes, e);
        e += bytes;
        const uint8_t* last = ARow + bytes - 3;
        for (ptrdiff_t l = 0; l < ARadius; ++l, e += 3) e[0] = last[0], e[1] = last[1], e[2] = last[2];
        RunningSumsStride3<W>(AExt, bytes + 6 * ARadius, ASums);
      } else {
        TSum b = 0, g = 0, r = 0;
        TSum* s = ASums;
        const uint8_t* first = ARow;
        for (ptrdiff_t l = 0; l < ARadius; ++l, s += 3) {
          b = static_cast<TSum>(b + first[0]), g = static_cast<TSum>(g + first[1]);
          r = static_cast<TSum>(r + first[2]);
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
      if constexpr (vector) {
        // (sum * F) >> 16 is the high half of the 16 x 16 bit product; the saturating narrowing
        // is the limit to 255 (every result lies in 0..256).
        const W w;
        constexpr ptrdiff_t lanes = Lanes<W, uint16_t>;
        const auto factor = Set(w, static_cast<uint16_t>(AFactor));
        for (; k + 2 * lanes <= bytes; k += 2 * lanes) {
          const uint16_t* lo = ASums + k;
          const uint16_t* hi = ASums + k + span;
          const auto v0 = MulHigh(Load(w, hi) - Load(w, lo), factor);
          const auto v1 = MulHigh(Load(w, hi + lanes) - Load(w, lo + lanes), factor);
          Store(out + k, Narrow(v0, v1));
        }
      }
      for (; k < bytes; ++k) out[k] = BoxValue(static_cast<TSum>(ASums[k + span] - ASums[k]), AFactor);
    }
  }
};

// The column pass on ABytes neighbouring bytes of every row, AIterations times. Each byte
// column is blurred on its own, exactly as column after column; the block only lets one
// visit of a row serve all of its columns. The window sum slides down the column: the byte
// entering comes from the bitmap (not yet written), the byte leaving from a ring of the
// last 2v original rows (it may already have been written).
template <class TSum>
struct TBlurColumnBlock {
  template <class W>
  static void Run(uint8_t* const* ARows, ptrdiff_t ALeft, ptrdiff_t ABytes, ptrdiff_t AHeight, ptrdiff_t ARadius,
                  uint32_t AFactor, int32_t AIterations, TSum* __restrict AAcc, uint8_t* __restrict ARing) {
    constexpr bool vector = IsVector<W> && sizeof(TSum) == 2;
    const ptrdiff_t ringRows = 2 * ARadius;
    const ptrdiff_t last = AHeight - 1;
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
        if constexpr (vector) {
          // The row's bytes into the ring, the window values out (as in the row pass).
          const W w;
          constexpr ptrdiff_t lanes = Lanes<W, uint16_t>;
          const auto factor = Set(w, static_cast<uint16_t>(AFactor));
          for (; j + 2 * lanes <= ABytes; j += 2 * lanes) {
            Store(keep + j, Load(w, out + j));
            const auto a = MulHigh(Load(w, AAcc + j), factor);
            const auto b = MulHigh(Load(w, AAcc + j + lanes), factor);
            Store(out + j, Narrow(a, b));
          }
        }
        for (; j < ABytes; ++j) {
          keep[j] = out[j];
          out[j] = BoxValue(AAcc[j], AFactor);
        }
        if (m == last) break;
        // Window of row m + 1: row m + v enters (clamped below), row m - v + 1 leaves (clamped above).
        const uint8_t* __restrict entering = ARows[std::min(m + ARadius, last)] + ALeft;
        const uint8_t* __restrict leaving = ARing + (std::max<ptrdiff_t>(m - ARadius + 1, 0) % ringRows) * ABytes;
        j = 0;
        if constexpr (vector) {
          const W w;
          constexpr ptrdiff_t lanes = Lanes<W, uint16_t>;
          for (; j + 2 * lanes <= ABytes; j += 2 * lanes) {
            for (ptrdiff_t h = j; h < j + 2 * lanes; h += lanes)
              Store(AAcc + h, Load(w, AAcc + h) + LoadWidened(w, entering + h) - LoadWidened(w, leaving + h));
          }
        }
        for (; j < ABytes; ++j) AAcc[j] = static_cast<TSum>(AAcc[j] + entering[j] - leaving[j]);
      }
    }
  }
};

template <class TSum>
void BlurRows(uint8_t* const* ARows, ptrdiff_t AWidth, ptrdiff_t AHeight, ptrdiff_t ARadius, uint32_t AFactor,
              int32_t AIterations) {
  const auto blurRow = detail::FormFor<TBlurRow<TSum>>();
  ParallelFor(AHeight, 8, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    std::vector<TSum> sums(static_cast<size_t>(3 * (AWidth + 2 * ARadius)));
    std::vector<uint8_t> line(static_cast<size_t>(3 * (AWidth + 2 * ARadius)));
    for (ptrdiff_t y = ABegin; y < AEnd; ++y)
      blurRow(ARows[y], AWidth, ARadius, AFactor, AIterations, sums.data(), line.data());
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
  const auto blurColumnBlock = detail::FormFor<TBlurColumnBlock<TSum>>();
  ParallelFor(blocks, 1, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    std::vector<TSum> acc(static_cast<size_t>(block));
    std::vector<uint8_t> ring(static_cast<size_t>(2 * ARadius * block));
    for (ptrdiff_t b = ABegin; b < AEnd; ++b) {
      const ptrdiff_t left = b * block;
      blurColumnBlock(ARows, left, std::min(block, bytes - left), AHeight, ARadius, AFactor, AIterations, acc.data(),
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
