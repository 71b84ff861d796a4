#include <libdeflate.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QImage>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <lumaret/pictureio/Deflate.h>
#include <lumaret/pictureio/PngCodec.h>
#include <lumaret/pictureio/detail/DeviceWrite.h>
#include <lumaret/pictureio/detail/FileFields.h>
#include <lumaret/platform/ChannelOrder.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/Parallel.h>
#include <lumaret/platform/qt/BitmapQt.h>

namespace lumaret {
namespace {

using detail::LoadBe32;
using detail::PngSignature;
using detail::ReadPngChunk;
using detail::StoreBe32;
using detail::TPngChunk;
// Raw bytes per band: large enough that a band's first rows, which cannot refer back to the
// band before, cost little; small enough that a 24 MP picture makes several bands a thread.
constexpr size_t BandBytes = size_t{1} << 21;
// Bytes of zeros before and after each row buffer of the filter: the left neighbours of the
// first pixel, and room for whole 16-byte loads.
constexpr size_t RowPad = 16;

struct TDecompressorDeleter {
  void operator()(libdeflate_decompressor* A) const { libdeflate_free_decompressor(A); }
};

// ---- Writing ----------------------------------------------------------------------------

// One RGB row filtered five ways; the choice is the reference library's: the least sum of
// the bytes read as signed values, the earlier filter on a tie, once among all five filters
// and once among all but Average. Under noise Average's residuals have the least sum, but
// each byte's differs from its neighbours' where the others keep the repeats of the picture
// (a synthetic picture of blocks and gradients under noise: 26.9 MB with Average, 21.6 MB
// without; the 24 MP photo: 37.4 MB with, 38.0 MB without), so a band takes whichever
// compresses smaller (CompressBand).
class TRowFilter {
 public:
  explicit TRowFilter(size_t ARowBytes) : FRowBytes(ARowBytes) {
    for (auto& row : FRows) row.assign(ARowBytes + 2 * RowPad, 0);
    for (auto& candidate : FCandidates) candidate.resize(ARowBytes);
  }

  // Where the next row goes before Filter.
  uint8_t* Row() { return FRows[FCurrent].data() + RowPad; }
  // The row becomes the prior row unfiltered (the row above a band's first).
  void TakeAsPrior() { FCurrent = 1 - FCurrent; }

  // Writes the filter byte and the filtered row (ARowBytes + 1 bytes) to AOut, chosen among
  // all five filters, and to AOutWithoutAverage, chosen among the others; true when the two
  // differ. The row becomes the prior row of the next (all zero before the first).
  bool Filter(uint8_t* AOut, uint8_t* AOutWithoutAverage) {
    const uint8_t* const x = Row();
    const uint8_t* const prior = FRows[1 - FCurrent].data() + RowPad;
    uint64_t costs[5] = {};
    size_t i = 0;
#if defined(__SSE2__)
    i = FilterVectors(x, prior, costs);
#endif
    FilterBytes(x, prior, i, costs);
    int withoutAverage = 0;
    for (int k = 1; k < 5; ++k)
      if (k != AverageFilter && costs[k] < costs[withoutAverage]) withoutAverage = k;
    const int choice = costs[AverageFilter] < costs[withoutAverage] ? AverageFilter : withoutAverage;
    const auto write = [&](uint8_t* ATo, int AChoice) {
      ATo[0] = static_cast<uint8_t>(AChoice);
      std::memcpy(ATo + 1, AChoice == 0 ? x : FCandidates[static_cast<size_t>(AChoice - 1)].data(), FRowBytes);
    };
    write(AOut, choice);
    write(AOutWithoutAverage, withoutAverage);
    FCurrent = 1 - FCurrent;
    return choice != withoutAverage;
  }

 private:
  static constexpr int AverageFilter = 3;

  static uint64_t Cost(uint8_t AByte) { return AByte < 128 ? AByte : 256u - AByte; }

