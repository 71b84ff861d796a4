#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

#include <lumaret/filters/Filters.h>
#include <lumaret/filters/detail/Vectors.h>
#include <lumaret/platform/Parallel.h>
#include <lumaret/platform/Random.h>

namespace lumaret {

using namespace detail;

namespace {

// Bytes ABegin..AEnd-1 of a split-blurred row: the mean of the bytes ASpan before and after
// in the rows above (ATop) and below (ABottom), truncated.
struct TSplitBlurSpan {
  template <class W>
  static void Run(const uint8_t* ATop, const uint8_t* ABottom, uint8_t* AOut, ptrdiff_t ABegin, ptrdiff_t AEnd,
                  ptrdiff_t ASpan) {
    ptrdiff_t i = ABegin;
    if constexpr (IsVector<W>) {
      const W w;
      for (; i + Lanes<W, uint8_t> <= AEnd; i += Lanes<W, uint8_t>) {
        const auto a = Load(w, ATop + i - ASpan), b = Load(w, ABottom + i - ASpan);
        const auto c = Load(w, ATop + i + ASpan), e = Load(w, ABottom + i + ASpan);
        const auto lower = WidenLower(a) + WidenLower(b) + WidenLower(c) + WidenLower(e);
        const auto upper = WidenUpper(a) + WidenUpper(b) + WidenUpper(c) + WidenUpper(e);
        Store(AOut + i, NarrowBlocks(lower >> 2, upper >> 2));
      }
    }
    for (; i < AEnd; ++i)
      AOut[i] =
          static_cast<uint8_t>((ATop[i - ASpan] + ABottom[i - ASpan] + ATop[i + ASpan] + ABottom[i + ASpan]) >> 2);
  }
};

}  // namespace

void Mosaic(TBitmap& ABitmap, int32_t ASize) {
  if (ASize <= 1) return;  // every pixel is its own block
  const int64_t width = ABitmap.Width();
  const int64_t height = ABitmap.Height();
  const int64_t size = ASize;
  // Asking for row 0 first: a bitmap without rows raises before anything changes.
  uint8_t* const row0 = ABitmap.ScanLine(0);
  const ptrdiff_t stride = ABitmap.BytesPerRow();
  // Bands of ASize rows only read and write their own rows: they run on every core.
  const int64_t bands = (height + size - 1) / size;
  ParallelFor(bands, 1, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    for (int64_t band = ABegin; band < AEnd; ++band) {
      const int64_t bandTop = band * size;
      const PRGBArray source = reinterpret_cast<PRGBArray>(row0 + bandTop * stride);
      // The band's first row becomes the blocks' colours; the other rows copy it.
      for (int64_t blockLeft = 0; blockLeft < width; blockLeft += size) {
        const TRGB24 colour = source[blockLeft];
        const int64_t blockEnd = std::min(blockLeft + size, width);
        for (int64_t x = blockLeft; x < blockEnd; ++x) source[x] = colour;
      }
      const int64_t bandEnd = std::min(bandTop + size, height);
      for (int64_t y = bandTop + 1; y < bandEnd; ++y)
        std::memcpy(row0 + y * stride, source, static_cast<size_t>(3 * width));
    }
  });
}

void SplitBlur(TBitmap& ABitmap, int32_t ADistance) {
  if (ADistance <= 0) return;  // 0: nothing to do; a negative distance is taken as 0
  const TRowStepping stepping = StepRows(ABitmap);
  const int64_t width = ABitmap.Width();
  const int64_t height = ABitmap.Height();
  const int64_t d = ADistance;
  // Near side falls back to the pixel's own row (column); far side to the mirrored H - y
  // (W - x), except at row (column) 0 where that would be H (W), one past the last: there the
  // last row (column) is sampled.
  auto lowerRow = [height, d](int64_t AY) { return AY + d < height ? AY + d : (AY == 0 ? height - 1 : height - AY); };
  auto rightColumn = [width, d](int64_t AX) { return AX + d < width ? AX + d : (AX == 0 ? width - 1 : width - AX); };
  const auto splitBlurSpan = FormFor<TSplitBlurSpan>();
  auto blurRow = [stepping, width, d, splitBlurSpan, lowerRow, rightColumn](int64_t y) {
    auto rowAt = [stepping](int64_t AY) { return reinterpret_cast<PRGBArray>(stepping.Row(static_cast<int>(AY))); };
    const PRGBArray row = rowAt(y);
    const PRGBArray top = rowAt(y - d < 0 ? y : y - d);
    const PRGBArray bottom = rowAt(lowerRow(y));
    auto blurPixel = [&](int64_t x) {
      const int64_t left = x - d < 0 ? x : x - d;
      const int64_t right = rightColumn(x);
      // Samples above and to the left may already hold new values: the walk is in place.
      const TRGB24 a = top[left], b = bottom[left], c = top[right], e = bottom[right];
      row[x].R = static_cast<uint8_t>((a.R + b.R + c.R + e.R) >> 2);
      row[x].G = static_cast<uint8_t>((a.G + b.G + c.G + e.G) >> 2);
      row[x].B = static_cast<uint8_t>((a.B + b.B + c.B + e.B) >> 2);
    };
    int64_t x = 0;
    // Columns d..W-d-1 of a row that reads two other rows: the samples lie 3d bytes either
    // side in those rows, and nothing the row writes is read by it.
    if (top != row && bottom != row && width > 2 * d) {
      for (; x < d; ++x) blurPixel(x);
      splitBlurSpan(reinterpret_cast<const uint8_t*>(top), reinterpret_cast<const uint8_t*>(bottom),
                    reinterpret_cast<uint8_t*>(row), 3 * d, 3 * (width - d), 3 * d);
      x = width - d;
    }
    for (; x < width; ++x) blurPixel(x);
  };
  for (int64_t y = 0; y < height; ++y) blurRow(y);
}

