#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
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

// Columns per piece of the wavefront on several threads: eight pieces or more a row, so that
// a narrow picture still has rows to run at once, within these bounds.
constexpr int MinPieceColumns = 64, MaxPieceColumns = 256;
// Columns per step of the one-thread sweep.
constexpr int SweepColumns = 64;

// How long a thread waits for a piece that another thread has not finished before it computes
// the piece itself: a few pieces' time, far below a time slice of a machine's scheduler.
constexpr std::chrono::nanoseconds HelpAfter{4000};
// The most pieces a thread helps with, one waiting for the next, before it waits instead.
constexpr int MaxHelpDepth = 64;

struct TInPlacePass {
  const TKernel3x3* Kernel;
  TFinishTable Finish;
  TFinishFunction FinishRow;
};

// One row of one pass (a task), on a cache line of its own.
struct alignas(64) TWaveTask {
  std::atomic<int> Done{0};     // pieces committed, left to right (the futex word)
  std::atomic<int> Claimed{0};  // pieces whose commit has begun
  std::atomic<int> Readers{0};  // tasks still to read Row, and the copy back of the last pass
  std::atomic<bool> Helped{false};
  std::atomic<uint8_t*> Row{nullptr};  // the pass's values of this row
};

// The task a thread reads the inputs of (-1: none), on a cache line of its own.
struct alignas(64) TAnnouncement {
  std::atomic<ptrdiff_t> Task{-1};
};

// Raster-order in-place passes, one after the other over the same bitmap, swept once as a
// wavefront on several threads: pass k of row y, columns x..x1-1 (a piece) reads
//   - pass k's values of row y - 1 up to column x1 and of row y left of x;
//   - pass k - 1's values (the picture's for pass 0) of rows y and y + 1 up to column x1;
// so it may be computed once those pieces are committed. Each piece's result is a function of
// those inputs alone, so whichever thread computes it gives the same bytes: a thread that
// waits for a piece longer than HelpAfter computes it itself (and so on back, for the pieces
// that one waits for), and the first to finish commits it. A thread that the machine takes off
// its core in the middle of a piece thus holds up no other thread. Only the copy of a finished
// piece into its row is done by one thread alone.
//
// No input is overwritten while a thread may still read it: each pass writes its rows into
// buffers of its own (taken from a pool), and the last pass's rows are copied into the bitmap
// once the picture's row is read by nobody. A thread announces the task whose inputs it reads
// and then checks that the task is not complete; a buffer goes back to the pool (and a row is
// copied back) only when every task that reads it is complete and announced by no thread, else
// it is retried later. Rows 0 and H - 1 and columns 0 and W - 1 are never written.
class TWavefront {
 public:
  TWavefront(TBitmap& ABitmap, const std::vector<TInPlacePass>& APasses, int AColumns, int AThreads)
      : FPasses(APasses),
        FRow0(ABitmap.ScanLine(0)),
        FStride(ABitmap.BytesPerRow()),
        FWidth(ABitmap.Width()),
        FHeight(ABitmap.Height()),
        FPassCount(static_cast<int>(APasses.size())),
        FColumns(AColumns),
        FPieces((FWidth - 2 + AColumns - 1) / AColumns),
        FTasks(static_cast<size_t>(FPassCount) * static_cast<size_t>(FHeight)),
        FAnnouncements(static_cast<size_t>(AThreads)) {}