  // Bytes AFrom.. one at a time.
  void FilterBytes(const uint8_t* AX, const uint8_t* APrior, size_t AFrom, uint64_t* ACosts) {
    uint8_t* const sub = FCandidates[0].data();
    uint8_t* const up = FCandidates[1].data();
    uint8_t* const avg = FCandidates[2].data();
    uint8_t* const paeth = FCandidates[3].data();
    for (size_t i = AFrom; i < FRowBytes; ++i) {
      // The padding before the row makes a and c zero for the first pixel.
      const int a = AX[i - 3], b = APrior[i], c = APrior[i - 3];
      const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      const int predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
      sub[i] = static_cast<uint8_t>(AX[i] - a);
      up[i] = static_cast<uint8_t>(AX[i] - b);
      avg[i] = static_cast<uint8_t>(AX[i] - ((a + b) >> 1));
      paeth[i] = static_cast<uint8_t>(AX[i] - predicted);
      ACosts[0] += Cost(AX[i]), ACosts[1] += Cost(sub[i]), ACosts[2] += Cost(up[i]);
      ACosts[3] += Cost(avg[i]), ACosts[4] += Cost(paeth[i]);
    }
  }

#if defined(__SSE2__)
  // Whole 16-byte pieces in SSE2 lanes (Paeth's differences in 16-bit lanes); returns where
  // the bytes left begin.
  size_t FilterVectors(const uint8_t* AX, const uint8_t* APrior, uint64_t* ACosts) {
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    __m128i sums[5] = {zero, zero, zero, zero, zero};
    // |v| of v read as a signed byte, summed in two 64-bit lanes.
    const auto add = [zero](__m128i& ASum, __m128i AV) {
      ASum = _mm_add_epi64(ASum, _mm_sad_epu8(_mm_min_epu8(AV, _mm_sub_epi8(zero, AV)), zero));
    };
    const auto abs16 = [zero](__m128i AV) { return _mm_max_epi16(AV, _mm_sub_epi16(zero, AV)); };
    const auto paeth = [&](__m128i AA, __m128i AB, __m128i AC) {
      const __m128i p = _mm_sub_epi16(AB, AC), q = _mm_sub_epi16(AA, AC);
      const __m128i pa = abs16(p), pb = abs16(q), pc = abs16(_mm_add_epi16(p, q));
      const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
      const __m128i notB = _mm_cmpgt_epi16(pb, pc);
      const __m128i bc = _mm_or_si128(_mm_and_si128(notB, AC), _mm_andnot_si128(notB, AB));
      return _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, AA));
    };
    size_t i = 0;
    for (; i + 16 <= FRowBytes; i += 16) {
      const auto load = [](const uint8_t* AAt) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(AAt)); };
      const __m128i x = load(AX + i), a = load(AX + i - 3), b = load(APrior + i), c = load(APrior + i - 3);
      const __m128i sub = _mm_sub_epi8(x, a), up = _mm_sub_epi8(x, b);
      // floor((a + b) / 2): the rounded-up average less the odd bit.
      const __m128i avg = _mm_sub_epi8(x, _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one)));
      const __m128i low = paeth(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
      const __m128i high = paeth(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
      const __m128i pae = _mm_sub_epi8(x, _mm_packus_epi16(low, high));
      const auto store = [i](std::vector<uint8_t>& ATo, __m128i AV) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ATo.data() + i), AV);
      };
      store(FCandidates[0], sub), store(FCandidates[1], up), store(FCandidates[2], avg), store(FCandidates[3], pae);
      add(sums[0], x), add(sums[1], sub), add(sums[2], up), add(sums[3], avg), add(sums[4], pae);
    }
    for (int k = 0; k < 5; ++k)
      ACosts[k] += static_cast<uint64_t>(_mm_cvtsi128_si64(sums[k])) +
                   static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums[k], sums[k])));
    return i;
  }