namespace {

// Spray's three draws for ACount pixels whose first draw follows state AState: r =
// Draw(amount), then Draw(span) twice with span = min(2r, 2^31 - 1), as TRandom gives them one
// after the other; pixel i's draws take steps 3i + 1..3i + 3. Out: dx = r - the first span
// draw, dy = r - the second. The vector form runs a pixel in each 64-bit lane, with the
// generator's own step and mixing constants.
struct TSprayDraws {
  template <class W>
  static void Run(uint64_t AState, int32_t AAmount, ptrdiff_t ACount, int32_t* ADx, int32_t* ADy) {
    constexpr int32_t maxBound = std::numeric_limits<int32_t>::max();
    ptrdiff_t i = 0;
    if constexpr (IsVector<W>) {
      const W w;
      constexpr int lanes = Lanes<W, uint64_t>;
      uint64_t first[lanes];
      for (int l = 0; l < lanes; ++l) first[l] = AState + static_cast<uint64_t>(3 * l + 1) * TRandom::Step;
      auto state = Load(w, first);
      const auto step = Set(w, TRandom::Step), advance = Set(w, 3 * lanes * TRandom::Step);
      const auto amount = Set(w, static_cast<uint64_t>(AAmount));
      const auto bound = Set(w, static_cast<uint32_t>(maxBound));
      for (; i + lanes <= ACount; i += lanes, state = state + advance) {
        // The three draws' Next(): each state mixed as TRandom::Mix does, its high half.
        TVec<W, uint64_t> next[3] = {state, state + step, state + step + step};
        for (auto& z : next) {
          z = (z ^ (z >> TRandom::MixShifts[0])) * TRandom::MixFactors[0];
          z = (z ^ (z >> TRandom::MixShifts[1])) * TRandom::MixFactors[1];
          z = (z ^ (z >> TRandom::MixShifts[2])) >> 32;
        }
        // Draw(n) = (Next() * n) >> 32.
        const auto r = MulLower32(next[0], amount) >> 32;
        // 2r < 2^32; the unsigned minimum of the 32-bit halves holds it at the bound.
        const auto span = BitCast<uint64_t>(Min(BitCast<uint32_t>(r + r), bound));
        StoreLowHalves(ADx + i, r - (MulLower32(next[1], span) >> 32));
        StoreLowHalves(ADy + i, r - (MulLower32(next[2], span) >> 32));
      }
    }
    TRandom random(AState);
    random.Skip(3 * static_cast<uint64_t>(i));
    for (; i < ACount; ++i) {
      const int32_t r = random.Draw(AAmount);
      // Draw(2r); 2r exceeds 32 bits only for amounts beyond 2^30 and is then held at the
      // largest draw bound.
      const int32_t span = static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(r), maxBound));
      ADx[i] = r - random.Draw(span);
      ADy[i] = r - random.Draw(span);
    }
  }
};

#if LUMARET_HAS_X86_SIMD
// TSprayDraws eight pixels a step in 512-bit lanes, where the processor multiplies 64-bit
// lanes in one instruction (the AVX2 form takes three 32-bit products for each). Only for
// amounts above 1, as the other vector forms.
LUMARET_TARGET_AVX512 void SprayDraws512(uint64_t AState, int32_t AAmount, ptrdiff_t ACount, int32_t* ADx,
                                         int32_t* ADy) {
  using TLanes = uint64_t __attribute__((vector_size(64)));
  using TLow = int32_t __attribute__((vector_size(32)));
  constexpr int lanes = 8;
  constexpr uint64_t low = 0xFFFFFFFFu;
  const TLanes amount = TLanes{} + static_cast<uint64_t>(AAmount);
  const TLanes bound = TLanes{} + static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  TLanes state = AState + TLanes{1, 4, 7, 10, 13, 16, 19, 22} * TRandom::Step;
  ptrdiff_t i = 0;
  for (; i + lanes <= ACount; i += lanes, state += 3 * lanes * TRandom::Step) {
    TLanes next[3] = {state, state + TRandom::Step, state + 2 * TRandom::Step};
    for (TLanes& z : next) {
      z = (z ^ (z >> TRandom::MixShifts[0])) * TRandom::MixFactors[0];
      z = (z ^ (z >> TRandom::MixShifts[1])) * TRandom::MixFactors[1];
      z = (z ^ (z >> TRandom::MixShifts[2])) >> 32;
    }
    // Draw(n) = (Next() * n) >> 32, n and Next() below 2^32.
    const TLanes r = (next[0] * amount) >> 32;
    const TLanes twice = r + r;
    const TLanes span = twice < bound ? twice : bound;
    const TLanes dx = r - ((next[1] * (span & low)) >> 32), dy = r - ((next[2] * (span & low)) >> 32);
    const TLow dx32 = __builtin_convertvector(dx, TLow), dy32 = __builtin_convertvector(dy, TLow);
    std::memcpy(ADx + i, &dx32, sizeof dx32);
    std::memcpy(ADy + i, &dy32, sizeof dy32);
  }
  TSprayDraws::Run<TScalar>(AState + 3 * static_cast<uint64_t>(i) * TRandom::Step, AAmount, ACount - i, ADx + i,
                            ADy + i);
}
#endif

