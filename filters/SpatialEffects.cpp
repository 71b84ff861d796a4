#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "filters/Filters.h"
#include "platform/Random.h"

namespace lumaret {

void Mosaic(TBitmap& ABitmap, int32_t ASize) {
  if (ASize <= 1) return;  // every pixel is its own block
  const int64_t width = ABitmap.Width();
  const int64_t height = ABitmap.Height();
  const int64_t size = ASize;
  // Asking for row 0 first: a bitmap without rows raises before anything changes.
  int64_t bandTop = 0;
  do {
    const PRGBArray source = reinterpret_cast<PRGBArray>(ABitmap.ScanLine(static_cast<int>(bandTop)));
    const int64_t bandEnd = std::min(bandTop + size, height);
    for (int64_t y = bandTop; y < bandEnd; ++y) {
      const PRGBArray row = reinterpret_cast<PRGBArray>(ABitmap.ScanLine(static_cast<int>(y)));
      for (int64_t blockLeft = 0; blockLeft < width; blockLeft += size) {
        // Read before writing: in the source row the block's first pixel is rewritten with
        // its own value, so the band's later rows still find the right colours.
        const TRGB24 colour = source[blockLeft];
        const int64_t blockEnd = std::min(blockLeft + size, width);
        for (int64_t x = blockLeft; x < blockEnd; ++x) row[x] = colour;
      }
    }
    bandTop += size;
  } while (bandTop < height);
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
  TBitmap rolled(width, height, ABitmap.PixelFormat());
  // Without rows (columns) there is nothing to shift in that direction.
  if (AVertical > 0 && height > 0) {
    const int b = AVertical > height ? AVertical % height : AVertical;  // b == height moves nothing
    rolled.Canvas().CopyRect({0, b, width, height}, ABitmap.Canvas(), {0, 0, width, height - b});
    rolled.Canvas().CopyRect({0, 0, width, b}, ABitmap.Canvas(), {0, height - b, width, height});
    ABitmap.Assign(rolled);
  }
  if (AHorizontal > 0 && width > 0) {
    const int a = AHorizontal > width ? AHorizontal % width : AHorizontal;
    rolled.Canvas().CopyRect({a, 0, width, height}, ABitmap.Canvas(), {0, 0, width - a, height});
    rolled.Canvas().CopyRect({0, 0, a, height}, ABitmap.Canvas(), {width - a, 0, width, height});
    ABitmap.Assign(rolled);
  }
}

}  // namespace lumaret