  void Run() {
    const int threads = static_cast<int>(FAnnouncements.size());
    const ptrdiff_t sweeps = FHeight - 2 + FPassCount - 1;
    const ptrdiff_t tasks = sweeps * FPassCount;
    std::atomic<ptrdiff_t> nextTask{0};
    ParallelFor(threads, 1, [&](ptrdiff_t AIndex, ptrdiff_t) {
      TWorker worker{static_cast<int>(AIndex), 0, std::vector<int16_t>(RowBytes()), std::vector<uint8_t>(RowBytes())};
      // Tasks in sweep order: pass k of row y in sweep y + k - 1.
      for (ptrdiff_t t = nextTask.fetch_add(1, std::memory_order_relaxed); t < tasks;
           t = nextTask.fetch_add(1, std::memory_order_relaxed)) {
        const int k = static_cast<int>(t % FPassCount), y = static_cast<int>(t / FPassCount) + 1 - k;
        if (y < 1 || y >= FHeight - 1) continue;
        Ensure(worker, k, y, FPieces - 1, 0);
        Announce(worker, -1);  // reads nothing until its next piece
      }
      Announce(worker, -1);
    });
    // Every thread is done: what had to wait for one is done now.
    std::vector<TRetired> deferred;
    deferred.swap(FDeferred);
    const TWorker caller{-1, 0, {}, {}};
    for (const TRetired& r : deferred)
      if (r.CopyBack) CopyBack(caller, r.Y);
  }

 private:
  struct TWorker {
    int Index;
    int Completions = 0;  // tasks it completed, for the retries of what had to wait
    std::vector<int16_t> Sums;
    std::vector<uint8_t> Out;  // the piece before it is committed, at its place in the row
  };
  struct TRetired {
    bool CopyBack;  // else a row buffer back to the pool
    int K, Y;
  };

  size_t RowBytes() const { return static_cast<size_t>(3 * static_cast<ptrdiff_t>(FWidth)); }
  uint8_t* Picture(int y) const { return FRow0 + y * FStride; }
  bool Exists(int k, int y) const { return k >= 0 && k < FPassCount && y >= 1 && y < FHeight - 1; }
  ptrdiff_t Id(int k, int y) const { return static_cast<ptrdiff_t>(k) * FHeight + y; }
  TWaveTask& Task(int k, int y) { return FTasks[static_cast<size_t>(Id(k, y))]; }
  // Whether piece j of pass k's row y is committed; rows that are not written always are.
  bool Committed(int k, int y, int j) { return !Exists(k, y) || Task(k, y).Done.load(std::memory_order_acquire) > j; }
  // Pass k's values of row y (the picture's for pass -1 and rows 0 and H - 1), once committed.
  const uint8_t* Values(int k, int y) {
    return Exists(k, y) ? Task(k, y).Row.load(std::memory_order_acquire) : Picture(y);
  }

  void Announce(TWorker& AWorker, ptrdiff_t ATask) {
    std::atomic<ptrdiff_t>& a = FAnnouncements[static_cast<size_t>(AWorker.Index)].Task;
    if (a.load(std::memory_order_relaxed) != ATask) a.store(ATask, std::memory_order_seq_cst);
  }

  // Makes sure that pieces 0..j of pass k's row y are committed, left to right (ADepth: how
  // many rows above this one the thread is helping with).
  void Ensure(TWorker& AWorker, int k, int y, int j, int ADepth) {
    TWaveTask& task = Task(k, y);
    for (int p = task.Done.load(std::memory_order_acquire); p <= j;
         p = std::max(p + 1, task.Done.load(std::memory_order_acquire)))
      EnsurePiece(AWorker, k, y, p, ADepth);
  }