#endif

  size_t FRowBytes;
  std::array<std::vector<uint8_t>, 2> FRows;  // the row and the prior row, FRows[FCurrent] the row
  size_t FCurrent = 0;
  std::array<std::vector<uint8_t>, 4> FCandidates;  // Sub, Up, Average, Paeth
};

// One band of rows as deflate blocks, none marked last unless it is the picture's last
// band, ending on a byte boundary so that the next band follows it.
struct TBand {
  std::vector<uint8_t> Deflate;
  uint32_t Adler = 1;  // of the band's filtered bytes
  size_t RawBytes = 0;
};

TDeflater& ThreadDeflater(int ALevel) {
  thread_local std::unique_ptr<TDeflater> deflater;
  thread_local int level = -1;
  if (!deflater || level != ALevel) deflater = std::make_unique<TDeflater>(ALevel), level = ALevel;
  return *deflater;
}

// A band's choice between the two filterings is made on a sample of its rows: SamplePieces
// runs of rows of about SamplePieceBytes each, spread over the band (all its rows when it has
// no more), compressed fast both ways. The band's rows are then filtered anew when the
// filtering without Average wins, so that only one band of filtered rows is held.
constexpr int SamplePieces = 4;
constexpr size_t SamplePieceBytes = size_t{1} << 13;

// AData's size compressed at level 1 by ADeflater, whose level is kept.
size_t CompressedSize(TDeflater& ADeflater, int ALevel, const std::vector<uint8_t>& AData) {
  std::vector<uint8_t> out;
  ADeflater.SetLevel(1);
  ADeflater.Compress(AData.data(), AData.size(), false, out);
  ADeflater.SetLevel(ALevel);
  return out.size();
}

// Rows ABegin..AEnd-1 as RGB, filtered (not at level 0, where filters gain nothing) and
// compressed.
TBand CompressBand(const TBitmap& ABitmap, int ABegin, int AEnd, bool ALast, int ALevel) {
  const auto width = static_cast<size_t>(ABitmap.Width());
  const int bpp = BytesPerPixel(ABitmap.PixelFormat());
  const size_t rowBytes = width * 3;
  const int rows = AEnd - ABegin;
  std::vector<uint8_t> raw(static_cast<size_t>(rows) * (rowBytes + 1));
  const auto toRgb = [&](int AY, uint8_t* AOut) { CopySwappingRedBlue(ABitmap.ScanLine(AY), bpp, AOut, width); };
  if (ALevel == 0) {
    uint8_t* out = raw.data();
    for (int y = ABegin; y < AEnd; ++y, out += rowBytes + 1) out[0] = 0, toRgb(y, out + 1);
  } else {
    std::vector<uint8_t> other(rowBytes + 1);
    // Filters every row, the choice among all five to raw when AWithAverage, else the
    // other; returns whether any row's two choices differ. AOnRow(y, chosen, other) sees
    // each row.
    const auto filterRows = [&](bool AWithAverage, const auto& AOnRow) {
      TRowFilter filter(rowBytes);
      if (ABegin > 0) {
        toRgb(ABegin - 1, filter.Row());
        filter.TakeAsPrior();
      }
      bool differ = false;
      uint8_t* out = raw.data();
      for (int y = ABegin; y < AEnd; ++y, out += rowBytes + 1) {
        toRgb(y, filter.Row());
        differ |= AWithAverage ? filter.Filter(out, other.data()) : filter.Filter(other.data(), out);
        AOnRow(y - ABegin, out, other.data());
      }
      return differ;
    };
    const int pieceRows = static_cast<int>(std::max<size_t>(1, SamplePieceBytes / (rowBytes + 1)));
    const int stride = std::max(pieceRows, rows / SamplePieces);
    std::vector<uint8_t> withAverage, withoutAverage;
    const bool differ = filterRows(true, [&](int ARow, const uint8_t* AWith, const uint8_t* AWithout) {
      if (ARow % stride >= pieceRows) return;
      withAverage.insert(withAverage.end(), AWith, AWith + rowBytes + 1);
      withoutAverage.insert(withoutAverage.end(), AWithout, AWithout + rowBytes + 1);
    });
    TDeflater& deflater = ThreadDeflater(ALevel);
    if (differ && CompressedSize(deflater, ALevel, withoutAverage) < CompressedSize(deflater, ALevel, withAverage))
      filterRows(false, [](int, const uint8_t*, const uint8_t*) {});
  }

  TBand band;
  band.RawBytes = raw.size();
  band.Adler = static_cast<uint32_t>(libdeflate_adler32(1, raw.data(), raw.size()));
  ThreadDeflater(ALevel).Compress(raw.data(), raw.size(), ALast, band.Deflate);
  band.Deflate.shrink_to_fit();
  return band;
}

