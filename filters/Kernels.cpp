#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <lumaret/filters/Filters.h>
#include <lumaret/platform/Numeric.h>
#include <lumaret/platform/Parallel.h>

namespace lumaret {

// clang-format off
const std::array<TKernel3x3, KernelCount> KernelTable = {{
    {{ 0,  0,  0,   0,   1,  0,   0,  0,  0},  1},  // 1: copy
    {{ 0,  0,  0,   0,   1,  1,   0,  1,  1},  4},  // 2
    {{ 1,  2,  1,   2,  20,  2,   1,  2,  1}, 32},  // 3: smooth
    {{ 2,  1,  2,   1,  20,  1,   2,  1,  2}, 32},  // 4: smooth
    {{-1, -2, -1,  -2,  28, -2,  -1, -2, -1}, 16},  // 5: sharpen
    {{-2, -1, -2,  -1,  28, -1,  -2, -1, -2}, 16},  // 6: sharpen
    {{ 0, -1,  0,  -1,   6, -1,   0, -1,  0},  2},  // 7
    {{-5, -5, -5,  -5,  42, -5,  -5, -5, -5},  2},  // 8
    {{-1, -1, -1,  -1,   9, -1,  -1, -1, -1},  1},  // 9
    {{ 0, -1,  0,  -1,   1,  1,   0,  1,  0},  1},  // 10
    {{ 0,  0,  0,   0,   1,  0,   0,  0,  0},  1},  // 11: copy
    {{ 1,  1,  1,   1,  -8,  1,   1,  1,  1},  1},  // 12: weights add to 0
    {{ 3,  3,  3,   3, -25,  3,   3,  3,  3},  1},  // 13: weights add to -1
    {{ 0, -1, -1,   0,   2,  0,   0,  0,  0},  1},  // 14: weights add to 0
    {{ 1,  1,  1,   1,   1,  1,   1,  1,  1},  9},  // 15
    {{ 3,  3,  3,   3,   8,  3,   3,  3,  3}, 32},  // 16
    {{ 1,  2,  1,   2,   4,  2,   1,  2,  1}, 16},  // 17
    {{ 0,  1,  0,   1,  -4,  1,   0,  1,  0},  1},  // 18: weights add to 0
    {{ 0, -1,  0,  -1,  10, -1,   0, -1,  0},  6},  // 19
    {{-1,  0, -1,   0,   7,  0,  -1,  0, -1},  3},  // 20
}};
// clang-format on

namespace {

// Two steps per row, over the row's bytes (B, G, R interleaved, so the horizontal neighbours of
// a byte lie 3 bytes away). First the part of every sum that does not depend on this row's new
// values, for the whole row at once: in place the rows above already hold their new values and
// the pixel itself, its right neighbour and the row below still hold the old ones. Then, left to
// right, the left neighbour's term (in place: the value just computed for it), the truncating
// division and the clamp. A divisor known at compile time turns the division into a multiply.
template <bool InPlace, int32_t FixedDivisor>
void ConvolveRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, const TKernel3x3 AKernel,
                 ptrdiff_t AEndByte, int32_t* __restrict sums) {
  const int32_t w0 = AKernel.W[0], w1 = AKernel.W[1], w2 = AKernel.W[2];
  const int32_t w3 = AKernel.W[3], w4 = AKernel.W[4], w5 = AKernel.W[5];
  const int32_t w6 = AKernel.W[6], w7 = AKernel.W[7], w8 = AKernel.W[8];
  const int32_t divisor = FixedDivisor != 0 ? FixedDivisor : AKernel.Divisor;
  constexpr ptrdiff_t firstByte = 3;  // interior columns
  for (ptrdiff_t i = firstByte; i < AEndByte; ++i) {
    int32_t sum = w0 * up[i - 3] + w1 * up[i] + w2 * up[i + 3] + w4 * mid[i] + w5 * mid[i + 3] + w6 * down[i - 3] +
                  w7 * down[i] + w8 * down[i + 3];
    if constexpr (!InPlace) sum += w3 * mid[i - 3];
    sums[i] = sum;
  }
  if constexpr (InPlace) {
    int32_t left[3] = {mid[0], mid[1], mid[2]};  // column 0 is never written
    for (ptrdiff_t i = firstByte; i < AEndByte; i += 3) {
      int32_t value[3];  // all three channels before the pixel is stored
      for (int c = 0; c < 3; ++c) value[c] = ClampByte((sums[i + c] + w3 * left[c]) / divisor);
      for (int c = 0; c < 3; ++c) out[i + c] = static_cast<uint8_t>(value[c]), left[c] = value[c];
    }
  } else {
    for (ptrdiff_t i = firstByte; i < AEndByte; ++i) out[i] = static_cast<uint8_t>(ClampByte(sums[i] / divisor));
  }
}

template <bool InPlace, int32_t FixedDivisor>
void ConvolveRows(const TBitmap& ASource, TBitmap& ADest, const TKernel3x3& AKernel) {
  const int width = ADest.Width();
  const int height = ADest.Height();
  const ptrdiff_t endByte = 3 * static_cast<ptrdiff_t>(width - 1);
  const size_t sumCount = static_cast<size_t>(3 * static_cast<ptrdiff_t>(width));
  auto convolveRow = [&](int y, int32_t* sums) {
    ConvolveRow<InPlace, FixedDivisor>(ASource.ScanLine(y - 1), ASource.ScanLine(y), ASource.ScanLine(y + 1),
                                       ADest.ScanLine(y), AKernel, endByte, sums);
  };
  if constexpr (InPlace) {
    // Raster order: each row reads the new values of the row above.
    std::vector<int32_t> partial(sumCount);
    for (int y = 1; y < height - 1; ++y) convolveRow(y, partial.data());
  } else {
    // Into a second bitmap the rows are independent.
    ParallelFor(height - 2, 16, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
      std::vector<int32_t> partial(sumCount);
      for (ptrdiff_t y = ABegin + 1; y < AEnd + 1; ++y) convolveRow(static_cast<int>(y), partial.data());
    });
  }
}