  // Piece j, the one before it committed: computes it, or waits for the pieces of other rows
  // that it needs, or after HelpAfter computes those.
  void EnsurePiece(TWorker& AWorker, int k, int y, int j, int ADepth) {
    TWaveTask& task = Task(k, y);
    for (;;) {
      if (task.Done.load(std::memory_order_acquire) > j) return;
      if (task.Claimed.load(std::memory_order_acquire) > j) {  // being copied into its row
        if (PollForProgress(task.Done, j + 1, HelpAfter)) return;
        Announce(AWorker, -1);
        WaitForProgress(task.Done, j + 1);
        continue;
      }
      const int next = std::min(j + 1, FPieces - 1);  // the neighbours' piece that reaches column x1
      const int need[3][2] = {{k, y - 1}, {k - 1, y}, {k - 1, y + 1}};
      const int* missing = nullptr;
      for (const auto& n : need)
        if (!Committed(n[0], n[1], next)) {
          missing = n;
          break;
        }
      if (!missing) {
        Compute(AWorker, k, y, j, ADepth == 0);
        continue;
      }
      TWaveTask& other = Task(missing[0], missing[1]);
      if (!other.Helped.load(std::memory_order_relaxed) && PollForProgress(other.Done, next + 1, HelpAfter)) continue;
      if (ADepth >= MaxHelpDepth) {
        Announce(AWorker, -1);
        WaitForProgress(other.Done, next + 1);
        continue;
      }
      // The thread on that row is held up: its later pieces are computed by whoever needs
      // them, without waiting first.
      other.Helped.store(true, std::memory_order_relaxed);
      Ensure(AWorker, missing[0], missing[1], next, ADepth + 1);
    }
  }

  // Computes piece j of pass k's row y, whose inputs are committed, and commits it unless
  // another thread did first. AOwner: the thread that took the task (not one helping with it).
  void Compute(TWorker& AWorker, int k, int y, int j, bool AOwner) {
    TWaveTask& task = Task(k, y);
    const ptrdiff_t id = Id(k, y);
    if (FAnnouncements[static_cast<size_t>(AWorker.Index)].Task.load(std::memory_order_relaxed) != id) {
      Announce(AWorker, id);
      // Announced, then not yet complete: nothing this task reads is retired while announced.
      if (task.Done.load(std::memory_order_seq_cst) > j) return;
    }
    uint8_t* const row = RowOf(k, y);
    const ptrdiff_t begin = 3 * (1 + static_cast<ptrdiff_t>(j) * FColumns);
    const ptrdiff_t end = 3 * std::min<ptrdiff_t>(1 + static_cast<ptrdiff_t>(j + 1) * FColumns, FWidth - 1);
    const TInPlacePass& pass = FPasses[static_cast<size_t>(k)];
    FPartialSums(Values(k, y - 1), Values(k - 1, y), Values(k - 1, y + 1), *pass.Kernel, begin, end,
                 AWorker.Sums.data());
    uint8_t* const out = AWorker.Out.data();
    std::memcpy(out + begin - 3, row + begin - 3, 3);  // the left neighbour's new value
    pass.FinishRow(AWorker.Sums.data(), pass.Finish.At, pass.Kernel->W[3], begin, end, out);
    int expected = j;
    if (!task.Claimed.compare_exchange_strong(expected, j + 1, std::memory_order_acq_rel)) return;
    std::memcpy(row + begin, out + begin, static_cast<size_t>(end - begin));
    PublishProgress(task.Done, j + 1);
    // The task's own thread runs again: the others wait for it first again.
    if (AOwner && task.Helped.load(std::memory_order_relaxed)) task.Helped.store(false, std::memory_order_relaxed);
    if (j + 1 == FPieces) Complete(AWorker, k, y);
  }

  // The buffer of pass k's row y, taken from the pool by the first thread to need it, with the
  // picture's columns 0 and W - 1 (never written).
  uint8_t* RowOf(int k, int y) {
    TWaveTask& task = Task(k, y);
    if (uint8_t* row = task.Row.load(std::memory_order_acquire)) return row;
    const std::lock_guard<std::mutex> lock(FPoolMutex);
    if (uint8_t* row = task.Row.load(std::memory_order_relaxed)) return row;
    uint8_t* row;
    if (FFree.empty()) {
      FStorage.push_back(std::make_unique<uint8_t[]>(RowBytes()));
      row = FStorage.back().get();
    } else {
      row = FFree.back();
      FFree.pop_back();
    }
    const uint8_t* picture = Picture(y);
    const size_t last = RowBytes() - 3;
    std::memcpy(row, picture, 3);
    std::memcpy(row + last, picture + last, 3);
    // Read by itself, by the row below, by the next pass's rows y and y - 1, or by the copy back.
    const bool lastPass = k + 1 == FPassCount;
    task.Readers.store(1 + (y + 1 < FHeight - 1) + (lastPass ? 1 : 1 + (y - 1 >= 1)), std::memory_order_relaxed);
    task.Row.store(row, std::memory_order_release);
    return row;
  }