// TSprayDraws for the level in force.
auto SprayDrawsForm() {
#if LUMARET_HAS_X86_SIMD
  if (UseAvx512()) return &SprayDraws512;
#endif
  return FormFor<TSprayDraws>();
}

// Spray's draws for ACount pixels from ARandom, which is advanced past them, a block at a
// time: Next() draws the next block and gives its size (0 when every pixel has its draws).
class TSprayDrawBlocks {
 public:
  static constexpr ptrdiff_t Block = 512;
  TSprayDrawBlocks(TRandom& ARandom, int32_t AAmount, int64_t ACount)
      : FRandom(ARandom), FAmount(AAmount), FLeft(ACount), FDraws(SprayDrawsForm()) {}
  ptrdiff_t Next() {
    const ptrdiff_t count = static_cast<ptrdiff_t>(std::min<int64_t>(FLeft, Block));
    FDraws(FRandom.State(), FAmount, count, Dx, Dy);
    FRandom.Skip(3 * static_cast<uint64_t>(count));
    FLeft -= count;
    return count;
  }
  int32_t Dx[Block], Dy[Block];

 private:
  TRandom& FRandom;
  int32_t FAmount;
  int64_t FLeft;
  decltype(SprayDrawsForm()) FDraws;
};

inline void CopyPixel(uint8_t* ATo, const uint8_t* AFrom) {
  const uint8_t b = AFrom[0], g = AFrom[1], r = AFrom[2];
  ATo[0] = b, ATo[1] = g, ATo[2] = r;
}

// A pixel's three bytes as one value.
inline int32_t PixelValue(const uint8_t* AAt) {
  return static_cast<int32_t>(AAt[0] | static_cast<uint32_t>(AAt[1]) << 8 | static_cast<uint32_t>(AAt[2]) << 16);
}
// And back.
inline void PutPixelValue(uint8_t* AAt, uint32_t AValue) {
  AAt[0] = static_cast<uint8_t>(AValue), AAt[1] = static_cast<uint8_t>(AValue >> 8),
  AAt[2] = static_cast<uint8_t>(AValue >> 16);
}

// Columns Left..Right-1 of the picture, column-major in a buffer of Height rows a column,
// four bytes a pixel.
struct TSprayColumns {
  const TRowStepping& Stepping;
  int64_t Height, Left, Right;
  uint32_t* Buffer;

