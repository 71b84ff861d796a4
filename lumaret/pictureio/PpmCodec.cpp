/*
 * Reads and writes the plain P6 form. PpmRows parses the header into a description of where the
 * pixel rows lie, and ReadPpmDirect hands that function to detail::ReadRawRows together with the
 * size check. WritePpm goes the other way: header first, then the rows repacked as R, G, B through
 * one reused buffer.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <lumaret/pictureio/PpmCodec.h>
#include <lumaret/pictureio/detail/DeviceWrite.h>
#include <lumaret/platform/ChannelOrder.h>

namespace lumaret {
namespace {

bool IsSpace(uint8_t AChar) { return AChar == ' ' || AChar == '\t' || AChar == '\n' || AChar == '\r'; }

// A decimal number of at most 5 digits after white space; -1 when there is none.
int64_t Number(const uint8_t* APpm, size_t ASize, size_t& AAt) {
  while (AAt < ASize && IsSpace(APpm[AAt])) ++AAt;
  int64_t value = 0;
  int digits = 0;
  for (; AAt < ASize && APpm[AAt] >= '0' && APpm[AAt] <= '9'; ++AAt, ++digits) {
    // A sixth digit fails the number, so value stays at most 99999 and cannot overflow.
    if (digits == 5) return -1;
    value = value * 10 + (APpm[AAt] - '0');
  }
  return digits == 0 ? -1 : value;
}

}  // namespace

std::optional<detail::TRawRows> PpmRows(const uint8_t* APpm, size_t ASize) {
  if (ASize < 3 || APpm[0] != 'P' || APpm[1] != '6' || !IsSpace(APpm[2])) return std::nullopt;
  size_t at = 3;
  // The three calls share at and run left to right, each starting where the last stopped. A failed
  // one gives -1, which the range checks below reject.
  const int64_t width = Number(APpm, ASize, at), height = Number(APpm, ASize, at), maxValue = Number(APpm, ASize, at);
  // Sizes of the image reader's range only; one white-space byte ends the header.
  if (width < 1 || width > 32767 || height < 1 || height > 32767 || maxValue != 255) return std::nullopt;
  if (at >= ASize || !IsSpace(APpm[at])) return std::nullopt;
  // For "P6\n2 1\n255\n" at stops at 10, so Offset is 11 and Stride 6; rows have no padding.
  return detail::TRawRows{.Width = static_cast<int>(width),
                          .Height = static_cast<int>(height),
                          .Offset = at + 1,
                          .Stride = static_cast<size_t>(width) * 3,
                          .RedFirst = true};
}

std::optional<TBitmap> ReadPpmDirect(const uint8_t* APpm, size_t ASize, const TSizeCheck& ACheckSize) {
  return detail::ReadRawRows(PpmRows, APpm, ASize, ACheckSize);
}

void WritePpm(const TBitmap& ABitmap, QIODevice& ADevice) {
  const std::string header =
      "P6\n" + std::to_string(ABitmap.Width()) + ' ' + std::to_string(ABitmap.Height()) + "\n255\n";
  detail::WriteAllToDevice(ADevice, header.data(), header.size());
  const size_t width = static_cast<size_t>(ABitmap.Width()), rowBytes = width * 3;
  const int sourceBytes = BytesPerPixel(ABitmap.PixelFormat());
  // A band of about a megabyte: one write each, and no copy of the whole picture.
  const int bandRows = static_cast<int>(std::clamp<size_t>((size_t{1} << 20) / rowBytes, 1, 1024));
  std::vector<uint8_t> band(rowBytes * static_cast<size_t>(std::min(bandRows, ABitmap.Height())));
  for (int y0 = 0; y0 < ABitmap.Height(); y0 += bandRows) {
    const int rows = std::min(bandRows, ABitmap.Height() - y0);
    for (int r = 0; r < rows; ++r)
      CopySwappingRedBlue(ABitmap.ScanLine(y0 + r), sourceBytes, band.data() + static_cast<size_t>(r) * rowBytes,
                          width);
    // The last band may be shorter, so only its filled rows are written.
    detail::WriteAllToDevice(ADevice, band.data(), rowBytes * static_cast<size_t>(rows));
  }
}

}  // namespace lumaret
