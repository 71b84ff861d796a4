#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

#include <lumaret/filters/Filters.h>
#include <lumaret/filters/detail/Vectors.h>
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

using namespace detail;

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

// Sums of bytes ABegin..AEnd-1 of one row, without the left neighbour's term (WithLeft
// false: in place it is not known yet) or with it. The loads at i + 3 end at byte i + 3 +
// (vector bytes) - 1, inside the row while the vector ends at or before the last column's
// start.
template <bool WithLeft>
struct TRowSums {
  template <class W>
  static void Run(const uint8_t* up, const uint8_t* mid, const uint8_t* down, const TKernel3x3& AKernel,
                  ptrdiff_t ABegin, ptrdiff_t AEnd, int16_t* __restrict sums) {
    const int32_t w0 = AKernel.W[0], w1 = AKernel.W[1], w2 = AKernel.W[2], w3 = AKernel.W[3], w4 = AKernel.W[4];
    const int32_t w5 = AKernel.W[5], w6 = AKernel.W[6], w7 = AKernel.W[7], w8 = AKernel.W[8];
    ptrdiff_t i = ABegin;
    if constexpr (IsVector<W>) {
      // The low 16 bits of every product and sum: exact, since the sums fit 16 bits.
      const W w;
      TVec<W, uint16_t> k[9];
      for (int t = 0; t < 9; ++t) k[t] = Set(w, static_cast<uint16_t>(AKernel.W[t]));
      for (; i + Lanes<W, uint16_t> <= AEnd; i += Lanes<W, uint16_t>) {
        auto s = MulLow(LoadWidened(w, up + i - 3), k[0]);
        s = s + MulLow(LoadWidened(w, up + i), k[1]);
        s = s + MulLow(LoadWidened(w, up + i + 3), k[2]);
        if constexpr (WithLeft) s = s + MulLow(LoadWidened(w, mid + i - 3), k[3]);
        s = s + MulLow(LoadWidened(w, mid + i), k[4]);
        s = s + MulLow(LoadWidened(w, mid + i + 3), k[5]);
        s = s + MulLow(LoadWidened(w, down + i - 3), k[6]);
        s = s + MulLow(LoadWidened(w, down + i), k[7]);
        s = s + MulLow(LoadWidened(w, down + i + 3), k[8]);
        Store(sums + i, BitCast<int16_t>(s));
      }
    }
    for (; i < AEnd; ++i) {
      int32_t sum = w0 * up[i - 3] + w1 * up[i] + w2 * up[i + 3] + w4 * mid[i] + w5 * mid[i + 3] + w6 * down[i - 3] +
                    w7 * down[i] + w8 * down[i + 3];
      if constexpr (WithLeft) sum += w3 * mid[i - 3];
      sums[i] = static_cast<int16_t>(sum);
    }
  }
};

// Whole sums to bytes: AFinish (indexed by the sum) holds the truncating division and the
// clamp. For a divisor 2^n that is the arithmetic shift and the saturating narrowing: a
// negative sum gives at most 0 either way, so flooring instead of truncating does not change
// the clamped level.
struct TFinishRow {
  template <class W>
  static void Run(const int16_t* sums, const uint8_t* AFinish, int AShift, ptrdiff_t ABegin, ptrdiff_t AEnd,
                  uint8_t* out) {
    ptrdiff_t i = ABegin;
    if constexpr (IsVector<W>) {
      const W w;
      constexpr ptrdiff_t lanes = Lanes<W, int16_t>;
      if (AShift >= 0) {
        for (; i + 2 * lanes <= AEnd; i += 2 * lanes)
          Store(out + i, Narrow(Load(w, sums + i) >> AShift, Load(w, sums + i + lanes) >> AShift));
      }
    }
    for (; i < AEnd; ++i) out[i] = AFinish[sums[i]];
  }
};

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

// The truncating division and the clamp of every sum a kernel can give, as a table indexed by
// the sum, and as a shift when the divisor is a power of two (-1 otherwise).
struct TFinishTable {
  std::vector<uint8_t> Table;
  const uint8_t* At = nullptr;  // At[s] for every sum s of the range
  int Shift = -1;
};

TFinishTable MakeFinishTable(const TKernel3x3& AKernel, const TSumRange& ARange) {
  TFinishTable t;
  t.Table.resize(static_cast<size_t>(ARange.Highest - ARange.Lowest + 1));
  for (int32_t s = ARange.Lowest; s <= ARange.Highest; ++s)
    t.Table[static_cast<size_t>(s - ARange.Lowest)] = static_cast<uint8_t>(ClampByte(s / AKernel.Divisor));
  t.At = t.Table.data() - ARange.Lowest;  // Lowest <= 0: inside the table
  for (int n = 0; n < 15; ++n)
    if (AKernel.Divisor == 1 << n) t.Shift = n;
  return t;
}