class TChunkWriter {
 public:
  explicit TChunkWriter(QIODevice& ADevice) : FDevice(ADevice) {}

  void Raw(const void* AData, size_t ASize) { detail::WriteAllToDevice(FDevice, AData, ASize); }

  // A chunk whose data is the concatenation of the parts.
  void Chunk(const char* AType, std::initializer_list<std::pair<const uint8_t*, size_t>> AParts) {
    size_t length = 0;
    for (const auto& [data, size] : AParts) length += size;
    if (length > 0x7FFFFFFFu) throw EPlatformError("a PNG chunk would exceed 2 GB");
    uint8_t head[8];
    StoreBe32(head, static_cast<uint32_t>(length));
    std::memcpy(head + 4, AType, 4);
    uint32_t crc = static_cast<uint32_t>(libdeflate_crc32(0, head + 4, 4));
    Raw(head, 8);
    for (const auto& [data, size] : AParts) {
      crc = static_cast<uint32_t>(libdeflate_crc32(crc, data, size));
      Raw(data, size);
    }
    uint8_t tail[4];
    StoreBe32(tail, crc);
    Raw(tail, 4);
  }

 private:
  QIODevice& FDevice;
};

// ---- Reading ----------------------------------------------------------------------------

struct THeader {
  uint32_t Width = 0, Height = 0;
  uint8_t Depth = 0, ColorType = 0, Interlace = 0;
};

int Channels(uint8_t AColorType) {
  switch (AColorType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 6: return 4;
    default: return 0;
  }
}

#if defined(__SSE2__)
// One pixel of 3 or 4 bytes in 16-bit lanes. The bytes are put together in a register: a
// copy through memory would stall each load on the stores before it.
template <size_t Bpp>
__m128i LoadPixel(const uint8_t* AAt) {
  uint32_t v = uint32_t{AAt[0]} | uint32_t{AAt[1]} << 8 | uint32_t{AAt[2]} << 16;
  if constexpr (Bpp == 4) v |= uint32_t{AAt[3]} << 24;
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}

template <size_t Bpp>
void StorePixel(uint8_t* AAt, __m128i APixel) {
  const auto v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(APixel, _mm_setzero_si128())));
  AAt[0] = static_cast<uint8_t>(v), AAt[1] = static_cast<uint8_t>(v >> 8), AAt[2] = static_cast<uint8_t>(v >> 16);
  if constexpr (Bpp == 4) AAt[3] = static_cast<uint8_t>(v >> 24);
}

template <size_t Bpp>
void UnfilterAveragePixels(uint8_t* AX, const uint8_t* APrior, size_t ARowBytes) {
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128();
  for (size_t i = 0; i + Bpp <= ARowBytes; i += Bpp) {
    const __m128i b = LoadPixel<Bpp>(APrior + i);
    a = _mm_and_si128(_mm_add_epi16(LoadPixel<Bpp>(AX + i), _mm_srli_epi16(_mm_add_epi16(a, b), 1)), low);
    StorePixel<Bpp>(AX + i, a);
  }
}

