#include <algorithm>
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

// Spray's draws for ACount pixels from ARandom, which is advanced past them, a block at a
// time: Next() draws the next block and gives its size (0 when every pixel has its draws).
class TSprayDrawBlocks {
 public:
  static constexpr ptrdiff_t Block = 512;
  TSprayDrawBlocks(TRandom& ARandom, int32_t AAmount, int64_t ACount)
      : FRandom(ARandom), FAmount(AAmount), FLeft(ACount), FDraws(FormFor<TSprayDraws>()) {}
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
  decltype(FormFor<TSprayDraws>()) FDraws;
};

// The source of every Spray pixel depends only on the generator, whose draws for pixel k
// (k = x * height + y, three draws each) start 3k steps after the initial state: any column
// range can compute its sources on its own. A pixel whose source lies outside gets offset 0,
// a copy onto itself.
class TSprayPlan {
 public:
  TSprayPlan(int64_t AWidth, int64_t AHeight, int32_t AAmount, uint64_t AStart)
      : FWidth(AWidth), FHeight(AHeight), FAmount(AAmount), FStart(AStart) {}

  // AOut[(x - AFirst) * height + y] = AEncode(dx, dy) for the columns AFirst..AEnd-1.
  template <class TOffset, class TEncode>
  void Compute(int64_t AFirst, int64_t AEnd, TOffset* AOut, TEncode AEncode) const {
    TRandom random(FStart);
    random.Skip(3 * static_cast<uint64_t>(AFirst) * static_cast<uint64_t>(FHeight));
    TSprayDrawBlocks draws(random, FAmount, (AEnd - AFirst) * FHeight);
    int64_t x = AFirst, y = 0;
    for (ptrdiff_t count = draws.Next(); count > 0; count = draws.Next()) {
      for (ptrdiff_t i = 0; i < count; ++i) {
        const int64_t dx = draws.Dx[i], dy = draws.Dy[i];
        const int64_t sx = x + dx, sy = y + dy;
        const bool inside = sx >= 0 && sx < FWidth && sy >= 0 && sy < FHeight;
        *AOut++ = inside ? static_cast<TOffset>(AEncode(dx, dy)) : TOffset{0};
        if (++y == FHeight) y = 0, ++x;
      }
    }
  }

 private:
  int64_t FWidth, FHeight;
  int32_t FAmount;
  uint64_t FStart;
};

inline void CopyPixel(uint8_t* ATo, const uint8_t* AFrom) {
  const uint8_t b = AFrom[0], g = AFrom[1], r = AFrom[2];
  ATo[0] = b, ATo[1] = g, ATo[2] = r;
}

// The walk as it stands (one thread): columns outer, rows inner, three draws per pixel, in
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

// On several threads. Walking down a column of the picture touches a new row (and page) at
// every pixel, so chunks of columns are copied, with the columns their sources can lie in on
// either side, into a column-major buffer of 32-bit pixels, and the chunk's own columns are
// copied back; only those change, so the buffer holds exactly what the walk in place would
// read. The walk itself (p[k] = p[k + offset[k]] in order) is resolved instead of run: a pixel
// ends with the original value of its root, the first source along its chain of sources that
// the walk had not yet rewritten when it was read (a source at or after the pixel, or one left
// of the chunk, already final). Roots are found on every core in ranges of the chunk: a chain
// that leaves its range for an earlier one is marked and finished afterwards in range order,
// the only serial step, over the marked pixels alone. The sources of the next chunk are
// computed meanwhile.
// 2^20 pixels a chunk: 4 MiB for the buffer and for each of the two offset arrays.
constexpr int64_t SprayChunkPixels = int64_t{1} << 20;