// ------------------------------------------------------------------ in place, fast form

// Every kernel's sums lie within 255 times its negative and its positive weights; they fit
// 16 bits, so the part of a sum that does not wait for the left neighbour is taken eight
// bytes at a time in 16-bit lanes, exactly.
struct TSumRange {
  int32_t Lowest = 0, Highest = 0;
};

TSumRange SumRange(const TKernel3x3& AKernel) {
  TSumRange range;
  for (const int32_t w : AKernel.W) (w < 0 ? range.Lowest : range.Highest) += 255 * w;
  return range;
}

bool FitsSixteenBits(const TSumRange& ARange) { return ARange.Lowest >= -32768 && ARange.Highest <= 32767; }

// Partial sums (all but the left neighbour's term) of bytes ABegin..AEnd-1 of one row.
void PartialSums(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const TKernel3x3& AKernel,
                 ptrdiff_t ABegin, ptrdiff_t AEnd, int16_t* __restrict sums) {
  const int32_t w0 = AKernel.W[0], w1 = AKernel.W[1], w2 = AKernel.W[2], w4 = AKernel.W[4], w5 = AKernel.W[5];
  const int32_t w6 = AKernel.W[6], w7 = AKernel.W[7], w8 = AKernel.W[8];
  ptrdiff_t i = ABegin;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  auto load = [zero](const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  };
  const __m128i k0 = _mm_set1_epi16(static_cast<int16_t>(w0)), k1 = _mm_set1_epi16(static_cast<int16_t>(w1));
  const __m128i k2 = _mm_set1_epi16(static_cast<int16_t>(w2)), k4 = _mm_set1_epi16(static_cast<int16_t>(w4));
  const __m128i k5 = _mm_set1_epi16(static_cast<int16_t>(w5)), k6 = _mm_set1_epi16(static_cast<int16_t>(w6));
  const __m128i k7 = _mm_set1_epi16(static_cast<int16_t>(w7)), k8 = _mm_set1_epi16(static_cast<int16_t>(w8));
  // The loads at i + 3 end at byte i + 10, inside the row while i + 8 <= AEnd <= last column's start.
  for (; i + 8 <= AEnd; i += 8) {
    __m128i s = _mm_mullo_epi16(load(up + i - 3), k0);
    s = _mm_add_epi16(s, _mm_mullo_epi16(load(up + i), k1));
    s = _mm_add_epi16(s, _mm_mullo_epi16(load(up + i + 3), k2));
    s = _mm_add_epi16(s, _mm_mullo_epi16(load(mid + i), k4));
    s = _mm_add_epi16(s, _mm_mullo_epi16(load(mid + i + 3), k5));
    s = _mm_add_epi16(s, _mm_mullo_epi16(load(down + i - 3), k6));
    s = _mm_add_epi16(s, _mm_mullo_epi16(load(down + i), k7));
    s = _mm_add_epi16(s, _mm_mullo_epi16(load(down + i + 3), k8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), s);
  }
#endif
  for (; i < AEnd; ++i)
    sums[i] = static_cast<int16_t>(w0 * up[i - 3] + w1 * up[i] + w2 * up[i + 3] + w4 * mid[i] + w5 * mid[i + 3] +
                                   w6 * down[i - 3] + w7 * down[i] + w8 * down[i + 3]);
}