// Into a second bitmap the rows are independent: whole sums in 16-bit lanes, then the finish.
void ConvolveIntoSecond(const TBitmap& ASource, TBitmap& ADest, const TKernel3x3& AKernel, const TSumRange& ARange) {
  const TFinishTable finish = MakeFinishTable(AKernel, ARange);
  const int width = ADest.Width(), height = ADest.Height();
  const ptrdiff_t endByte = 3 * static_cast<ptrdiff_t>(width - 1);
  const auto rowSums = FormFor<TRowSums<true>>();
  const auto finishRow = FormFor<TFinishRow>();
  ParallelFor(height - 2, 16, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    std::vector<int16_t> sums(static_cast<size_t>(3 * static_cast<ptrdiff_t>(width)));
    for (ptrdiff_t y = ABegin + 1; y < AEnd + 1; ++y) {
      const int row = static_cast<int>(y);
      rowSums(ASource.ScanLine(row - 1), ASource.ScanLine(row), ASource.ScanLine(row + 1), AKernel, 3, endByte,
              sums.data());
      finishRow(sums.data(), finish.At, finish.Shift, 3, endByte, ADest.ScanLine(row));
    }
  });
}

// Columns per step of the wavefront.
constexpr int WaveColumns = 64;

// Progress of one row of one pass, on a cache line of its own: columns below Done hold the
// pass's new values.
struct alignas(64) TRowProgress {
  std::atomic<int> Done{0};
};

struct TInPlacePass {
  const TKernel3x3* Kernel;
  TFinishTable Finish;
  TFinishFunction FinishRow;
};

// Raster-order in-place passes, one after the other over the same bitmap, as one wavefront:
// the picture is swept once, pass k working on row s - k while pass 0 works on row s. Pass k
// may take columns x..x1-1 of row y once, up to column x1 (the last it reads):
//   - row y - 1 holds its own pass's values (pass k done there up to x1 + 1);
//   - rows y and y + 1 hold the previous pass's values (pass k - 1 done there up to x1 + 1),
//     which also means pass k - 1 has read row y up to x1 + 1, so nothing it still needs is
//     overwritten.
// Rows 0 and H - 1 are never written: they count as done for every pass. Every pixel thus
// reads exactly what one pass after the other, row by row, would read. Tasks (a row of a pass)
// are claimed in sweep order and only wait for tasks claimed before them, so the sweep always
// moves on; one thread takes them in order without waiting.
void ConvolvePassesInPlace(TBitmap& ABitmap, const std::vector<TInPlacePass>& APasses) {
  const int width = ABitmap.Width();
  const int height = ABitmap.Height();
  const int passes = static_cast<int>(APasses.size());
  const size_t sumCount = static_cast<size_t>(3 * static_cast<ptrdiff_t>(width));
  uint8_t* const row0 = ABitmap.ScanLine(0);
  const ptrdiff_t stride = ABitmap.BytesPerRow();
  auto row = [row0, stride](int y) { return row0 + y * stride; };
  const auto partialSums = FormFor<TRowSums<false>>();
  auto convolveSpan = [&](const TInPlacePass& APass, int y, ptrdiff_t ABegin, ptrdiff_t AEnd, int16_t* sums) {
    partialSums(row(y - 1), row(y), row(y + 1), *APass.Kernel, ABegin, AEnd, sums);
    APass.FinishRow(sums, APass.Finish.At, APass.Kernel->W[3], ABegin, AEnd, row(y));
  };
  const int sweeps = height - 2 + passes - 1;
  const ptrdiff_t tasks = static_cast<ptrdiff_t>(sweeps) * passes;

  // Beyond four rows in flight, of one pass or of several, the sweep gains little (the rows
  // wait on each other and on memory), and every extra row is one more on which a busy machine
  // can stall the whole wavefront: with eight the soft filter's 1920x1080 preview took twice
  // as long on a loaded machine.
  const int threads = std::min({ThreadCount(), height - 2, 4});
  if (threads <= 1 || width < 2 * WaveColumns) {
    // One thread: positions (row, span of WaveColumns columns) in raster order, pass k
    // n + 2 positions behind pass k - 1 (n spans a row). At each step pass k - 1 has done
    // the row below up to the span after the next, and the rows a pass reads or writes in a
    // step are apart from what the others do in it; the passes' left-to-right chains are
    // independent, so the processor overlaps them.
    const ptrdiff_t spans = (width - 2 + WaveColumns - 1) / WaveColumns;
    const ptrdiff_t lag = spans + 2, positions = static_cast<ptrdiff_t>(height - 2) * spans;
    std::vector<int16_t> sums(sumCount);
    for (ptrdiff_t step = 0; step < positions + (passes - 1) * lag; ++step) {
      for (int k = 0; k < passes; ++k) {
        const ptrdiff_t q = step - k * lag;
        if (q < 0 || q >= positions) continue;
        const int y = static_cast<int>(q / spans) + 1;
        const ptrdiff_t x = 1 + (q % spans) * WaveColumns, x1 = std::min<ptrdiff_t>(x + WaveColumns, width - 1);
        convolveSpan(APasses[static_cast<size_t>(k)], y, 3 * x, 3 * x1, sums.data());
      }
    }
    return;
  }
  std::vector<TRowProgress> progress(static_cast<size_t>(passes) * static_cast<size_t>(height));
  auto done = [&](int k, int y) -> std::atomic<int>& {
    return progress[static_cast<size_t>(k) * static_cast<size_t>(height) + static_cast<size_t>(y)].Done;
  };
  for (int k = 0; k < passes; ++k) {
    done(k, 0).store(width, std::memory_order_relaxed);
    done(k, height - 1).store(width, std::memory_order_relaxed);
  }
  std::atomic<ptrdiff_t> nextTask{0};
  ParallelFor(threads, 1, [&](ptrdiff_t, ptrdiff_t) {
    std::vector<int16_t> sums(sumCount);
    for (ptrdiff_t t = nextTask.fetch_add(1, std::memory_order_relaxed); t < tasks;
         t = nextTask.fetch_add(1, std::memory_order_relaxed)) {
      const int k = static_cast<int>(t % passes), y = static_cast<int>(t / passes) + 1 - k;
      if (y < 1 || y >= height - 1) continue;
      std::atomic<int>& mine = done(k, y);
      for (int x = 1; x < width - 1; x += WaveColumns) {
        const int x1 = std::min(x + WaveColumns, width - 1);  // columns x..x1-1
        const int need = x1 + 1;
        WaitForProgress(done(k, y - 1), need);
        if (k > 0) {
          WaitForProgress(done(k - 1, y), need);
          WaitForProgress(done(k - 1, y + 1), need);
        }
        convolveSpan(APasses[static_cast<size_t>(k)], y, 3 * static_cast<ptrdiff_t>(x), 3 * static_cast<ptrdiff_t>(x1),
                     sums.data());
        PublishProgress(mine, x1 == width - 1 ? width : x1);
      }
    }
  });
}