template <size_t Bpp>
void UnfilterPaethPixels(uint8_t* AX, const uint8_t* APrior, size_t ARowBytes) {
  const __m128i low = _mm_set1_epi16(0xFF), zero = _mm_setzero_si128();
  const auto abs16 = [zero](__m128i AV) { return _mm_max_epi16(AV, _mm_sub_epi16(zero, AV)); };
  __m128i a = zero, c = zero;
  for (size_t i = 0; i + Bpp <= ARowBytes; i += Bpp) {
    const __m128i b = LoadPixel<Bpp>(APrior + i);
    const __m128i p = _mm_sub_epi16(b, c), q = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(p), pb = abs16(q), pc = abs16(_mm_add_epi16(p, q));
    // a when pa is the least (ties to a), else b when pb <= pc, else c.
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i notB = _mm_cmpgt_epi16(pb, pc);
    const __m128i bc = _mm_or_si128(_mm_and_si128(notB, c), _mm_andnot_si128(notB, b));
    const __m128i predicted = _mm_or_si128(_mm_and_si128(notA, bc), _mm_andnot_si128(notA, a));
    a = _mm_and_si128(_mm_add_epi16(LoadPixel<Bpp>(AX + i), predicted), low);
    c = b;
    StorePixel<Bpp>(AX + i, a);
  }
}
#endif

// The Average and Paeth filters undone on one row; a pixel at a time in SSE2 lanes for 3 and
// 4 bytes a pixel (the chain along the row is serial), bytewise otherwise.
void UnfilterAverage(uint8_t* AX, const uint8_t* APrior, size_t ARowBytes, size_t ABpp) {
#if defined(__SSE2__)
  if (ABpp == 3) return UnfilterAveragePixels<3>(AX, APrior, ARowBytes);
  if (ABpp == 4) return UnfilterAveragePixels<4>(AX, APrior, ARowBytes);
#endif
  for (size_t i = 0; i < ABpp && i < ARowBytes; ++i) AX[i] = static_cast<uint8_t>(AX[i] + (APrior[i] >> 1));
  for (size_t i = ABpp; i < ARowBytes; ++i) AX[i] = static_cast<uint8_t>(AX[i] + ((AX[i - ABpp] + APrior[i]) >> 1));
}

void UnfilterPaeth(uint8_t* AX, const uint8_t* APrior, size_t ARowBytes, size_t ABpp) {
#if defined(__SSE2__)
  if (ABpp == 3) return UnfilterPaethPixels<3>(AX, APrior, ARowBytes);
  if (ABpp == 4) return UnfilterPaethPixels<4>(AX, APrior, ARowBytes);
#endif
  for (size_t i = 0; i < ABpp && i < ARowBytes; ++i) AX[i] = static_cast<uint8_t>(AX[i] + APrior[i]);
  for (size_t i = ABpp; i < ARowBytes; ++i) {
    const int a = AX[i - ABpp], b = APrior[i], c = APrior[i - ABpp];
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    AX[i] = static_cast<uint8_t>(AX[i] + (pa <= pb && pa <= pc ? a : (pb <= pc ? b : c)));
  }
}

// Undoes the row filters in place; false on a filter byte out of range. The first row's
// prior row is all zero.
bool Unfilter(uint8_t* AData, size_t ARowBytes, size_t ARows, int ABpp) {
  const size_t bpp = static_cast<size_t>(ABpp);
  const std::vector<uint8_t> zeros(ARowBytes, 0);
  const uint8_t* prior = zeros.data();
  for (size_t y = 0; y < ARows; ++y) {
    uint8_t* x = AData + y * (ARowBytes + 1) + 1;
    switch (x[-1]) {
      case 0: break;
      case 1:
        for (size_t i = bpp; i < ARowBytes; ++i) x[i] = static_cast<uint8_t>(x[i] + x[i - bpp]);
        break;
      case 2:
        for (size_t i = 0; i < ARowBytes; ++i) x[i] = static_cast<uint8_t>(x[i] + prior[i]);
        break;
      case 3: UnfilterAverage(x, prior, ARowBytes, bpp); break;
      case 4: UnfilterPaeth(x, prior, ARowBytes, bpp); break;
      default: return false;
    }
    prior = x;
  }
  return true;
}

}  // namespace