  // Pass k's row y is complete: the rows it read have one reader less.
  // AWorker reads nothing more of this task.
  void Complete(TWorker& AWorker, int k, int y) {
    Release(AWorker, k, y);
    if (Exists(k, y - 1)) Release(AWorker, k, y - 1);
    if (k > 0) {
      Release(AWorker, k - 1, y);
      if (Exists(k - 1, y + 1)) Release(AWorker, k - 1, y + 1);
    }
    if (k + 1 == FPassCount) Retire(AWorker, {true, k, y});
    // What had to wait is tried again now and then: a thread that announces one of its
    // readers soon moves on.
    if (++AWorker.Completions % 8 == 0 && FDeferredCount.load(std::memory_order_acquire) > 0) RetryDeferred(AWorker);
  }

  void Release(const TWorker& AWorker, int k, int y) {
    if (Task(k, y).Readers.fetch_sub(1, std::memory_order_acq_rel) == 1) Retire(AWorker, {false, k, y});
  }

  // AWorker's own announcement does not hold a retirement back: it reads nothing meanwhile.
  void Retire(const TWorker& AWorker, const TRetired& ARetired) {
    if (TryRetire(AWorker, ARetired)) return;
    const std::lock_guard<std::mutex> lock(FPoolMutex);
    FDeferred.push_back(ARetired);
    FDeferredCount.fetch_add(1, std::memory_order_release);
  }

  void RetryDeferred(const TWorker& AWorker) {
    std::vector<TRetired> deferred;
    {
      const std::lock_guard<std::mutex> lock(FPoolMutex);
      deferred.swap(FDeferred);
      FDeferredCount.store(0, std::memory_order_relaxed);
    }
    for (const TRetired& r : deferred) Retire(AWorker, r);
  }

  // A row buffer goes back to the pool once the tasks that read it are announced by no thread
  // (they are complete); the last pass's row goes into the bitmap once the tasks that read
  // the picture's row (pass 0 of rows y and y - 1) are.
  bool TryRetire(const TWorker& AWorker, const TRetired& ARetired) {
    const int k = ARetired.K, y = ARetired.Y;
    ptrdiff_t readers[4] = {-1, -1, -1, -1};
    if (ARetired.CopyBack) {
      readers[0] = Id(0, y);
      if (Exists(0, y - 1)) readers[1] = Id(0, y - 1);
    } else {
      readers[0] = Id(k, y);
      if (Exists(k, y + 1)) readers[1] = Id(k, y + 1);
      if (Exists(k + 1, y)) readers[2] = Id(k + 1, y);
      if (Exists(k + 1, y - 1)) readers[3] = Id(k + 1, y - 1);
    }
    for (size_t i = 0; i < FAnnouncements.size(); ++i) {
      if (static_cast<int>(i) == AWorker.Index) continue;
      const ptrdiff_t announced = FAnnouncements[i].Task.load(std::memory_order_seq_cst);
      if (announced >= 0 && std::find(std::begin(readers), std::end(readers), announced) != std::end(readers))
        return false;
    }
    if (ARetired.CopyBack) {
      CopyBack(AWorker, y);
    } else {
      const std::lock_guard<std::mutex> lock(FPoolMutex);
      FFree.push_back(Task(k, y).Row.load(std::memory_order_relaxed));
    }
    return true;
  }

  // The last pass's row y into the bitmap; then its buffer has one reader less.
  void CopyBack(const TWorker& AWorker, int y) {
    const int last = FPassCount - 1;
    std::memcpy(Picture(y) + 3, Task(last, y).Row.load(std::memory_order_acquire) + 3, RowBytes() - 6);
    Release(AWorker, last, y);
  }