  uint32_t* Column(int64_t AX) const { return Buffer + (AX - Left) * Height; }
  // Rows AY0..AY1-1 of columns AX0..AX1-1 (all of them by default) from the picture, the top
  // byte 0. Four rows at a time, so that each column takes them in one store.
  void Load(int64_t AY0, int64_t AY1) const { Load(Left, Right, AY0, AY1); }
  void Load(int64_t AX0, int64_t AX1, int64_t AY0, int64_t AY1) const {
    // The last column byte by byte: the byte after it may be another band's, being written.
    const int64_t wide = AX1 - 1;
    const ptrdiff_t distance = Stepping.Distance;
    int64_t y = AY0;
#if defined(__SSE2__)
    const __m128i pixel = _mm_set1_epi32(0xFFFFFF);
    for (; y + 4 <= AY1; y += 4) {
      const uint8_t* const row = Stepping.Row0 + y * distance;
      uint32_t* to = Column(AX0) + y;
      int64_t c = AX0;
      for (; c < wide; ++c, to += Height) {
        const uint8_t* const at = row + 3 * c;
        const __m128i low = _mm_unpacklo_epi32(_mm_cvtsi32_si128(Load32(at)), _mm_cvtsi32_si128(Load32(at + distance)));
        const __m128i high = _mm_unpacklo_epi32(_mm_cvtsi32_si128(Load32(at + 2 * distance)),
                                                _mm_cvtsi32_si128(Load32(at + 3 * distance)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_and_si128(_mm_unpacklo_epi64(low, high), pixel));
      }
      if (c < AX1)
        for (int k = 0; k < 4; ++k) to[k] = static_cast<uint32_t>(PixelValue(row + k * distance + 3 * c));
    }
#endif
    for (; y < AY1; ++y) {
      const uint8_t* const row = Stepping.Row0 + y * distance;
      uint32_t* to = Column(AX0) + y;
      int64_t c = AX0;
      for (; c < wide; ++c, to += Height) *to = static_cast<uint32_t>(Load32(row + 3 * c)) & 0xFFFFFFu;
      if (c < AX1) *to = static_cast<uint32_t>(PixelValue(row + 3 * c));
    }
  }
  // Rows AY0..AY1-1 of columns AX0..AX1-1 back into the picture, four rows at a time; four
  // bytes a pixel (the fourth is the next one's, written next) but the last column's.
  void Store(int64_t AX0, int64_t AX1, int64_t AY0, int64_t AY1) const {
    if (AX0 >= AX1) return;
    const ptrdiff_t distance = Stepping.Distance;
    int64_t y = AY0;
#if defined(__SSE2__)
    for (; y + 4 <= AY1; y += 4) {
      uint8_t* const row = Stepping.Row0 + y * distance;
      const uint32_t* from = Column(AX0) + y;
      int64_t c = AX0;
      for (; c + 1 < AX1; ++c, from += Height) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        uint8_t* const at = row + 3 * c;
        Store32(at, _mm_cvtsi128_si32(v));
        Store32(at + distance, _mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
        Store32(at + 2 * distance, _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
        Store32(at + 3 * distance, _mm_cvtsi128_si32(_mm_srli_si128(v, 12)));
      }
      for (int k = 0; k < 4; ++k) PutPixelValue(row + k * distance + 3 * c, from[k]);
    }
#endif
    for (; y < AY1; ++y) {
      uint8_t* const row = Stepping.Row0 + y * distance;
      const uint32_t* from = Column(AX0) + y;
      int64_t c = AX0;
      for (; c + 1 < AX1; ++c, from += Height) Store32(row + 3 * c, static_cast<int32_t>(*from));
      PutPixelValue(row + 3 * c, *from);
    }
  }

 private:
  static int32_t Load32(const uint8_t* AAt) {
    int32_t v;
    std::memcpy(&v, AAt, 4);
    return v;
  }
  static void Store32(uint8_t* AAt, int32_t AValue) { std::memcpy(AAt, &AValue, 4); }
};

// The walk's step in a column buffer: a source inside the picture lies dx * height + dy from
// the pixel; one outside leaves the pixel as it is.
inline void SprayStep(uint32_t* AColumn, int64_t AX, int64_t AY, int64_t ADx, int64_t ADy, int64_t AWidth,
                      int64_t AHeight) {
  const bool inside = static_cast<uint64_t>(AX + ADx) < static_cast<uint64_t>(AWidth) &&
                      static_cast<uint64_t>(AY + ADy) < static_cast<uint64_t>(AHeight);
  AColumn[AY] = AColumn[AY + (inside ? ADx * AHeight + ADy : 0)];
}

// The walk in bands of AColumns columns, each band's pixels turned column-major into a buffer
// first: there the walk reads and writes in sequence, where in the picture every pixel of a
// column lies in a row of its own. A band's buffer holds its columns and AReach columns either
// side; the left ones already hold the walk's values (the earlier band wrote them back), the
// others the originals, as the walk sees them at the band's first pixel.
void SprayInColumns(const TRowStepping& AStepping, int64_t AWidth, int64_t AHeight, int32_t AAmount, int64_t AReach,
                    int64_t AColumns, TRandom ARandom) {
  const int64_t height = AHeight;
  std::vector<uint32_t> buffer(static_cast<size_t>(std::min(AColumns + 2 * AReach, AWidth) * height));
  TSprayDrawBlocks draws(ARandom, AAmount, AWidth * height);
  int64_t x = 0, y = 0;
  ptrdiff_t count = 0, i = 0;
  for (int64_t x0 = 0; x0 < AWidth; x0 += AColumns) {
    const int64_t x1 = std::min(x0 + AColumns, AWidth);
    const TSprayColumns columns{AStepping, height, std::max<int64_t>(x0 - AReach, 0), std::min(x1 + AReach, AWidth),
                                buffer.data()};
    columns.Load(0, height);
    uint32_t* column = columns.Column(x0);
    while (x < x1) {
      if (i == count) count = draws.Next(), i = 0;
      for (; i < count; ++i) {
        SprayStep(column, x, y, draws.Dx[i], draws.Dy[i], AWidth, height);
        if (++y == height) {
          y = 0, ++x, column += height;
          if (x == x1) {
            ++i;
            break;
          }
        }
      }
    }
    columns.Store(x0, x1, 0, height);
  }
}

// Spray on every core in bands, each walked on its own in a column buffer (as SprayInColumns
// does) without waiting for the band to its left: the values of its left margin are not known
// yet, so the margin holds tags (Tag | the pixel's place in the buffer) and the walk carries
// them like values. The bands are claimed in order by whichever thread is free. A band writes
// its columns back once the band to its left has loaded the originals there, and notes its
// pixels left with a tag; those take the tagged pixel's value from the picture once the band
// to its left is written back, and where that band's own tagged pixels reach into the margin,
// once they are final too. Whichever of the two bands gets there last does that.
class TSprayTagged {
 public:
  static constexpr uint32_t Tag = 0x80000000u;
  TSprayTagged(const TRowStepping& AStepping, int64_t AWidth, int64_t AHeight, int32_t AAmount, int64_t AReach,
               uint64_t AStart)
      : FStepping(AStepping), FWidth(AWidth), FHeight(AHeight), FAmount(AAmount), FReach(AReach), FStart(AStart) {}

  // Bands of at most AMost columns and at least the reach, narrower towards the end (a
  // share of what is left for each thread, twice over) so that the threads finish together.
  void Run(int64_t AMost) {
    const int64_t threads = ThreadCount(), least = std::max<int64_t>(FReach, 32);
    int64_t widest = 0;
    FStarts.assign(1, 0);
    for (int64_t x = 0; x < FWidth;) {
      const int64_t left = FWidth - x;
      const int64_t w = std::clamp<int64_t>((left + 2 * threads - 1) / (2 * threads), least, std::max(AMost, least));
      x = left < w + least ? FWidth : x + w;
      FStarts.push_back(x);
      widest = std::max(widest, FStarts.back() - FStarts[FStarts.size() - 2]);
    }
    FBands = static_cast<ptrdiff_t>(FStarts.size()) - 1;
    FState = std::make_unique<TBandState[]>(static_cast<size_t>(FBands));
    FState[0].Arrived.store(1, std::memory_order_relaxed);  // nothing to its left
    std::atomic<ptrdiff_t> next{0};
    // A task a thread, with buffers of at most 2^25 pixels (128 MiB) in all, each task
    // claiming band after band (a band waits only for bands claimed before it); a task that
    // starts late finds none left.
    const int64_t bufferPixels = std::min(widest + 2 * FReach, FWidth) * FHeight;
    const ptrdiff_t tasks = static_cast<ptrdiff_t>(
        std::clamp<int64_t>((int64_t{1} << 25) / bufferPixels, 1, std::min<int64_t>(threads, FBands)));
    ParallelFor(tasks, 1, [&](ptrdiff_t, ptrdiff_t) {
      if (next.load(std::memory_order_relaxed) >= FBands) return;
      // Not cleared: every band loads its buffer first.
      const auto buffer = std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(bufferPixels));
      const auto rows = std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(FHeight));
      for (ptrdiff_t b = next.fetch_add(1); b < FBands; b = next.fetch_add(1)) Band(b, buffer.get(), rows.get());
    });
  }

