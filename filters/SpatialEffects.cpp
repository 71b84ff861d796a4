#include <algorithm>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "filters/Filters.h"
#include "platform/Parallel.h"
#include "platform/Random.h"

namespace lumaret {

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
  auto rowAt = [&stepping](int64_t AY) { return reinterpret_cast<PRGBArray>(stepping.Row(static_cast<int>(AY))); };

  for (int64_t y = 0; y < height; ++y) {
    const PRGBArray row = rowAt(y);
    const PRGBArray top = rowAt(y - d < 0 ? y : y - d);
    const PRGBArray bottom = rowAt(lowerRow(y));
    for (int64_t x = 0; x < width; ++x) {
      const int64_t left = x - d < 0 ? x : x - d;
      const int64_t right = rightColumn(x);
      // Samples above and to the left may already hold new values: the walk is in place.
      const TRGB24 a = top[left], b = bottom[left], c = top[right], e = bottom[right];
      row[x].R = static_cast<uint8_t>((a.R + b.R + c.R + e.R) >> 2);
      row[x].G = static_cast<uint8_t>((a.G + b.G + c.G + e.G) >> 2);
      row[x].B = static_cast<uint8_t>((a.B + b.B + c.B + e.B) >> 2);
    }
  }
}

void Spray(TBitmap& ABitmap, int32_t AAmount) {
  const TRowStepping stepping = StepRows(ABitmap);
  const int64_t width = ABitmap.Width();
  const int64_t height = ABitmap.Height();
  std::vector<PRGBArray> rows(static_cast<size_t>(height));
  for (int64_t y = 0; y < height; ++y) rows[y] = reinterpret_cast<PRGBArray>(stepping.Row(static_cast<int>(y)));

  TRandomLease lease;
  TRandom& random = lease.Generator();
  // draw(2r) for r < amount; 2r exceeds 32 bits only for amounts beyond 2^30 and is then held
  // at the largest draw bound.
  auto drawTwice = [&random](int32_t AR) {
    const int64_t span = 2 * static_cast<int64_t>(AR);
    return random.Draw(static_cast<int32_t>(std::min<int64_t>(span, std::numeric_limits<int32_t>::max())));
  };
  for (int64_t x = 0; x < width; ++x) {
    for (int64_t y = 0; y < height; ++y) {
      const int32_t r = random.Draw(AAmount);
      const int64_t sx = x + r - drawTwice(r);
      const int64_t sy = y + r - drawTwice(r);
      if (sx >= 0 && sx < width && sy >= 0 && sy < height) rows[y][x] = rows[sy][sx];
    }
  }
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