  const std::vector<TInPlacePass>& FPasses;
  uint8_t* const FRow0;
  const ptrdiff_t FStride;
  const int FWidth, FHeight, FPassCount, FColumns, FPieces;
  const decltype(FormFor<TRowSums<false>>()) FPartialSums = FormFor<TRowSums<false>>();
  std::vector<TWaveTask> FTasks;
  std::vector<TAnnouncement> FAnnouncements;
  std::mutex FPoolMutex;  // guards the three below
  std::vector<std::unique_ptr<uint8_t[]>> FStorage;
  std::vector<uint8_t*> FFree;
  std::vector<TRetired> FDeferred;
  std::atomic<int> FDeferredCount{0};
};

// Raster-order in-place passes, one after the other over the same bitmap, in one sweep: pass
// k works on row s - k while pass 0 works on row s, so that every pixel reads exactly what one
// pass after the other, row by row, would read.
void ConvolvePassesInPlace(TBitmap& ABitmap, const std::vector<TInPlacePass>& APasses) {
  const int width = ABitmap.Width();
  const int height = ABitmap.Height();
  const int passes = static_cast<int>(APasses.size());
  // No more threads than tasks that can run at once (within a pass, each row two pieces behind
  // the row above), and half a million pixels of all passes (a few milliseconds) for each: on
  // a small picture more threads only hand the pieces to each other (a preview of 800 x 600
  // took half as long again on 14 threads as on 4 or 6).
  const int columns = std::clamp((width - 2) / 8, MinPieceColumns, MaxPieceColumns);
  const int pieces = (width - 2 + columns - 1) / columns;
  const ptrdiff_t work = static_cast<ptrdiff_t>(height - 2) * passes * (width - 2);
  const int threads = static_cast<int>(std::min<ptrdiff_t>(
      {ThreadCount(), height - 2, std::max(2, passes * pieces / 2), std::max<ptrdiff_t>(2, work / (1 << 19))}));
  if (threads > 1 && width >= 2 * MinPieceColumns) return TWavefront(ABitmap, APasses, columns, threads).Run();
  // One thread: positions (row, span of SweepColumns columns) in raster order, pass k n + 2
  // positions behind pass k - 1 (n spans a row). At each step pass k - 1 has done the row
  // below up to the span after the next, and the rows a pass reads or writes in a step are
  // apart from what the others do in it; the passes' left-to-right chains are independent, so
  // the processor overlaps them.
  uint8_t* const row0 = ABitmap.ScanLine(0);
  const ptrdiff_t stride = ABitmap.BytesPerRow();
  auto row = [row0, stride](int y) { return row0 + y * stride; };
  const auto partialSums = FormFor<TRowSums<false>>();
  std::vector<int16_t> sums(static_cast<size_t>(3 * static_cast<ptrdiff_t>(width)));
  const ptrdiff_t spans = (width - 2 + SweepColumns - 1) / SweepColumns;
  const ptrdiff_t lag = spans + 2, positions = static_cast<ptrdiff_t>(height - 2) * spans;
  for (ptrdiff_t step = 0; step < positions + (passes - 1) * lag; ++step) {
    for (int k = 0; k < passes; ++k) {
      const ptrdiff_t q = step - k * lag;
      if (q < 0 || q >= positions) continue;
      const int y = static_cast<int>(q / spans) + 1;
      const ptrdiff_t x = 1 + (q % spans) * SweepColumns, x1 = std::min<ptrdiff_t>(x + SweepColumns, width - 1);
      const TInPlacePass& pass = APasses[static_cast<size_t>(k)];
      partialSums(row(y - 1), row(y), row(y + 1), *pass.Kernel, 3 * x, 3 * x1, sums.data());
      pass.FinishRow(sums.data(), pass.Finish.At, pass.Kernel->W[3], 3 * x, 3 * x1, row(y));
    }
  }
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