 private:
  // A pixel left with a tag: its place and the tagged pixel's, both x * height + y.
  struct TTagged {
    int64_t Pixel, Source;
  };
  struct TBandState {
    std::atomic<int> Loaded{0};
    // Whether the band is written back, and whether the band to its left is as far as its
    // tagged pixels need: the one that makes it 2 gives them their values.
    std::atomic<int> Arrived{0};
    // Whether this band's tagged pixels reach the next band's margin: the next band's wait
    // for them.
    bool ReachesNext = false;
    std::vector<TTagged> Tagged;
  };

  uint8_t* At(int64_t AX, int64_t AY) const { return FStepping.Row0 + AY * FStepping.Distance + 3 * AX; }

  // One of the two conditions of band ABand's tagged pixels met; the last gives them their
  // values, which may in turn meet the next band's.
  void Arrive(ptrdiff_t ABand) {
    for (ptrdiff_t b = ABand; b < FBands; ++b) {
      TBandState& state = FState[static_cast<size_t>(b)];
      if (state.Arrived.fetch_add(1, std::memory_order_acq_rel) != 1) return;
      for (const TTagged& t : state.Tagged) {
        const int64_t sx = t.Source / FHeight, sy = t.Source % FHeight;
        CopyPixel(At(t.Pixel / FHeight, t.Pixel % FHeight), At(sx, sy));
      }
      if (!state.ReachesNext) return;
    }
  }

  // Band ABand in ABuffer, with ARows room for a column's rows.
  void Band(ptrdiff_t ABand, uint32_t* ABuffer, uint32_t* ARows) {
    TBandState& state = FState[static_cast<size_t>(ABand)];
    const int64_t x0 = FStarts[static_cast<size_t>(ABand)], x1 = FStarts[static_cast<size_t>(ABand) + 1];
    const TSprayColumns columns{FStepping, FHeight, std::max<int64_t>(x0 - FReach, 0), std::min(x1 + FReach, FWidth),
                                ABuffer};
    if (ABand == 0) {
      columns.Load(0, FHeight);
    } else {
      columns.Load(x0, columns.Right, 0, FHeight);
      for (int64_t x = columns.Left; x < x0; ++x) {
        uint32_t* const column = columns.Column(x);
        const uint32_t base = Tag | static_cast<uint32_t>((x - columns.Left) * FHeight);
        for (int64_t y = 0; y < FHeight; ++y) column[y] = base + static_cast<uint32_t>(y);
      }
    }
    PublishProgress(state.Loaded, 1);
    TRandom random(FStart);
    random.Skip(3 * static_cast<uint64_t>(x0) * static_cast<uint64_t>(FHeight));
    TSprayDrawBlocks draws(random, FAmount, (x1 - x0) * FHeight);
    int64_t x = x0, y = 0;
    uint32_t* column = columns.Column(x0);
    for (ptrdiff_t count = draws.Next(); count > 0; count = draws.Next()) {
      for (ptrdiff_t i = 0; i < count; ++i) {
        SprayStep(column, x, y, draws.Dx[i], draws.Dy[i], FWidth, FHeight);
        if (++y == FHeight) y = 0, ++x, column += FHeight;
      }
    }
    int64_t lastTagged = -1;
    if (ABand > 0) {
      // Tags spread only by copies from at most reach - 1 columns to the left: after that
      // many columns without one there are none.
      // A column's tagged rows are listed without branches (about every other pixel of the
      // first columns is tagged, in no order a branch could predict).
      for (int64_t c = x0, clean = 0; c < x1 && clean < std::max<int64_t>(FReach - 1, 1); ++c) {
        const uint32_t* const values = columns.Column(c);
        int64_t count = 0;
        for (int64_t r = 0; r < FHeight; ++r) {
          ARows[count] = static_cast<uint32_t>(r);
          count += values[r] >> 31;
        }
        clean = count > 0 ? 0 : clean + 1;
        if (count > 0) lastTagged = c;
        for (int64_t k = 0; k < count; ++k) {
          const uint32_t r = ARows[k];
          state.Tagged.push_back({c * FHeight + r, columns.Left * FHeight + static_cast<int64_t>(values[r] & ~Tag)});
        }
      }
    }
    state.ReachesNext = lastTagged >= x1 - FReach;
    // The band to the left reads the originals of this band's first reach columns.
    const int64_t shared = std::min(x0 + FReach, x1);
    columns.Store(shared, x1, 0, FHeight);
    if (ABand > 0) WaitForProgress(FState[static_cast<size_t>(ABand - 1)].Loaded, 1);
    columns.Store(x0, shared, 0, FHeight);
    if (!state.ReachesNext) Arrive(ABand + 1);
    Arrive(ABand);
  }