// Left to right over bytes ABegin..AEnd-1 (whole pixels): the left neighbour's new value
// times W3 completes the sum, and AFinish (indexed by the whole sum) holds the truncating
// division and the clamp. W3 known at compile time keeps the chain from pixel to pixel short.
template <int32_t FixedW3>
void FinishInPlace(const int16_t* sums, const uint8_t* AFinish, int32_t AW3, ptrdiff_t ABegin, ptrdiff_t AEnd,
                   uint8_t* out) {
  const int32_t w3 = FixedW3 != 1000 ? FixedW3 : AW3;  // 1000: no weight is fixed, AW3 is read
  int32_t l0 = out[ABegin - 3], l1 = out[ABegin - 2], l2 = out[ABegin - 1];
  for (ptrdiff_t i = ABegin; i < AEnd; i += 3) {
    l0 = AFinish[sums[i] + w3 * l0];
    l1 = AFinish[sums[i + 1] + w3 * l1];
    l2 = AFinish[sums[i + 2] + w3 * l2];
    out[i] = static_cast<uint8_t>(l0), out[i + 1] = static_cast<uint8_t>(l1), out[i + 2] = static_cast<uint8_t>(l2);
  }
}

using TFinishFunction = void (*)(const int16_t*, const uint8_t*, int32_t, ptrdiff_t, ptrdiff_t, uint8_t*);

TFinishFunction FinishFor(int32_t AW3) {
  switch (AW3) {
    case 0: return FinishInPlace<0>;
    case 1: return FinishInPlace<1>;
    case 2: return FinishInPlace<2>;
    case -1: return FinishInPlace<-1>;
    case -2: return FinishInPlace<-2>;
    default: return FinishInPlace<1000>;
  }
}

// Columns per step of the wavefront.
constexpr int WaveColumns = 64;

// Progress of one row, on a cache line of its own: columns below Done hold their new values.
struct alignas(64) TRowProgress {
  std::atomic<int> Done{0};
};

// The raster-order update with rows on every core: row y may take columns up to x once row
// y - 1 is done up to x + 1 (its last read there) and row y + 1 has not started beyond x - 1
// (which the same rule gives one row further down), so every pixel reads exactly what the
// row-by-row pass would. Rows are claimed in order; a row only waits for the row above,
// which is claimed earlier and being worked on, so the pass always moves on.
void ConvolveInPlace(TBitmap& ABitmap, const TKernel3x3& AKernel, const TSumRange& ARange) {
  const int width = ABitmap.Width();
  const int height = ABitmap.Height();
  std::vector<uint8_t> finishTable(static_cast<size_t>(ARange.Highest - ARange.Lowest + 1));
  for (int32_t s = ARange.Lowest; s <= ARange.Highest; ++s)
    finishTable[static_cast<size_t>(s - ARange.Lowest)] = static_cast<uint8_t>(ClampByte(s / AKernel.Divisor));
  const uint8_t* const finish = finishTable.data() - ARange.Lowest;  // Lowest <= 0: inside the table
  const TFinishFunction finishRow = FinishFor(AKernel.W[3]);
  const int32_t w3 = AKernel.W[3];
  const ptrdiff_t endByte = 3 * static_cast<ptrdiff_t>(width - 1);
  const size_t sumCount = static_cast<size_t>(3 * static_cast<ptrdiff_t>(width));
  uint8_t* const row0 = ABitmap.ScanLine(0);
  const ptrdiff_t stride = ABitmap.BytesPerRow();
  auto row = [row0, stride](int y) { return row0 + y * stride; };
  auto convolveSpan = [&](int y, ptrdiff_t ABegin, ptrdiff_t AEnd, int16_t* sums) {
    PartialSums(row(y - 1), row(y), row(y + 1), AKernel, ABegin, AEnd, sums);
    finishRow(sums, finish, w3, ABegin, AEnd, row(y));
  };

  // Beyond four rows in flight the pass gains little (the rows wait on each other and on memory),
  // and every extra row is one more on which a busy machine can stall the whole wavefront.
  const int threads = std::min({ThreadCount(), height - 2, 4});
  if (threads <= 1 || width < 2 * WaveColumns) {
    std::vector<int16_t> sums(sumCount);
    for (int y = 1; y < height - 1; ++y) convolveSpan(y, 3, endByte, sums.data());
    return;
  }
  std::vector<TRowProgress> progress(static_cast<size_t>(height));
  progress[0].Done.store(width, std::memory_order_relaxed);
  std::atomic<int> nextRow{1};
  ParallelFor(threads, 1, [&](ptrdiff_t, ptrdiff_t) {
    std::vector<int16_t> sums(sumCount);
    for (int y = nextRow.fetch_add(1, std::memory_order_relaxed); y < height - 1;
         y = nextRow.fetch_add(1, std::memory_order_relaxed)) {
      const std::atomic<int>& above = progress[static_cast<size_t>(y - 1)].Done;
      std::atomic<int>& done = progress[static_cast<size_t>(y)].Done;
      int aboveDone = 0;
      for (int x = 1; x < width - 1; x += WaveColumns) {
        const int x1 = std::min(x + WaveColumns, width - 1);  // columns x..x1-1
        const int need = x1 + 1;
        // A short spin, then the core is offered to others: on a busy machine the row above's thread
        // may be waiting for one, and everything below waits for it.
        for (int spins = 0; aboveDone < need; ++spins) {
          aboveDone = above.load(std::memory_order_acquire);
          if (aboveDone >= need) break;
          if (spins < 64) {
#ifdef __SSE2__
            _mm_pause();
#endif
          } else if (spins < 128) {
            std::this_thread::yield();
          } else {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
          }
        }
        convolveSpan(y, 3 * static_cast<ptrdiff_t>(x), 3 * static_cast<ptrdiff_t>(x1), sums.data());
        done.store(x1 == width - 1 ? width : x1, std::memory_order_release);
      }
    }
  });
}