void WritePng(const TBitmap& ABitmap, QIODevice& ADevice, int ADotsPerMeterX, int ADotsPerMeterY,
              const TPictureMetadata* AMetadata, int ACompression) {
  const int width = ABitmap.Width(), height = ABitmap.Height();
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  TChunkWriter out(ADevice);
  out.Raw(PngSignature, sizeof PngSignature);
  uint8_t ihdr[13] = {};
  StoreBe32(ihdr, static_cast<uint32_t>(width));
  StoreBe32(ihdr + 4, static_cast<uint32_t>(height));
  ihdr[8] = 8, ihdr[9] = 2;  // 8 bits, RGB; deflate, adaptive filters, not interlaced
  out.Chunk("IHDR", {{ihdr, sizeof ihdr}});
  if (ADotsPerMeterX > 0 && ADotsPerMeterY > 0) {
    uint8_t phys[9];
    StoreBe32(phys, static_cast<uint32_t>(ADotsPerMeterX));
    StoreBe32(phys + 4, static_cast<uint32_t>(ADotsPerMeterY));
    phys[8] = 1;  // per metre
    out.Chunk("pHYs", {{phys, sizeof phys}});
  }
  const uint8_t srgb[1] = {0};  // the pixels are sRGB (perceptual intent)
  out.Chunk("sRGB", {{srgb, sizeof srgb}});
  if (AMetadata) {
    if (!AMetadata->Exif.empty()) out.Chunk("eXIf", {{AMetadata->Exif.data(), AMetadata->Exif.size()}});
    // iTXt: keyword, NUL, not compressed (0, 0), no language tag or translated keyword, UTF-8 text.
    const auto text = [&out](std::string_view AKeyword, const std::string& AText) {
      if (AText.empty()) return;
      std::string head(AKeyword);
      head.append("\0\0\0\0\0", 5);
      out.Chunk("iTXt", {{reinterpret_cast<const uint8_t*>(head.data()), head.size()},
                         {reinterpret_cast<const uint8_t*>(AText.data()), AText.size()}});
    };
    text("XML:com.adobe.xmp", AMetadata->Xmp);
    text("Comment", AMetadata->Comment);
  }

  const int bandRows = static_cast<int>(std::clamp<size_t>(BandBytes / (rowBytes + 1), 1, static_cast<size_t>(height)));
  const int bands = (height + bandRows - 1) / bandRows;
  // A wave of bands at a time bounds the memory held by compressed bands not yet written.
  const int wave = std::max(1, ThreadCount()) * 2;
  // The zlib header: deflate with a 32 KB window, and the level's kind (fastest, fast,
  // default, smallest), which tells but binds nothing.
  const int level = std::clamp(ACompression, MinPngCompression, MaxPngCompression);
  const uint8_t zlibHeader[2] = {0x78, static_cast<uint8_t>(level < 2    ? 0x01
                                                            : level < 6  ? 0x5E
                                                            : level == 6 ? 0x9C
                                                                         : 0xDA)};
  uint32_t adler = 1;
  for (int first = 0; first < bands; first += wave) {
    const int count = std::min(wave, bands - first);
    std::vector<TBand> results(static_cast<size_t>(count));
    ParallelFor(count, 1, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
      for (ptrdiff_t k = ABegin; k < AEnd; ++k) {
        const int index = first + static_cast<int>(k);
        const int y0 = index * bandRows, y1 = std::min(height, y0 + bandRows);
        results[static_cast<size_t>(k)] = CompressBand(ABitmap, y0, y1, index == bands - 1, level);
      }
    });
    for (int k = 0; k < count; ++k) {
      TBand& band = results[static_cast<size_t>(k)];
      adler = static_cast<uint32_t>(adler32_combine(adler, band.Adler, static_cast<z_off_t>(band.RawBytes)));
      const bool isFirst = first + k == 0, isLast = first + k == bands - 1;
      uint8_t trailer[4];
      StoreBe32(trailer, adler);
      out.Chunk(
          "IDAT",
          {{zlibHeader, isFirst ? 2u : 0u}, {band.Deflate.data(), band.Deflate.size()}, {trailer, isLast ? 4u : 0u}});
      band = TBand();
    }
    ReportProgress(static_cast<double>(first + count) / bands);
  }
  out.Chunk("IEND", {});
}