  TRowStepping FStepping;
  int64_t FWidth, FHeight;
  int32_t FAmount;
  int64_t FReach;
  uint64_t FStart;
  std::vector<int64_t> FStarts;  // band b's columns: FStarts[b]..FStarts[b + 1]-1
  ptrdiff_t FBands = 0;
  std::unique_ptr<TBandState[]> FState;
};

// The walk as it stands: columns outer, rows inner, three draws per pixel, in
// place, on a copy of the generator (the caller advances the shared one).
void SprayWalk(const TRowStepping& AStepping, int64_t AWidth, int64_t AHeight, int32_t AAmount, TRandom ARandom) {
  const ptrdiff_t distance = AStepping.Distance;
  TSprayDrawBlocks draws(ARandom, AAmount, AWidth * AHeight);
  int64_t x = 0, y = 0;
  uint8_t* p = AStepping.Row0;
  for (ptrdiff_t count = draws.Next(); count > 0; count = draws.Next()) {
    for (ptrdiff_t i = 0; i < count; ++i) {
      const int64_t sx = x + draws.Dx[i], sy = y + draws.Dy[i];
      if (sx >= 0 && sx < AWidth && sy >= 0 && sy < AHeight) CopyPixel(p, AStepping.Row0 + sy * distance + 3 * sx);
      p += distance;
      if (++y == AHeight) y = 0, ++x, p = AStepping.Row0 + 3 * x;
    }
  }
}

// A pixel whose chain leaves its band for an earlier band of the same chunk: Pixel (x * height
// + y, band-relative) takes the final value of Source (chunk-relative), known once that band
// is done.
struct TSprayMark {
  int64_t Pixel, Source;
};

// Spray in bands of columns. The walk (columns outer, rows inner, in place: each pixel takes
// the current value of its source, three draws a pixel) is resolved instead of run: a source
// at or after the pixel in the walk's order has not yet been rewritten, so the pixel takes its
// original value; an earlier source is final, so the pixel takes that source's new value. The
// draws for pixel k (k = x * height + y) start 3k steps after the initial state, so every band
// draws on its own. A band resolves its pixels in the walk's order into values (reading only
// original pixels, or final ones of earlier chunks), then writes them back a tile of rows at a
// time. The bands of a chunk resolve together on every core before any writes back; a chain
// that leaves its band for an earlier band of the chunk is marked and takes that source's
// value after the chunk is resolved: on every core where the source is not itself marked,
// else in band order afterwards, the only serial step.
class TSprayBands {
 public:
  TSprayBands(const TRowStepping& AStepping, int64_t AWidth, int64_t AHeight, int32_t AAmount, uint64_t AStart)
      : FStepping(AStepping), FWidth(AWidth), FHeight(AHeight), FAmount(AAmount), FStart(AStart) {}