template <bool InPlace>
void ConvolveWith(const TBitmap& ASource, TBitmap& ADest, const TKernel3x3& AKernel) {
  switch (AKernel.Divisor) {
    case 1: ConvolveRows<InPlace, 1>(ASource, ADest, AKernel); break;
    case 2: ConvolveRows<InPlace, 2>(ASource, ADest, AKernel); break;
    case 3: ConvolveRows<InPlace, 3>(ASource, ADest, AKernel); break;
    case 4: ConvolveRows<InPlace, 4>(ASource, ADest, AKernel); break;
    case 6: ConvolveRows<InPlace, 6>(ASource, ADest, AKernel); break;
    case 9: ConvolveRows<InPlace, 9>(ASource, ADest, AKernel); break;
    case 16: ConvolveRows<InPlace, 16>(ASource, ADest, AKernel); break;
    case 32: ConvolveRows<InPlace, 32>(ASource, ADest, AKernel); break;
    default: ConvolveRows<InPlace, 0>(ASource, ADest, AKernel); break;
  }
}

}  // namespace

void Convolve3x3(const TBitmap& ASource, TBitmap& ADest, int32_t AKernelIndex) {
  if (AKernelIndex < 1 || AKernelIndex > KernelCount) throw std::out_of_range("Convolve3x3: kernel index not in 1..20");
  if (ASource.Width() != ADest.Width() || ASource.Height() != ADest.Height())
    throw std::invalid_argument("Convolve3x3: source and destination differ in size");
  // Fewer than three columns or rows: no interior pixel, nothing to read or write.
  if (ADest.Width() < 3 || ADest.Height() < 3) return;
  const TKernel3x3& kernel = KernelTable[static_cast<size_t>(AKernelIndex - 1)];
  // The same bitmap for both gives the raster-order update: neighbours above and to the left
  // are read after they were rewritten.
  if (&ASource == &ADest) {
    const TSumRange range = SumRange(kernel);
    if (FitsSixteenBits(range))
      ConvolveInPlace(ADest, kernel, range);
    else
      ConvolveWith<true>(ASource, ADest, kernel);
  } else {
    ConvolveWith<false>(ASource, ADest, kernel);
  }
}

void SoftFilter(TBitmap& ABitmap, int32_t ARadius) {
  TBitmap blurred(ABitmap);
  BoxBlur(blurred, ARadius, ARadius, 3);  // a one-row bitmap raises here, ABitmap untouched
  const int width = ABitmap.Width();
  const int height = ABitmap.Height();
  ParallelFor(height, 16, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    for (ptrdiff_t y = ABegin; y < AEnd; ++y) {
      const uint8_t* soft = blurred.ScanLine(static_cast<int>(y));
      uint8_t* row = ABitmap.ScanLine(static_cast<int>(y));
      for (ptrdiff_t k = 0; k < 3 * static_cast<ptrdiff_t>(width); ++k)
        row[k] = static_cast<uint8_t>((soft[k] + row[k]) >> 1);
    }
  });
  // Smoothing and sharpening alternate, each pass over the result of the one before.
  for (const int32_t kernel : {3, 5, 4, 6}) Convolve3x3(ABitmap, ABitmap, kernel);
}

}  // namespace lumaret