void SprayChunked(const TRowStepping& AStepping, int64_t AWidth, int64_t AHeight, int64_t AReach,
                  const TSprayPlan& APlan, int64_t AChunkColumns) {
  const int64_t height = AHeight;
  const size_t chunkPixels = static_cast<size_t>(std::min(AChunkColumns, AWidth) * height);
  // Left uninitialised: every element is written before it is read, and the pages are first
  // touched by the threads that fill them.
  std::unique_ptr<int32_t[]> offsets[2] = {std::unique_ptr<int32_t[]>(new int32_t[chunkPixels]),
                                           std::unique_ptr<int32_t[]>(new int32_t[chunkPixels])};
  const std::unique_ptr<uint32_t[]> buffer(
      new uint32_t[static_cast<size_t>(std::min(AChunkColumns + 2 * AReach, AWidth) * height)]);
  auto encode = [height](int64_t ADx, int64_t ADy) { return ADx * height + ADy; };
  // Slices of a chunk's columns for the threads that compute the sources, ranges of a chunk's
  // pixels for the roots.
  const ptrdiff_t slices = std::max(1, 3 * ThreadCount());
  const ptrdiff_t ranges = std::max(1, 2 * ThreadCount());
  std::vector<std::vector<int32_t>> marked(static_cast<size_t>(ranges));
  auto computeSlice = [&](int64_t AFirst, int64_t AEnd, ptrdiff_t ASlice, int32_t* AOut) {
    const int64_t columns = AEnd - AFirst;
    const int64_t from = AFirst + columns * ASlice / slices, to = AFirst + columns * (ASlice + 1) / slices;
    APlan.Compute(from, to, AOut + (from - AFirst) * height, encode);
  };
  ParallelFor(slices, 1, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    for (ptrdiff_t i = ABegin; i < AEnd; ++i) computeSlice(0, std::min(AChunkColumns, AWidth), i, offsets[0].get());
  });
  int parity = 0;
  for (int64_t first = 0; first < AWidth; first += AChunkColumns, parity ^= 1) {
    const int64_t end = std::min(first + AChunkColumns, AWidth);
    const int64_t lo = std::max<int64_t>(0, first - AReach), hi = std::min(AWidth, end + AReach);
    const int64_t nextEnd = std::min(end + AChunkColumns, AWidth);
    // Rows of the columns lo..hi-1 into the buffer's columns, four rows at a time.
    ParallelFor((AHeight + 3) / 4, 16, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
      for (ptrdiff_t y0 = 4 * ABegin; y0 < std::min<ptrdiff_t>(4 * AEnd, AHeight); y0 += 4) {
        const int rows = static_cast<int>(std::min<ptrdiff_t>(4, AHeight - y0));
        for (int j = 0; j < rows; ++j) {
          const uint8_t* s = AStepping.Row(static_cast<int>(y0 + j)) + 3 * lo;
          uint32_t* d = buffer.get() + y0 + j;
          for (int64_t x = lo; x < hi; ++x, s += 3, d += height)
            *d = s[0] | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16;
        }
      }
    });
    // The roots, as buffer indices, in place of the offsets: root[k] is known for every k
    // before the pixel, so root[j] of an earlier source is read where its offset was. A
    // chain into an earlier range of the chunk is marked as -1 - j.
    int32_t* const root = offsets[parity].get();
    int32_t* const next = offsets[parity ^ 1].get();
    const ptrdiff_t base = (first - lo) * height;  // buffer index of the chunk's first pixel
    const ptrdiff_t count = (end - first) * height;
    ParallelFor(ranges + slices, 1, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
      for (ptrdiff_t i = ABegin; i < AEnd; ++i) {
        if (i < ranges) {
          const ptrdiff_t from = count * i / ranges, to = count * (i + 1) / ranges;
          std::vector<int32_t>& mine = marked[static_cast<size_t>(i)];
          mine.clear();
          for (ptrdiff_t k = from; k < to; ++k) {
            const ptrdiff_t j = k + root[k];  // the source, relative to the chunk
            int32_t r;
            if (j >= k || j < 0) {
              r = static_cast<int32_t>(base + j);  // not yet rewritten, or left of the chunk
            } else if (j >= from) {
              r = root[j];  // within this range: its root (or its mark)
            } else {
              r = static_cast<int32_t>(-1 - j);  // in an earlier range: finished below
            }
            root[k] = r;
            if (r < 0) mine.push_back(static_cast<int32_t>(k));
          }
        } else if (end < AWidth) {
          computeSlice(end, nextEnd, i - ranges, next);
        }
      }
    });
    // Marks in range order: the mark's pixel lies in an earlier range, whose roots are final.
    for (const std::vector<int32_t>& mine : marked)
      for (const int32_t k : mine) root[k] = root[-1 - root[k]];
    // The chunk's columns back, each pixel from its root.
    const uint32_t* const source = buffer.get();
    ParallelFor((AHeight + 3) / 4, 16, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
      for (ptrdiff_t y0 = 4 * ABegin; y0 < std::min<ptrdiff_t>(4 * AEnd, AHeight); y0 += 4) {
        const int rows = static_cast<int>(std::min<ptrdiff_t>(4, AHeight - y0));
        for (int j = 0; j < rows; ++j) {
          uint8_t* d = AStepping.Row(static_cast<int>(y0 + j)) + 3 * first;
          const int32_t* r = root + y0 + j;
          for (int64_t x = first; x < end; ++x, d += 3, r += height) {
            const uint32_t v = source[*r];
            d[0] = static_cast<uint8_t>(v), d[1] = static_cast<uint8_t>(v >> 8), d[2] = static_cast<uint8_t>(v >> 16);
          }
        }
      }
    });
  }
}

}  // namespace

void Spray(TBitmap& ABitmap, int32_t AAmount) {
  const TRowStepping stepping = StepRows(ABitmap);
  const int64_t width = ABitmap.Width();
  const int64_t height = ABitmap.Height();
  TRandomLease lease;
  TRandom& random = lease.Generator();
  const uint64_t draws = 3 * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // r = Draw(amount) is 0 for amounts up to 1: every pixel stays, only the draws count.
  if (AAmount > 1 && width > 0) {
    const TSprayPlan plan(width, height, AAmount, random.State());
    // A source lies at most amount - 1 columns away.
    const int64_t reach = std::min<int64_t>(AAmount - 1, width);
    const int64_t chunkColumns = std::max<int64_t>(1, SprayChunkPixels / height);
    // The chunked walk keeps source offsets in 32 bits. Below four chunks its fixed costs
    // (fresh buffers, three passes of every core a chunk) outweigh the gain: the walk in place
    // on one core, a few milliseconds a megapixel, is faster there.
    if (ThreadCount() > 1 && reach <= chunkColumns && width * height >= 4 * SprayChunkPixels &&
        width * height < (int64_t{1} << 31))
      SprayChunked(stepping, width, height, reach, plan, chunkColumns);
    else
      SprayWalk(stepping, width, height, AAmount, random);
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