  void Run(int64_t ABandColumns, int64_t AChunkBands) {
    const int64_t chunkColumns = ABandColumns * AChunkBands;
    const int64_t bandPixels = std::min(ABandColumns, FWidth) * FHeight;
    std::vector<int32_t> values(static_cast<size_t>(std::min(chunkColumns, FWidth) * FHeight));
    std::vector<std::vector<TSprayMark>> marks(static_cast<size_t>(AChunkBands));
    for (int64_t first = 0; first < FWidth; first += chunkColumns) {
      const int64_t end = std::min(first + chunkColumns, FWidth);
      const ptrdiff_t bands = static_cast<ptrdiff_t>((end - first + ABandColumns - 1) / ABandColumns);
      auto bandAt = [&](ptrdiff_t ABand) {
        return std::array<int64_t, 2>{first + ABand * ABandColumns, std::min(first + (ABand + 1) * ABandColumns, end)};
      };
      ParallelFor(bands, 1, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
        for (ptrdiff_t b = ABegin; b < AEnd; ++b) {
          const auto [x0, x1] = bandAt(b);
          Resolve(first, x0, x1, values.data() + b * bandPixels, marks[static_cast<size_t>(b)]);
        }
      });
      // Values back, and the marks whose source is not marked: their values are final.
      std::atomic<bool> chained{false};
      ParallelFor(bands, 1, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
        for (ptrdiff_t b = ABegin; b < AEnd; ++b) {
          const auto [x0, x1] = bandAt(b);
          const int32_t* const mine = values.data() + b * bandPixels;
          WriteBack(x0, x1, mine);
          for (const TSprayMark& m : marks[static_cast<size_t>(b)]) {
            const int32_t v = values[static_cast<size_t>(m.Source)];
            if (v >= 0)
              Put(x0 + m.Pixel / FHeight, m.Pixel % FHeight, v);
            else
              chained.store(true, std::memory_order_relaxed);
          }
        }
      });
      // Chains through two bands or more: in band order, the source's band already final.
      if (chained.load(std::memory_order_relaxed)) {
        for (ptrdiff_t b = 0; b < bands; ++b) {
          const int64_t x0 = bandAt(b)[0];
          for (const TSprayMark& m : marks[static_cast<size_t>(b)]) {
            if (values[static_cast<size_t>(m.Source)] >= 0) continue;
            const int64_t sx = first + m.Source / FHeight, sy = m.Source % FHeight;
            CopyPixel(At(x0 + m.Pixel / FHeight, m.Pixel % FHeight), At(sx, sy));
          }
        }
      }
    }
  }

 private:
  uint8_t* At(int64_t AX, int64_t AY) const { return FStepping.Row0 + AY * FStepping.Distance + 3 * AX; }
  void Put(int64_t AX, int64_t AY, int32_t AValue) const { PutPixelValue(At(AX, AY), static_cast<uint32_t>(AValue)); }

  // AValues[(x - AX0) * height + y] for the columns AX0..AX1-1 of the chunk from AFirst: the
  // pixel's new value, or -1 - i for a pixel whose chain is AMarks[i]'s. The chains are
  // resolved in the walk's order into the byte offsets of their values (no pixel read), then
  // the values are read a tile of rows at a time.
  void Resolve(int64_t AFirst, int64_t AX0, int64_t AX1, int32_t* AValues, std::vector<TSprayMark>& AMarks) const {
    AMarks.clear();
    TRandom random(FStart);
    random.Skip(3 * static_cast<uint64_t>(AX0) * static_cast<uint64_t>(FHeight));
    TSprayDrawBlocks draws(random, FAmount, (AX1 - AX0) * FHeight);
    const int64_t width = FWidth, height = FHeight;
    const int64_t distance = FStepping.Distance;
    int64_t x = AX0, y = 0, k = 0;
    for (ptrdiff_t count = draws.Next(); count > 0; count = draws.Next()) {
      for (ptrdiff_t i = 0; i < count; ++i, ++k) {
        const int64_t dx = draws.Dx[i], dy = draws.Dy[i];
        const int64_t sx = x + dx, sy = y + dy;
        const int64_t back = dx * height + dy;  // the source's place in the walk, from the pixel's
        // Without branches, which the random draws would mispredict half the time.
        const int32_t inside = static_cast<int32_t>((static_cast<uint64_t>(sx) < static_cast<uint64_t>(width)) &
                                                    (static_cast<uint64_t>(sy) < static_cast<uint64_t>(height)));
        const int32_t earlierBand = inside & static_cast<int32_t>(back < 0);
        const int32_t inBand = earlierBand & static_cast<int32_t>(sx >= AX0);
        // Not yet rewritten (or no source: the pixel stays): the original; an earlier
        // chunk's: final. Both are read from the picture by offset.
        const int32_t own = static_cast<int32_t>(y * distance + 3 * x);
        const int32_t source = static_cast<int32_t>(sy * distance + 3 * sx);
        const int32_t earlier = AValues[k + (back & -static_cast<int64_t>(inBand))];
        int32_t v = own + ((source - own) & -inside);
        v ^= (v ^ earlier) & -inBand;  // earlier in the band: its offset, or its mark
        if (v < 0) [[unlikely]] {
          AMarks.push_back({k, AMarks[static_cast<size_t>(-1 - v)].Source});
        } else if ((earlierBand & static_cast<int32_t>(sx < AX0) & static_cast<int32_t>(sx >= AFirst)) != 0)
            [[unlikely]] {
          v = -1 - static_cast<int32_t>(AMarks.size());  // an earlier band's of this chunk
          AMarks.push_back({k, (sx - AFirst) * height + sy});
        }
        AValues[k] = v;
        if (++y == height) y = 0, ++x;
      }
    }
    constexpr int64_t tile = 16;
    const uint8_t* const row0 = FStepping.Row0;
    for (int64_t y0 = 0; y0 < height; y0 += tile) {
      const int64_t y1 = std::min(y0 + tile, height);
      for (int32_t* column = AValues; column < AValues + (AX1 - AX0) * height; column += height)
        for (int64_t yy = y0; yy < y1; ++yy)
          if (column[yy] >= 0) column[yy] = PixelValue(row0 + column[yy]);
    }
  }

  // The band's values (not the marked) into its columns, a tile of rows at a time.
  void WriteBack(int64_t AX0, int64_t AX1, const int32_t* AValues) const {
    constexpr int64_t tile = 16;
    for (int64_t y0 = 0; y0 < FHeight; y0 += tile) {
      const int64_t y1 = std::min(y0 + tile, FHeight);
      for (int64_t x = AX0; x < AX1; ++x) {
        const int32_t* v = AValues + (x - AX0) * FHeight;
        for (int64_t y = y0; y < y1; ++y)
          if (v[y] >= 0) Put(x, y, v[y]);
      }
    }
  }

  TRowStepping FStepping;
  int64_t FWidth, FHeight;
  int32_t FAmount;
  uint64_t FStart;
};

}  // namespace

