/*
 * Reads and writes plain 24-bit BMP files. BmpRows checks the headers and tells where the rows
 * lie, and ReadBmpDirect hands it to the shared raw row reader as the format's own part. WriteBmp
 * sends the headers first, then the rows from the bottom up through one reused buffer.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include <lumaret/pictureio/BmpCodec.h>
#include <lumaret/pictureio/detail/DeviceWrite.h>
#include <lumaret/pictureio/detail/FileFields.h>
#include <lumaret/platform/Errors.h>

namespace lumaret {

std::optional<detail::TRawRows> BmpRows(const uint8_t* ABmp, size_t ASize) {
  detail::TBmpHeader header;
  // The size is tested first, so the headers are parsed only when the file header and the smallest
  // information header are there.
  if (ASize < detail::BmpFileHeaderSize + 40 || !detail::ReadBmpHeader(ABmp, ASize, header)) return std::nullopt;
  const uint32_t infoSize = header.InfoSize;
  if (infoSize != 40 && infoSize != 108 && infoSize != 124) return std::nullopt;
  if (header.Planes != 1 || header.Bits != 24 || header.Compression != 0) return std::nullopt;
  // Sizes of the image reader's range only; the pixels after the headers.
  const int32_t width = header.Width, height = header.Height;
  // A negative height means rows stored top down, so both signs pass; only zero and sizes beyond
  // 32767 are refused.
  if (width < 1 || width > 32767 || height == 0 || height < -32767 || height > 32767) return std::nullopt;
  // Pixels may start later than the headers end, but not inside them. Whether the rows fit in
  // ASize is not checked here, as the caller may hold only the headers.
  if (header.PixelsAt < detail::BmpFileHeaderSize + infoSize) return std::nullopt;
  return detail::TRawRows{.Width = width,
                          .Height = static_cast<int>(header.Rows()),
                          .Offset = header.PixelsAt,
                          .Stride = static_cast<size_t>(header.Stride()),
                          .BottomUp = height > 0};
}

std::optional<TBitmap> ReadBmpDirect(const uint8_t* ABmp, size_t ASize, const TSizeCheck& ACheckSize) {
  return detail::ReadRawRows(BmpRows, ABmp, ASize, ACheckSize);
}

void WriteBmp(const TBitmap& ABitmap, QIODevice& ADevice, int ADotsPerMeterX, int ADotsPerMeterY) {
  const int width = ABitmap.Width(), height = ABitmap.Height();
  // Rounds up to a multiple of four: a width of 5 has 15 bytes of samples and takes 16.
  const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  // Computed in 64 bits so that a huge picture fails the test below instead of wrapping to a small
  // size.
  const uint64_t imageBytes = uint64_t{rowBytes} * static_cast<uint64_t>(height);
  if (imageBytes + 54 > 0xFFFFFFFFu) throw EPlatformError("the picture is too large for a BMP file");
  // Fields not stored below stay zero, among them the compression, where zero means none.
  uint8_t header[54] = {'B', 'M'};
  detail::StoreLe32(header + 2, static_cast<uint32_t>(imageBytes + 54));
  detail::StoreLe32(header + 10, 54);  // where the pixels begin
  detail::StoreLe32(header + 14, 40);  // the information header's size
  detail::StoreLe32(header + 18, static_cast<uint32_t>(width));
  detail::StoreLe32(header + 22, static_cast<uint32_t>(height));  // positive: rows bottom up
  detail::StoreLe16(header + 26, 1);                              // planes
  detail::StoreLe16(header + 28, 24);                             // bits a pixel; no compression
  detail::StoreLe32(header + 34, static_cast<uint32_t>(imageBytes));
  detail::StoreLe32(header + 38, static_cast<uint32_t>(ADotsPerMeterX));
  detail::StoreLe32(header + 42, static_cast<uint32_t>(ADotsPerMeterY));
  detail::WriteAllToDevice(ADevice, header, sizeof header);

  // A band of about a megabyte: one write each.
  const int bandRows = static_cast<int>(std::clamp<size_t>((size_t{1} << 20) / rowBytes, 1, 1024));
  // Zeroed once: the copies below never touch the padding at a row's end, so it stays zero when
  // the band is reused. At a width of 1000 a row takes 3000 bytes and a band holds 349 rows.
  std::vector<uint8_t> band(rowBytes * static_cast<size_t>(std::min(bandRows, height)), 0);
  const int bpp = BytesPerPixel(ABitmap.PixelFormat());
  for (int written = 0; written < height;) {
    const int rows = std::min(bandRows, height - written);
    for (int r = 0; r < rows; ++r) {
      const uint8_t* s = ABitmap.ScanLine(height - 1 - written - r);
      uint8_t* d = band.data() + static_cast<size_t>(r) * rowBytes;
      if (bpp == 3) {
        std::memcpy(d, s, static_cast<size_t>(width) * 3);
      } else {
        // The source moves on by four bytes and the target by three, which drops the alpha and
        // keeps the sample order.
        for (int x = 0; x < width; ++x, s += bpp, d += 3) d[0] = s[0], d[1] = s[1], d[2] = s[2];
      }
    }
    detail::WriteAllToDevice(ADevice, band.data(), rowBytes * static_cast<size_t>(rows));
    written += rows;
  }
}

}  // namespace lumaret