std::optional<TBitmap> ReadPngDirect(const uint8_t* APng, size_t ASize, const TSizeCheck& ACheckSize) {
  if (ASize < 8 || std::memcmp(APng, PngSignature, 8) != 0) return std::nullopt;
  THeader header;
  std::vector<std::pair<const uint8_t*, size_t>> idat;
  size_t idatBytes = 0;
  const uint8_t* palette = nullptr;
  size_t paletteEntries = 0;
  bool sawHeader = false, sawEnd = false, idatClosed = false;
  size_t at = 8;
  while (!sawEnd) {
    TPngChunk chunk;
    if (ASize - at < 12 || !ReadPngChunk(APng, ASize, at, chunk)) return std::nullopt;
    const uint32_t length = chunk.Length;
    const uint8_t* data = chunk.Data();
    if (length > 0x7FFFFFFFu || chunk.End > ASize) return std::nullopt;
    if (libdeflate_crc32(0, chunk.Type, size_t{length} + 4) != LoadBe32(data + length)) return std::nullopt;
    at = static_cast<size_t>(chunk.End);
    if (!sawHeader) {
      if (!chunk.Is("IHDR") || length != 13) return std::nullopt;
      header.Width = LoadBe32(data), header.Height = LoadBe32(data + 4);
      header.Depth = data[8], header.ColorType = data[9], header.Interlace = data[12];
      if (data[10] != 0 || data[11] != 0) return std::nullopt;
      sawHeader = true;
      continue;
    }
    if (chunk.Is("IDAT")) {
      if (idatClosed) return std::nullopt;
      idat.emplace_back(data, length);
      idatBytes += length;
    } else {
      if (!idat.empty()) idatClosed = true;
      if (chunk.Is("IEND")) {
        sawEnd = true;
      } else if (chunk.Is("PLTE")) {
        if (length == 0 || length % 3 != 0 || length > 768 || palette) return std::nullopt;
        palette = data, paletteEntries = length / 3;
      } else if (chunk.Is("tRNS") || chunk.Is("iCCP") || chunk.Is("gAMA") || chunk.Is("cHRM") || chunk.Is("sBIT") ||
                 chunk.Is("eXIf")) {
        return std::nullopt;  // transparency keys, colour spaces, orientation: the image reader's
        // (an sRGB chunk alone says what every picture is once read: nothing to do)
      } else if (!(chunk.Type[0] & 0x20)) {
        return std::nullopt;  // an unknown critical chunk
      }
    }
  }
  const int channels = Channels(header.ColorType);
  if (channels == 0 || header.Depth != 8 || header.Interlace != 0 || idat.empty()) return std::nullopt;
  if (header.Width == 0 || header.Height == 0 || header.Width > 0x7FFFFFFFu || header.Height > 0x7FFFFFFFu)
    return std::nullopt;
  if (header.ColorType == 3 && !palette) return std::nullopt;
  ACheckSize(header.Width, header.Height);

  const int width = static_cast<int>(header.Width), height = static_cast<int>(header.Height);
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
  const size_t rawBytes = (rowBytes + 1) * static_cast<size_t>(height);
  // Both buffers are written whole before they are read, so they are not zeroed first.
  std::unique_ptr<uint8_t[]> joined;
  const uint8_t* stream = idat.front().first;
  if (idat.size() > 1) {
    joined.reset(new uint8_t[idatBytes]);
    size_t offset = 0;
    for (const auto& [data, size] : idat) std::memcpy(joined.get() + offset, data, size), offset += size;
    stream = joined.get();
  }
  std::unique_ptr<uint8_t[]> raw(new uint8_t[rawBytes]);
  std::unique_ptr<libdeflate_decompressor, TDecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return std::nullopt;
  size_t usedIn = 0;
  if (libdeflate_zlib_decompress_ex(decompressor.get(), stream, idatBytes, raw.get(), rawBytes, &usedIn, nullptr) !=
          LIBDEFLATE_SUCCESS ||
      usedIn != idatBytes)
    return std::nullopt;
  joined.reset();
  if (!Unfilter(raw.get(), rowBytes, static_cast<size_t>(height), channels)) return std::nullopt;

  if (header.ColorType == 6) {
    bool transparent = false;
    for (size_t y = 0; y < static_cast<size_t>(height) && !transparent; ++y) {
      const uint8_t* s = raw.get() + y * (rowBytes + 1) + 1;
      for (int x = 0; x < width; ++x)
        if (s[4 * x + 3] != 0xFF) {
          transparent = true;
          break;
        }
    }
    if (transparent) {
      // B, G, R, A rows, as long as the file's R, G, B, A rows, in place of the filtered rows.
      std::vector<uint8_t> bgra(rowBytes * static_cast<size_t>(height));
      for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        const uint8_t* s = raw.get() + y * (rowBytes + 1) + 1;
        uint8_t* d = bgra.data() + y * rowBytes;
        for (int x = 0; x < width; ++x, s += 4, d += 4) d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
      }
      raw.reset();
      return FromQImage(QImage(bgra.data(), width, height, static_cast<qsizetype>(rowBytes), QImage::Format_ARGB32));
    }
  }
  if (header.ColorType == 3) {
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
      const uint8_t* s = raw.get() + y * (rowBytes + 1) + 1;
      for (int x = 0; x < width; ++x)
        if (s[x] >= paletteEntries) return std::nullopt;  // an index past the palette
    }
  }

  TBitmap bitmap(width, height, pf24bit);
  ParallelFor(height, 64, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    for (ptrdiff_t y = ABegin; y < AEnd; ++y) {
      const uint8_t* s = raw.get() + static_cast<size_t>(y) * (rowBytes + 1) + 1;
      uint8_t* d = bitmap.ScanLine(static_cast<int>(y));
      switch (header.ColorType) {
        case 0:
          for (int x = 0; x < width; ++x, d += 3) d[0] = d[1] = d[2] = s[x];
          break;
        case 2: CopySwappingRedBlue(s, 3, d, static_cast<size_t>(width)); break;
        case 3:
          for (int x = 0; x < width; ++x, d += 3) {
            const uint8_t* c = palette + 3 * size_t{s[x]};
            d[0] = c[2], d[1] = c[1], d[2] = c[0];
          }
          break;
        default: CopySwappingRedBlue(s, 4, d, static_cast<size_t>(width)); break;  // 6, every pixel opaque
      }
    }
  });
  return bitmap;
}

bool PngHasIccProfile(const uint8_t* APng, size_t ASize) {
  TPngChunk chunk;
  for (size_t at = 8; ReadPngChunk(APng, ASize, at, chunk); at = static_cast<size_t>(chunk.End)) {
    if (chunk.Is("iCCP")) return true;
    if (chunk.Is("IDAT")) return false;
  }
  return false;
}

}  // namespace lumaret