void Spray(TBitmap& ABitmap, int32_t AAmount) {
  const TRowStepping stepping = StepRows(ABitmap);
  const int64_t width = ABitmap.Width();
  const int64_t height = ABitmap.Height();
  TRandomLease lease;
  TRandom& random = lease.Generator();
  const uint64_t draws = 3 * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // r = Draw(amount) is 0 for amounts up to 1: every pixel stays, only the draws count.
  if (AAmount > 1 && width > 0 && height > 0) {
    // A source lies at most amount - 1 columns away (the reach; no more than the width). The
    // walk runs in column buffers of 64 columns where a band's buffer with its margins stays
    // within 2^22 pixels (16 MiB). On every core a buffer a thread (TSprayTagged), bands of up
    // to 128 columns where the buffers stay within that and 2^25 pixels (128 MiB) in all. Longer
    // reaches on every core resolve the chains in bands (TSprayBands), several times wider
    // than the reach to keep the marked chains few, 32 to 64 columns to keep a band's values
    // (2^18 pixels where the reach allows) in a core's cache, in chunks of at least a band a
    // thread and 2^23 pixels; offsets into the picture are kept in 32 bits. Beyond these the
    // walk runs in place.
    const int64_t reach = std::min<int64_t>(AAmount - 1, width);
    const int64_t threads = ThreadCount();
    const bool inColumns = reach <= 64 && (64 + 2 * reach) * height <= (int64_t{1} << 22);
    const int64_t bandColumns = std::max<int64_t>(4 * reach, std::clamp<int64_t>((int64_t{1} << 18) / height, 32, 64));
    if (threads > 1 && inColumns && width >= 128) {
      const int64_t most = std::min((int64_t{1} << 22) / height, (int64_t{1} << 25) / (threads * height)) - 2 * reach;
      TSprayTagged(stepping, width, height, AAmount, reach, random.State()).Run(std::min<int64_t>(most, 128));
    } else if (threads > 1 && width >= 2 * bandColumns &&
               (height - 1) * stepping.Distance + 3 * width <= std::numeric_limits<int32_t>::max()) {
      const int64_t chunkBands = std::max<int64_t>(threads, (int64_t{1} << 23) / (bandColumns * height));
      TSprayBands(stepping, width, height, AAmount, random.State()).Run(bandColumns, chunkBands);
    } else if (inColumns) {
      SprayInColumns(stepping, width, height, AAmount, reach, 64, random);
    } else {
      SprayWalk(stepping, width, height, AAmount, random);
    }
  }
  random.Skip(draws);
}

void Roll(TBitmap& ABitmap, int32_t AHorizontal, int32_t AVertical) {
  if (AHorizontal <= 0 && AVertical <= 0) return;
  const int width = ABitmap.Width();
  const int height = ABitmap.Height();
  // Without rows (columns) there is nothing to shift in that direction; b == height (a ==
  // width) moves nothing.
  const int b = AVertical > 0 && height > 0 ? (AVertical > height ? AVertical % height : AVertical) % height : 0;
  const int a = AHorizontal > 0 && width > 0 ? (AHorizontal > width ? AHorizontal % width : AHorizontal) % width : 0;
  if ((a == 0 && b == 0) || width == 0 || height == 0) return;  // nothing moves
  // New P(x, y) = old P((x - a) mod W, (y - b) mod H), in place: the rows move along the
  // cycles of the row shift (gcd(H, b) of them, independent of each other), each row
  // rotated by a on its way, with one spare row per cycle instead of a copy of the picture.
  const size_t pixel = static_cast<size_t>(BytesPerPixel(ABitmap.PixelFormat()));
  const size_t rowBytes = pixel * static_cast<size_t>(width);
  const size_t right = pixel * static_cast<size_t>(a), left = rowBytes - right;
  uint8_t* const row0 = ABitmap.ScanLine(0);
  const ptrdiff_t stride = ABitmap.BytesPerRow();
  auto rotated = [&](uint8_t* ATo, const uint8_t* AFrom) {  // ATo := AFrom rotated right by a
    std::memcpy(ATo + right, AFrom, left);
    std::memcpy(ATo, AFrom + left, right);
  };
  const ptrdiff_t cycles = b == 0 ? height : std::gcd(height, b);
  ParallelFor(cycles, 8, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    std::vector<uint8_t> spare(rowBytes);
    for (ptrdiff_t start = ABegin; start < AEnd; ++start) {
      uint8_t* const first = row0 + start * stride;
      std::memcpy(spare.data(), first, rowBytes);
      ptrdiff_t y = start;
      for (;;) {  // row y takes row y - b
        const ptrdiff_t from = y >= b ? y - b : y - b + height;
        uint8_t* const to = row0 + y * stride;
        if (from == start) {
          rotated(to, spare.data());
          break;
        }
        rotated(to, row0 + from * stride);
        y = from;
      }
    }
  });
}

}  // namespace lumaret
