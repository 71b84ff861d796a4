/*
 * Copies rows of 3-byte pixels into a 24-bit bitmap, flipping the row order and swapping red and
 * blue as the layout asks. ReadRawRows passes every row of a file in memory to CopyRawRows, which
 * also accepts a band.
 */
#include <cstring>

#include <lumaret/pictureio/detail/RawRows.h>
#include <lumaret/platform/ChannelOrder.h>
#include <lumaret/platform/Parallel.h>

namespace lumaret::detail {

void CopyRawRows(const TRawRows& ALayout, const uint8_t* AFileRows, int AFirst, int ACount, TBitmap& ABitmap) {
  const auto width = static_cast<size_t>(ALayout.Width);
  ParallelFor(ACount, 64, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    for (ptrdiff_t r = ABegin; r < AEnd; ++r) {
      const int fileRow = AFirst + static_cast<int>(r);
      const uint8_t* source = AFileRows + static_cast<size_t>(r) * ALayout.Stride;
      // Bottom-up with Height 100, file row 0 lands in bitmap row 99.
      uint8_t* dest = ABitmap.ScanLine(ALayout.BottomUp ? ALayout.Height - 1 - fileRow : fileRow);
      if (ALayout.RedFirst)
        CopySwappingRedBlue(source, 3, dest, width);
      else
        std::memcpy(dest, source, 3 * width);
    }
  });
}

std::optional<TBitmap> ReadRawRows(TRawRowsLayout ALayout, const uint8_t* AData, size_t ASize,
                                   const TSizeCheck& ACheckSize) {
  const std::optional<TRawRows> rows = ALayout(AData, ASize);
  // Comes before the size check and the allocation, so a file cut short costs neither.
  if (!rows || rows->End() > ASize) return std::nullopt;
  ACheckSize(rows->Width, rows->Height);
  TBitmap bitmap(rows->Width, rows->Height, pf24bit);
  CopyRawRows(*rows, AData + rows->Offset, 0, rows->Height, bitmap);
  return bitmap;
}

}  // namespace lumaret::detail