TInPlacePass InPlacePass(const TKernel3x3& AKernel, const TSumRange& ARange) {
  return {&AKernel, MakeFinishTable(AKernel, ARange), FinishFor(AKernel.W[3])};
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

// (soft + row) >> 1 of every byte of a row, into the row.
struct TMeanRow {
  template <class W>
  static void Run(const uint8_t* ASoft, uint8_t* ARow, ptrdiff_t ABytes) {
    ptrdiff_t k = 0;
    if constexpr (IsVector<W>) {
      // (a + b) >> 1 as the rounded-up average less the odd bit.
      const W w;
      const auto one = Set(w, uint8_t{1});
      for (; k + Lanes<W, uint8_t> <= ABytes; k += Lanes<W, uint8_t>) {
        const auto a = Load(w, ASoft + k), b = Load(w, ARow + k);
        Store(ARow + k, AverageRound(a, b) - ((a ^ b) & one));
      }
    }
    for (; k < ABytes; ++k) ARow[k] = static_cast<uint8_t>((ASoft[k] + ARow[k]) >> 1);
  }
};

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
  const TSumRange range = SumRange(kernel);
  if (&ASource == &ADest) {
    if (FitsSixteenBits(range))
      ConvolvePassesInPlace(ADest, {InPlacePass(kernel, range)});
    else
      ConvolveWith<true>(ASource, ADest, kernel);
  } else if (FitsSixteenBits(range)) {
    ConvolveIntoSecond(ASource, ADest, kernel, range);
  } else {
    ConvolveWith<false>(ASource, ADest, kernel);
  }
}

void SoftFilter(TBitmap& ABitmap, int32_t ARadius) {
  TBitmap blurred(ABitmap);
  BoxBlur(blurred, ARadius, ARadius, 3);  // a one-row bitmap raises here, ABitmap untouched
  const int width = ABitmap.Width();
  const int height = ABitmap.Height();
  const auto meanRow = FormFor<TMeanRow>();
  ParallelFor(height, 16, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    for (ptrdiff_t y = ABegin; y < AEnd; ++y)
      meanRow(blurred.ScanLine(static_cast<int>(y)), ABitmap.ScanLine(static_cast<int>(y)),
              3 * static_cast<ptrdiff_t>(width));
  });
  // Smoothing and sharpening alternate, each pass over the result of the one before, all four
  // in one sweep. Fewer than three rows or columns: no interior pixel.
  if (width < 3 || height < 3) return;
  std::vector<TInPlacePass> passes;
  for (const int32_t index : {3, 5, 4, 6}) {
    const TKernel3x3& kernel = KernelTable[static_cast<size_t>(index - 1)];
    passes.push_back(InPlacePass(kernel, SumRange(kernel)));  // every one fits 16 bits
  }
  ConvolvePassesInPlace(ABitmap, passes);
}

}  // namespace lumaret
