// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <lumaret/pictureio/JpegCodec.h>
#include <lumaret/pictureio/detail/DeviceWrite.h>
#include <lumaret/pictureio/detail/FileFields.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/Parallel.h>

namespace lumaret {
namespace {

using detail::LoadBe16;
using detail::LoadBe32;
using detail::LoadLe16;
using detail::LoadLe32;
using detail::ReadJpegMarker;
using detail::StoreBe16;
using detail::TJpegMarker;
using detail::WalkJpegEntropyData;
using detail::WriteAllToDevice;

// libjpeg reports errors through error_exit, which must not return: it jumps back to the
// setjmp of the function that made the libjpeg call. Those functions hold only trivially
// destructible locals, so the jump skips no destructor.
struct TErrorManager {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr AInfo) {
  auto* errors = reinterpret_cast<TErrorManager*>(AInfo->err);
  errors->Manager.format_message(AInfo, errors->Message);
  std::longjmp(errors->Jump, 1);
}

void OutputNothing(j_common_ptr) {}  // warnings are counted (num_warnings), not printed

void InstallErrors(TErrorManager& AErrors) {
  jpeg_std_error(&AErrors.Manager);
  AErrors.Manager.error_exit = ErrorExit;
  AErrors.Manager.output_message = OutputNothing;
  AErrors.Message[0] = '\0';
}

// ---- Reading ----------------------------------------------------------------------------

bool HasIccProfile(const jpeg_decompress_struct& AInfo) {
  for (jpeg_saved_marker_ptr m = AInfo.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 2 && m->data_length >= 12 && std::memcmp(m->data, "ICC_PROFILE", 12) == 0) return true;
  return false;
}

// The orientation an EXIF block records (1, upright, when it records none); 0 when the block
// cannot be read. Other APP1 blocks (XMP and the like) record none.
int ExifOrientation(const uint8_t* AData, size_t ASize) {
  if (ASize < 6 || std::memcmp(AData, "Exif\0\0", 6) != 0) return 1;
  const uint8_t* tiff = AData + 6;
  const size_t size = ASize - 6;
  if (size < 8 || (std::memcmp(tiff, "II", 2) != 0 && std::memcmp(tiff, "MM", 2) != 0)) return 0;
  const bool little = tiff[0] == 'I';
  const auto u16 = [&](size_t AAt) { return little ? LoadLe16(tiff + AAt) : LoadBe16(tiff + AAt); };
  const auto u32 = [&](size_t AAt) { return little ? LoadLe32(tiff + AAt) : LoadBe32(tiff + AAt); };
  if (u16(2) != 42) return 0;
  const size_t ifd = u32(4);
  if (ifd > size - 2) return 0;
  const size_t entries = u16(ifd);
  if (entries > (size - ifd - 2) / 12) return 0;
  for (size_t k = 0; k < entries; ++k) {
    const size_t at = ifd + 2 + 12 * k;
    if (u16(at) == 0x0112) return u16(at + 2) == 3 ? static_cast<int>(u16(at + 8)) : 0;
  }
  return 1;
}

// True when the file asks for its pixels to be turned (an EXIF orientation other than
// upright, or an EXIF block that cannot be read): the image reader applies it.
bool NeedsTurning(const jpeg_decompress_struct& AInfo) {
  for (jpeg_saved_marker_ptr m = AInfo.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && ExifOrientation(m->data, m->data_length) != 1) return true;
  return false;
}

struct TDecoder {
  jpeg_decompress_struct Info{};
  TErrorManager Errors{};
  bool Created = false;
  ~TDecoder() {
    if (Created) jpeg_destroy_decompress(&Info);
  }
};

// Reads the header and sets the output; false on a libjpeg error or a kind left to Qt.
bool StartDecoder(TDecoder& ADecoder, const uint8_t* AJpeg, size_t ASize) {
  jpeg_decompress_struct& info = ADecoder.Info;
  InstallErrors(ADecoder.Errors);
  info.err = &ADecoder.Errors.Manager;
  if (setjmp(ADecoder.Errors.Jump)) return false;
  jpeg_create_decompress(&info);
  ADecoder.Created = true;
  jpeg_mem_src(&info, AJpeg, static_cast<unsigned long>(ASize));
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  if (HasIccProfile(info) || NeedsTurning(info)) return false;
  if (info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE) {
    info.out_color_space = JCS_GRAYSCALE;
  } else if (info.num_components == 3 && (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB)) {
    info.out_color_space = JCS_EXT_BGR;
  } else {
    return false;
  }
  info.dct_method = JDCT_ISLOW;
  info.do_fancy_upsampling = TRUE;
  return true;
}

// Decodes rows ASkip..AEnd-1 into ARows (the bitmap's rows for colour, AGrey's for grey),
// after skipping the rows above (their entropy-coded data is decoded, nothing more), and
// reads the stream to its end when AEnd is the last row. False on a libjpeg error.
bool DecodeRows(TDecoder& ADecoder, uint8_t* const* ARows, JDIMENSION ASkip, JDIMENSION AEnd) {
  jpeg_decompress_struct& info = ADecoder.Info;
  if (setjmp(ADecoder.Errors.Jump)) return false;
  jpeg_start_decompress(&info);
  if (ASkip > 0 && jpeg_skip_scanlines(&info, ASkip) != ASkip) return false;
  while (info.output_scanline < AEnd) {
    JSAMPROW rows[16];
    const JDIMENSION count = std::min<JDIMENSION>(16, AEnd - info.output_scanline);
    for (JDIMENSION k = 0; k < count; ++k) rows[k] = ARows[info.output_scanline + k];
    jpeg_read_scanlines(&info, rows, count);
  }
  if (AEnd == info.output_height) jpeg_finish_decompress(&info);
  return true;
}

bool DecodeRows(TDecoder& ADecoder, uint8_t* const* ARows) {
  return DecodeRows(ADecoder, ARows, 0, ADecoder.Info.image_height);
}

// Restart intervals of a baseline stream with one scan: the bytes of each interval's
// entropy-coded data, found by walking the markers and the data.
struct TIntervals {
  size_t Frame = 0;    // offset of the SOF marker
  size_t ScanEnd = 0;  // end of the SOS segment: the headers are the bytes before it
  std::vector<std::pair<size_t, size_t>> Data;
};

bool FindIntervals(const uint8_t* AJpeg, size_t ASize, TIntervals& AOut) {
  for (size_t at = 2;;) {
    TJpegMarker marker;
    if (!ReadJpegMarker(AJpeg, ASize, at, marker)) return false;
    if (marker.Code == 0xC0 || marker.Code == 0xC1) AOut.Frame = marker.At;
    at = marker.End;
    if (marker.Code == 0xDA) {
      AOut.ScanEnd = at;
      break;
    }
  }
  if (AOut.Frame == 0) return false;
  size_t begin = AOut.ScanEnd;
  unsigned expected = 0;
  bool inOrder = true;
  const size_t end = WalkJpegEntropyData(AJpeg, ASize, begin, [&](size_t AAt) {
    if (AJpeg[AAt + 1] - 0xD0u != expected % 8) {
      inOrder = false;
      return false;
    }
    AOut.Data.emplace_back(begin, AAt);
    begin = AAt + 2, ++expected;
    return true;
  });
  if (!inOrder || end >= ASize) return false;
  AOut.Data.emplace_back(begin, end);
  return AJpeg[end + 1] == 0xD9;  // a second scan or any other marker: decoded in one piece
}

// Appends to AOut the entropy-coded data of units AFrom..ATo-1 (restart intervals or MCU rows)
// as a stream of its own, ending with the end-of-image marker; false when it cannot.
using TAppendUnits = std::function<bool(int64_t AFrom, int64_t ATo, std::vector<uint8_t>& AOut)>;

// Decodes a picture of AUnits units of AUnitRows rows each in bands of whole units on the
// thread pool. Each band is decoded as a picture of its own: the headers (the bytes before the
// end of the scan header) with the band's height, then the data of its units with the one
// above and the one below. The neighbouring units give the smooth chroma upsampling the rows
// it reads across the band's edges, and their own rows are dropped, so that every kept row is
// the one a single decoder makes. False when a band fails or warns.
bool DecodeBands(const uint8_t* AJpeg, const TIntervals& ALayout, const jpeg_decompress_struct& AInfo, int64_t AUnits,
                 int64_t AUnitRows, const TAppendUnits& AAppend, uint8_t* const* ARows) {
  const int64_t width = AInfo.image_width, height = AInfo.image_height;
  const int64_t bands = std::min<int64_t>(ThreadCount(), AUnits / 2);
  std::vector<char> failed(static_cast<size_t>(bands), 0);
  ParallelFor(bands, 1, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    for (ptrdiff_t band = ABegin; band < AEnd; ++band) {
      const int64_t first = AUnits * band / bands, last = AUnits * (band + 1) / bands;  // kept: [first, last)
      const int64_t from = std::max<int64_t>(first - 1, 0), to = std::min(last + 1, AUnits);
      const int64_t top = from * AUnitRows, bottom = std::min(height, to * AUnitRows);
      std::vector<uint8_t> sub(AJpeg, AJpeg + ALayout.ScanEnd);
      StoreBe16(sub.data() + ALayout.Frame + 5, static_cast<uint32_t>(bottom - top));
      if (!AAppend(from, to, sub)) {
        failed[static_cast<size_t>(band)] = 1;
        continue;
      }
      // Rows outside the kept units go to one scratch row.
      std::vector<uint8_t> scratch(static_cast<size_t>(width) * 3);
      std::vector<uint8_t*> rows(static_cast<size_t>(bottom - top));
      const int64_t keepTop = first * AUnitRows, keepBottom = std::min(height, last * AUnitRows);
      for (int64_t y = top; y < bottom; ++y)
        rows[static_cast<size_t>(y - top)] =
            y >= keepTop && y < keepBottom ? ARows[static_cast<size_t>(y)] : scratch.data();
      TDecoder decoder;
      const bool ok = StartDecoder(decoder, sub.data(), sub.size()) &&
                      decoder.Info.image_height == static_cast<JDIMENSION>(bottom - top) &&
                      DecodeRows(decoder, rows.data()) && decoder.Errors.Manager.num_warnings == 0;
      failed[static_cast<size_t>(band)] = !ok;
    }
  });
  return std::find(failed.begin(), failed.end(), 1) == failed.end();
}

// Whether a picture is one that a decode on several threads may take: a megapixel or more of
// one baseline scan, with threads to spare.
bool SplitWorthIt(const jpeg_decompress_struct& AInfo) {
  return ThreadCount() >= 2 && int64_t{AInfo.image_width} * AInfo.image_height >= (int64_t{1} << 20) &&
         !AInfo.progressive_mode && !AInfo.arith_code && AInfo.comps_in_scan == AInfo.num_components;
}

// The MCUs of the scan: their pixels across and down (with one component in the scan an MCU
// is one block), and how many there are across and down.
struct TMcuGrid {
  int64_t Width, Height, Columns, Rows;
};
TMcuGrid McuGrid(const jpeg_decompress_struct& AInfo) {
  const int64_t width = AInfo.comps_in_scan > 1 ? 8 * AInfo.max_h_samp_factor : 8;
  const int64_t height = AInfo.comps_in_scan > 1 ? 8 * AInfo.max_v_samp_factor : 8;
  return {width, height, (int64_t{AInfo.image_width} + width - 1) / width,
          (int64_t{AInfo.image_height} + height - 1) / height};
}

// Decodes a baseline picture with restart intervals of whole MCU rows in bands: each band's
// data is its intervals, the RST markers numbered anew. False when the picture does not
// qualify or a band fails or warns.
bool DecodeInBands(const uint8_t* AJpeg, size_t ASize, const jpeg_decompress_struct& AInfo, uint8_t* const* ARows) {
  if (!SplitWorthIt(AInfo) || AInfo.restart_interval == 0) return false;
  const TMcuGrid grid = McuGrid(AInfo);
  const int64_t mcuHeight = grid.Height, mcuColumns = grid.Columns, mcuRows = grid.Rows;
  if (AInfo.restart_interval % mcuColumns != 0) return false;
  const int64_t intervalRows = static_cast<int64_t>(AInfo.restart_interval) / mcuColumns * mcuHeight;
  const int64_t intervals = (mcuRows * mcuHeight + intervalRows - 1) / intervalRows;
  TIntervals layout;
  if (intervals < 4 || !FindIntervals(AJpeg, ASize, layout) || static_cast<int64_t>(layout.Data.size()) != intervals)
    return false;
  const auto append = [&](int64_t AFrom, int64_t ATo, std::vector<uint8_t>& AOut) {
    for (int64_t k = AFrom; k < ATo; ++k) {
      const auto [b, e] = layout.Data[static_cast<size_t>(k)];
      AOut.insert(AOut.end(), AJpeg + b, AJpeg + e);
      AOut.push_back(0xFF);
      AOut.push_back(static_cast<uint8_t>(k + 1 < ATo ? 0xD0 + (k - AFrom) % 8 : 0xD9));
    }
    return true;
  };
  return DecodeBands(AJpeg, layout, AInfo, intervals, intervalRows, append, ARows);
}

// ---- Bands of a stream without restart markers ------------------------------------------
// The Huffman codes of a stream without restart markers cannot be found without decoding
// everything before them, but a decoder started at an arbitrary byte falls into step with the
// true codes within a few MCUs. So the stream is cut into pieces, a few a thread, and each
// piece is walked from its first byte as if an MCU started there, noting where every MCU
// starts and the DC values so far. Where the walk of the piece before (on the true codes by
// then) reaches an MCU start that this piece's walk also noted, both walks are on the same
// codes from there on: the piece's notes after that point are true, its MCU numbers and DC
// values off by the amounts read there. Every MCU row's start is then known, and each band of
// MCU rows becomes a stream of its own: its bits moved to a byte boundary and the first DC
// difference of each component made absolute, which decodes to the coefficients of the whole
// stream. Anything out of the ordinary (a code not in a table, a walk that never falls into
// step, data after the last MCU) leaves the picture to the decoders below.

// The entropy-coded data without its stuffed zero bytes, with zero bytes after it so that a
// block begun before the end may be read on past it (a block is at most 2000 bits).
struct TBits {
  static constexpr size_t Padding = 512;
  std::unique_ptr<uint8_t[]> Data;
  uint64_t Size = 0;  // in bits

  uint32_t Peek32(uint64_t AAt) const {  // the 32 bits from bit AAt on
    uint64_t word = 0;
    std::memcpy(&word, Data.get() + (AAt >> 3), 8);
    word = __builtin_bswap64(word);
    return static_cast<uint32_t>((word << (AAt & 7)) >> 32);
  }
};

// The bytes AJpeg[ABegin, AEnd) unstuffed make, written to AOut when given; SIZE_MAX when they
// hold a marker.
size_t UnstuffRange(const uint8_t* AJpeg, size_t ABegin, size_t AEnd, uint8_t* AOut) {
  size_t made = 0;
  for (size_t at = ABegin; at < AEnd;) {
    const void* mark = std::memchr(AJpeg + at, 0xFF, AEnd - at);
    const size_t next = mark ? static_cast<size_t>(static_cast<const uint8_t*>(mark) - AJpeg) : AEnd;
    if (AOut) std::memcpy(AOut + made, AJpeg + at, next - at);
    made += next - at;
    if (next == AEnd) break;
    at = next + 1;
    while (at < AEnd && AJpeg[at] == 0xFF) ++at;  // fill bytes
    if (at >= AEnd || AJpeg[at] != 0x00) return SIZE_MAX;
    if (AOut) AOut[made] = 0xFF;
    ++made, ++at;
  }
  return made;
}

// The data of AJpeg[ABegin, AEnd) unstuffed, in pieces on the thread pool (counted first, then
// written); false when it holds a marker. A piece never starts inside a stuffed byte or fill.
bool Unstuff(const uint8_t* AJpeg, size_t ABegin, size_t AEnd, TBits& AOut) {
  const auto pieces = static_cast<ptrdiff_t>(std::min<size_t>(ThreadCount(), (AEnd - ABegin) / 65536 + 1));
  std::vector<size_t> begins(static_cast<size_t>(pieces + 1)), made(static_cast<size_t>(pieces));
  for (ptrdiff_t k = 0; k <= pieces; ++k) {
    size_t at = ABegin + (AEnd - ABegin) * static_cast<size_t>(k) / static_cast<size_t>(pieces);
    while (k > 0 && at < AEnd && AJpeg[at - 1] == 0xFF) ++at;
    begins[static_cast<size_t>(k)] = std::max(at, k > 0 ? begins[static_cast<size_t>(k - 1)] : ABegin);
  }
  ParallelFor(pieces, 1, [&](ptrdiff_t AFirst, ptrdiff_t ALast) {
    for (ptrdiff_t k = AFirst; k < ALast; ++k)
      made[static_cast<size_t>(k)] =
          UnstuffRange(AJpeg, begins[static_cast<size_t>(k)], begins[static_cast<size_t>(k + 1)], nullptr);
  });
  std::vector<size_t> offsets(static_cast<size_t>(pieces) + 1, 0);
  for (size_t k = 0; k < made.size(); ++k) {
    if (made[k] == SIZE_MAX) return false;
    offsets[k + 1] = offsets[k] + made[k];
  }
  const size_t size = offsets.back();
  AOut.Data.reset(new uint8_t[size + TBits::Padding]);
  ParallelFor(pieces, 1, [&](ptrdiff_t AFirst, ptrdiff_t ALast) {
    for (ptrdiff_t k = AFirst; k < ALast; ++k)
      UnstuffRange(AJpeg, begins[static_cast<size_t>(k)], begins[static_cast<size_t>(k + 1)],
                   AOut.Data.get() + offsets[static_cast<size_t>(k)]);
  });
  std::memset(AOut.Data.get() + size, 0, TBits::Padding);
  AOut.Size = static_cast<uint64_t>(size) * 8;
  return true;
}

// One Huffman table for decoding: codes of up to 9 bits by lookup, longer ones by length.
struct THuffman {
  uint16_t Fast[512] = {};   // length << 8 | symbol; 0 for a longer code
  int32_t MaxCode[18] = {};  // the largest code of each length, -1 for none
  int32_t Offset[18] = {};   // the index into Values of a code of each length, less the code
  uint8_t Values[256] = {};
  uint16_t Code[256] = {};       // for encoding: each symbol's code
  uint8_t CodeLength[256] = {};  // 0 for a symbol the table lacks

  bool Build(const JHUFF_TBL* ATable) {
    if (!ATable) return false;
    int index = 0, code = 0;
    for (int length = 1; length <= 16; ++length) {
      const int count = ATable->bits[length];
      Offset[length] = index - code;
      for (int k = 0; k < count; ++k, ++index, ++code) {
        if (index >= 256) return false;
        const uint8_t symbol = ATable->huffval[index];
        Values[index] = symbol;
        if (CodeLength[symbol] == 0)
          Code[symbol] = static_cast<uint16_t>(code), CodeLength[symbol] = static_cast<uint8_t>(length);
        if (length <= 9)
          for (int low = 0; low < 1 << (9 - length); ++low)
            Fast[(code << (9 - length)) | low] = static_cast<uint16_t>(length << 8 | symbol);
      }
      MaxCode[length] = count ? code - 1 : -1;
      if (code >= 1 << length) return false;  // more codes than the length holds
      code <<= 1;
    }
    MaxCode[17] = INT32_MAX;
    return true;
  }

  // The symbol whose code starts ABits (the next 32 bits), its length in ALength; false for a
  // code not in the table.
  bool Decode(uint32_t ABits, int& ALength, int& ASymbol) const {
    const uint16_t fast = Fast[ABits >> 23];
    if (fast) {
      ALength = fast >> 8, ASymbol = fast & 0xFF;
      return true;
    }
    for (int length = 10; length <= 16; ++length) {
      const int32_t code = static_cast<int32_t>(ABits >> (32 - length));
      if (code <= MaxCode[length]) {
        ALength = length, ASymbol = Values[code + Offset[length]];
        return true;
      }
    }
    return false;
  }
};

// The blocks of one MCU in scan order: each one's component and tables.
struct TScan {
  int Blocks = 0, Components = 0;
  int Component[10] = {};
  bool FirstOfComponent[10] = {};
  THuffman Tables[8];  // DC 0..3, AC 4..7
  int Dc[10] = {}, Ac[10] = {};
  int64_t McuColumns = 0, McuRows = 0;
};

// Where an MCU starts, with each component's DC value before it (relative to the walk's start).
// The values wrap as unsigned numbers: a walk on wrong codes may add up anything, and the true
// values, which libjpeg keeps in an int, come out the same.
struct TMcuStart {
  uint64_t At = 0;
  uint32_t Dc[4] = {};
};

// Where a block's DC difference starts, where its AC codes start and where it ends, and the
// difference.
struct TBlockParts {
  uint64_t Dc = 0, Ac = 0, End = 0;
  int32_t Difference = 0;
};

// Walks one MCU from bit AAt, adding its DC differences to ADc; false on a code not in a table
// or past the data's end. AParts, when given, receives each block's parts.
bool WalkMcu(const TScan& AScan, const TBits& ABits, uint64_t& AAt, uint32_t* ADc, TBlockParts* AParts = nullptr) {
  uint64_t at = AAt;
  for (int b = 0; b < AScan.Blocks; ++b) {
    const THuffman& dc = AScan.Tables[AScan.Dc[b]];
    const THuffman& ac = AScan.Tables[AScan.Ac[b]];
    const uint64_t dcAt = at;
    int length, s;
    if (!dc.Decode(ABits.Peek32(at), length, s) || s > 15) return false;
    at += static_cast<uint64_t>(length);
    int32_t difference = 0;
    if (s) {
      const auto r = static_cast<int32_t>(ABits.Peek32(at) >> (32 - s));
      difference = r < (1 << (s - 1)) ? r - (1 << s) + 1 : r;
      at += static_cast<uint64_t>(s);
    }
    ADc[AScan.Component[b]] += static_cast<uint32_t>(difference);
    const uint64_t acAt = at;
    for (int k = 1; k < 64; ++k) {
      if (!ac.Decode(ABits.Peek32(at), length, s)) return false;
      at += static_cast<uint64_t>(length);
      const int r = s >> 4;
      s &= 15;
      if (s) {
        k += r;
        at += static_cast<uint64_t>(s);
      } else {
        if (r != 15) break;
        k += 15;
      }
    }
    if (at > ABits.Size) return false;
    if (AParts) AParts[b] = {dcAt, acAt, at, difference};
  }
  AAt = at;
  return true;
}

// Walks from bit AAt (an MCU start, or a guess at one) until past bit AUntil, the data's end or
// a code not in a table, noting every MCU start. A walk that meets a code not in a table at an
// MCU that starts before ARetryBefore was not on the true codes: it starts again one bit after
// that MCU's start, its notes dropped.
void WalkPiece(const TScan& AScan, const TBits& ABits, uint64_t AAt, uint64_t AUntil, uint64_t ARetryBefore,
               std::vector<TMcuStart>& AOut) {
  TMcuStart start;
  start.At = AAt;
  while (start.At <= AUntil && start.At <= ABits.Size) {
    AOut.push_back(start);
    const uint64_t at = start.At;
    if (WalkMcu(AScan, ABits, start.At, start.Dc)) continue;
    if (at >= ARetryBefore) break;
    AOut.clear();
    start = TMcuStart{};
    start.At = at + 1;
  }
}

// Bits written most significant first, 0xFF bytes stuffed.
struct TBitWriter {
  std::vector<uint8_t>& Out;
  uint64_t Buffer = 0;
  int Count = 0;  // bits in Buffer

  void Put(uint32_t AValue, int ALength) {  // ALength <= 32
    if (ALength == 0) return;
    Buffer = (Buffer << ALength) | (AValue & ((uint64_t{1} << ALength) - 1));
    Count += ALength;
    while (Count >= 8) {
      const auto byte = static_cast<uint8_t>(Buffer >> (Count - 8));
      Out.push_back(byte);
      if (byte == 0xFF) Out.push_back(0x00);
      Count -= 8;
    }
  }
  void Copy(const TBits& ABits, uint64_t ABegin, uint64_t AEnd) {
    for (uint64_t at = ABegin; at < AEnd; at += 24) {
      const int length = static_cast<int>(std::min<uint64_t>(24, AEnd - at));
      Put(ABits.Peek32(at) >> (32 - length), length);
    }
  }
  void Finish() {  // pads the last byte with ones, as encoders do
    if (Count) Put(0xFF, 8 - Count);
  }
};

// Writes a DC difference with its table; false when the table lacks its size.
bool PutDc(TBitWriter& AWriter, const THuffman& ATable, int32_t AValue) {
  const uint32_t magnitude = AValue < 0 ? 0u - static_cast<uint32_t>(AValue) : static_cast<uint32_t>(AValue);
  const int size = magnitude ? 32 - __builtin_clz(magnitude) : 0;
  if (size > 15 || ATable.CodeLength[size] == 0) return false;
  AWriter.Put(ATable.Code[size], ATable.CodeLength[size]);
  AWriter.Put(static_cast<uint32_t>(AValue < 0 ? AValue - 1 : AValue), size);
  return true;
}

// Decodes a baseline picture of one scan without restart markers in bands, as described above.
// False when the picture does not qualify or anything fails or warns.
bool DecodeUnmarked(const uint8_t* AJpeg, size_t ASize, const jpeg_decompress_struct& AInfo, uint8_t* const* ARows) {
  if (!SplitWorthIt(AInfo) || AInfo.restart_interval != 0 || AInfo.num_components > 4 || AInfo.data_precision != 8)
    return false;
  const int threads = ThreadCount();
  const int64_t width = AInfo.image_width, height = AInfo.image_height;
  TScan scan;
  scan.Components = AInfo.comps_in_scan;
  for (int n = 0; n < 4; ++n)
    if ((AInfo.dc_huff_tbl_ptrs[n] && !scan.Tables[n].Build(AInfo.dc_huff_tbl_ptrs[n])) ||
        (AInfo.ac_huff_tbl_ptrs[n] && !scan.Tables[4 + n].Build(AInfo.ac_huff_tbl_ptrs[n])))
      return false;
  for (int c = 0; c < scan.Components; ++c) {
    const jpeg_component_info* component = AInfo.cur_comp_info[c];
    const int blocks = scan.Components > 1 ? component->h_samp_factor * component->v_samp_factor : 1;
    if (component->dc_tbl_no < 0 || component->dc_tbl_no > 3 || component->ac_tbl_no < 0 || component->ac_tbl_no > 3 ||
        !AInfo.dc_huff_tbl_ptrs[component->dc_tbl_no] || !AInfo.ac_huff_tbl_ptrs[component->ac_tbl_no] ||
        scan.Blocks + blocks > 10)
      return false;
    for (int k = 0; k < blocks; ++k, ++scan.Blocks) {
      scan.Component[scan.Blocks] = c;
      scan.FirstOfComponent[scan.Blocks] = k == 0;
      scan.Dc[scan.Blocks] = component->dc_tbl_no;
      scan.Ac[scan.Blocks] = 4 + component->ac_tbl_no;
    }
  }
  const TMcuGrid grid = McuGrid(AInfo);
  const int64_t mcuHeight = grid.Height;
  scan.McuColumns = grid.Columns, scan.McuRows = grid.Rows;
  TIntervals layout;
  if (scan.McuRows < 4 || !FindIntervals(AJpeg, ASize, layout) || layout.Data.size() != 1) return false;
  // The file and what this holds beside the bitmap (the unstuffed data, the bands' streams,
  // two notes an MCU) stay within the bitmap's size, so that reading never holds more than
  // twice the picture: a picture that would need more is decoded below.
  const int64_t mcus = scan.McuColumns * scan.McuRows;
  const auto entropyBytes = static_cast<int64_t>(layout.Data[0].second - layout.Data[0].first);
  if (static_cast<int64_t>(ASize) + 2 * entropyBytes + 2 * static_cast<int64_t>(sizeof(TMcuStart)) * mcus >
      width * height * 3)
    return false;
  TBits bits;
  if (!Unstuff(AJpeg, layout.Data[0].first, layout.Data[0].second, bits)) return false;

  // Each piece walked from its first byte, on past the next piece's start by a margin.
  // Pieces of 64K and more, a few a thread, so that threads the machine slows down even out.
  const int64_t pieces = std::clamp<int64_t>(static_cast<int64_t>(bits.Size / (8 * 65536)), 1,
                                             std::min<int64_t>(4 * threads, scan.McuRows / 2));
  const uint64_t bytes = bits.Size / 8,
                 margin = 8 * 8192;  // walks fell into step within 400 bytes on every file tried
  std::vector<std::vector<TMcuStart>> walks(static_cast<size_t>(pieces));
  std::vector<uint64_t> begins(static_cast<size_t>(pieces + 1));
  for (int64_t k = 0; k <= pieces; ++k)
    begins[static_cast<size_t>(k)] = 8 * (bytes * static_cast<uint64_t>(k) / static_cast<uint64_t>(pieces));
  begins.back() = bits.Size;
  ParallelFor(pieces, 1, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    for (ptrdiff_t k = ABegin; k < AEnd; ++k) {
      std::vector<TMcuStart>& walk = walks[static_cast<size_t>(k)];
      walk.reserve(static_cast<size_t>(scan.McuColumns * scan.McuRows / pieces + 1024));
      const uint64_t end = begins[static_cast<size_t>(k + 1)];
      const uint64_t until = k + 1 < pieces ? end + margin : bits.Size;
      // The first piece's walk starts on the true codes; the others may retry well inside their piece.
      const uint64_t retryBefore = k == 0 || end < margin ? 0 : end - margin;
      WalkPiece(scan, bits, begins[static_cast<size_t>(k)], until, retryBefore, walk);
    }
  });

  // Joins the walks: the true MCU starts, each numbered, with its true DC values.
  std::vector<TMcuStart> starts;
  starts.reserve(static_cast<size_t>(mcus + 1));
  {
    size_t from = 0;  // the first true note of the current walk
    uint32_t offset[4] = {};
    for (int64_t k = 0; k + 1 < pieces; ++k) {
      const std::vector<TMcuStart>& walk = walks[static_cast<size_t>(k)];
      const std::vector<TMcuStart>& next = walks[static_cast<size_t>(k + 1)];
      size_t i = from, j = 0;
      while (i < walk.size() && j < next.size() && walk[i].At != next[j].At) {
        if (walk[i].At < next[j].At)
          ++i;
        else
          ++j;
      }
      if (i >= walk.size() || j >= next.size()) return false;  // never fell into step
      for (size_t n = from; n < i; ++n) {
        TMcuStart start = walk[n];
        for (int c = 0; c < 4; ++c) start.Dc[c] += offset[c];
        starts.push_back(start);
      }
      for (int c = 0; c < 4; ++c) offset[c] = walk[i].Dc[c] + offset[c] - next[j].Dc[c];
      from = j;
    }
    const std::vector<TMcuStart>& last = walks.back();
    for (size_t n = from; n < last.size(); ++n) {
      TMcuStart start = last[n];
      for (int c = 0; c < 4; ++c) start.Dc[c] += offset[c];
      starts.push_back(start);
    }
  }
  walks = {};
  // One note for every MCU and one for the end; after the end only the last byte's padding.
  if (static_cast<int64_t>(starts.size()) < mcus + 1) return false;
  const uint64_t end = starts[static_cast<size_t>(mcus)].At;
  if (end > bits.Size || bits.Size - end >= 8) return false;

  const auto append = [&](int64_t AFrom, int64_t ATo, std::vector<uint8_t>& AOut) {
    const TMcuStart& first = starts[static_cast<size_t>(AFrom * scan.McuColumns)];
    const uint64_t stop = starts[static_cast<size_t>(std::min(ATo * scan.McuColumns, mcus))].At;
    AOut.reserve(AOut.size() + (stop - first.At) / 8 * 101 / 100 + 64);
    TBitWriter writer{AOut};
    uint64_t at = first.At;
    if (AFrom > 0) {
      // The first MCU again, each component's first DC difference made the DC value itself.
      TBlockParts parts[10];
      uint32_t dc[4] = {};
      if (!WalkMcu(scan, bits, at, dc, parts)) return false;
      for (int b = 0; b < scan.Blocks; ++b) {
        const TBlockParts& part = parts[b];
        if (scan.FirstOfComponent[b]) {
          const uint32_t value = first.Dc[scan.Component[b]] + static_cast<uint32_t>(part.Difference);
          if (!PutDc(writer, scan.Tables[scan.Dc[b]], static_cast<int32_t>(value))) return false;
          writer.Copy(bits, part.Ac, part.End);
        } else {
          writer.Copy(bits, part.Dc, part.End);
        }
      }
    }
    writer.Copy(bits, at, stop);
    writer.Finish();
    AOut.push_back(0xFF);
    AOut.push_back(0xD9);
    return true;
  };
  return DecodeBands(AJpeg, layout, AInfo, scan.McuRows, mcuHeight, append, ARows);
}

// Decodes a baseline picture of one scan that neither way above takes (a DC table that lacks a
// band's size, restart intervals that do not hold whole MCU rows, ...) on two decoders: one
// decodes the rows above a cut, the other entropy-decodes past them (no inverse transform, no colour
// conversion) and decodes the rows below, from one MCU row above the cut, whose rows it drops,
// so that every kept row has the decoded rows above it for the smooth chroma upsampling, as
// in one decoder, whatever state the skip leaves behind. The entropy decoding is most of
// a decode (three quarters at quality 95, half at 85), so the cut at three quarters of the
// height lets the two finish together. The
// second decoder reads the whole stream, so a warning anywhere in it is seen. False when the
// picture does not qualify or either decoder fails or warns.
bool DecodeInTwo(const uint8_t* AJpeg, size_t ASize, const jpeg_decompress_struct& AInfo, uint8_t* const* ARows) {
  const int64_t width = AInfo.image_width, height = AInfo.image_height;
  const int64_t unit = 8 * int64_t{AInfo.max_v_samp_factor};  // the rows of one MCU row
  const int64_t mcuRows = (height + unit - 1) / unit;
  if (!SplitWorthIt(AInfo) || mcuRows < 8) return false;
  const auto cut = static_cast<JDIMENSION>(mcuRows * 3 / 4 * unit);
  const auto skip = static_cast<JDIMENSION>(cut - unit);
  std::vector<uint8_t> scratch(static_cast<size_t>(width) * 3);
  std::vector<uint8_t*> rows(ARows, ARows + height);
  std::fill(rows.begin() + skip, rows.begin() + cut, scratch.data());
  char failed[2] = {0, 0};
  ParallelFor(2, 1, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    for (ptrdiff_t part = ABegin; part < AEnd; ++part) {
      TDecoder decoder;
      const bool ok = StartDecoder(decoder, AJpeg, ASize) &&
                      (part == 0 ? DecodeRows(decoder, ARows, 0, cut)
                                 : DecodeRows(decoder, rows.data(), skip, static_cast<JDIMENSION>(height))) &&
                      decoder.Errors.Manager.num_warnings == 0;
      failed[part] = !ok;
    }
  });
  return !failed[0] && !failed[1];
}

// ---- Writing ----------------------------------------------------------------------------

struct TDensity {
  int Unit = 0, X = 1, Y = 1;
};

// The image writer's choice: dots per inch when the densities are closer to whole inches
// than to whole centimetres, else dots per centimetre.
TDensity DensityFor(int ADotsPerMeterX, int ADotsPerMeterY) {
  if (ADotsPerMeterX <= 0 || ADotsPerMeterY <= 0) return {};
  const double ix = ADotsPerMeterX * 2.54 / 100.0, iy = ADotsPerMeterY * 2.54 / 100.0;
  const double cx = ADotsPerMeterX / 100.0, cy = ADotsPerMeterY / 100.0;
  const double inch = std::abs(ix - std::round(ix)) + std::abs(iy - std::round(iy));
  const double cm = (std::abs(cx - std::round(cx)) + std::abs(cy - std::round(cy))) * 2.54;
  if (inch < cm) return {1, static_cast<int>(std::lround(ix)), static_cast<int>(std::lround(iy))};
  return {2, (ADotsPerMeterX + 50) / 100, (ADotsPerMeterY + 50) / 100};
}

struct TEncodeJob {
  const TBitmap* Bitmap = nullptr;
  int Y0 = 0, Y1 = 0, Quality = 95;
  int RestartRows = 0;  // MCU rows a restart interval, 0 for none
  TDensity Density;
  unsigned char* Out = nullptr;  // malloc'd by libjpeg
  unsigned long OutSize = 0;
  bool Failed = false;
  TErrorManager Errors{};
};

struct TEncoder {
  jpeg_compress_struct Info{};
  bool Created = false;
  ~TEncoder() {
    if (Created) jpeg_destroy_compress(&Info);
  }
};

// Rows Y0..Y1-1 of the bitmap as a complete JPEG; false with the message on a libjpeg error.
bool EncodeRows(TEncodeJob& AJob, TEncoder& AEncoder) {
  jpeg_compress_struct& info = AEncoder.Info;
  InstallErrors(AJob.Errors);
  info.err = &AJob.Errors.Manager;
  if (setjmp(AJob.Errors.Jump)) return false;
  jpeg_create_compress(&info);
  AEncoder.Created = true;
  jpeg_mem_dest(&info, &AJob.Out, &AJob.OutSize);
  const TBitmap& bitmap = *AJob.Bitmap;
  info.image_width = static_cast<JDIMENSION>(bitmap.Width());
  info.image_height = static_cast<JDIMENSION>(AJob.Y1 - AJob.Y0);
  const bool four = bitmap.PixelFormat() == pf32bit;
  info.input_components = four ? 4 : 3;
  info.in_color_space = four ? JCS_EXT_BGRX : JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  info.density_unit = static_cast<UINT8>(AJob.Density.Unit);
  info.X_density = static_cast<UINT16>(AJob.Density.X);
  info.Y_density = static_cast<UINT16>(AJob.Density.Y);
  jpeg_set_quality(&info, AJob.Quality, TRUE);
  info.restart_in_rows = AJob.RestartRows;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[16];
    const JDIMENSION count = std::min<JDIMENSION>(16, info.image_height - info.next_scanline);
    for (JDIMENSION k = 0; k < count; ++k)
      rows[k] = const_cast<JSAMPROW>(bitmap.ScanLine(AJob.Y0 + static_cast<int>(info.next_scanline + k)));
    jpeg_write_scanlines(&info, rows, count);
  }
  jpeg_finish_compress(&info);
  return true;
}

void RunEncode(TEncodeJob& AJob) {
  TEncoder encoder;
  AJob.Failed = !EncodeRows(AJob, encoder);
}

struct TJobOutput {
  void operator()(unsigned char* A) const { std::free(A); }
};

// Where a libjpeg stream's frame header and scan header are: the SOF0 marker's offset and
// the end of the SOS segment.
struct TLayout {
  size_t Frame = 0, ScanEnd = 0;
};

TLayout LayoutOf(const unsigned char* AJpeg, size_t ASize) {
  TLayout layout;
  TJpegMarker marker;
  for (size_t at = 2; ReadJpegMarker(AJpeg, ASize, at, marker); at = marker.End) {
    if (marker.Code == 0xC0) layout.Frame = marker.At;
    if (marker.Code == 0xDA) {
      layout.ScanEnd = marker.End;
      break;
    }
  }
  if (layout.Frame == 0 || layout.ScanEnd == 0 || layout.ScanEnd + 2 > ASize || AJpeg[ASize - 2] != 0xFF ||
      AJpeg[ASize - 1] != 0xD9)
    throw EPlatformError("the JPEG encoder wrote an unexpected stream");
  return layout;
}

}  // namespace

bool JpegComplete(const uint8_t* AJpeg, size_t ASize) {
  if (ASize < 4 || AJpeg[0] != 0xFF || AJpeg[1] != 0xD8) return true;  // not JPEG: the reader says so itself
  size_t at = 2;
  while (at < ASize) {
    TJpegMarker marker;
    if (!ReadJpegMarker(AJpeg, ASize, at, marker)) return false;
    if (marker.Code == 0xD9) return true;
    at = marker.End;
    // Entropy-coded data ends at its first marker other than a restart marker.
    if (marker.Code == 0xDA) at = WalkJpegEntropyData(AJpeg, ASize, at, [](size_t) { return true; });
  }
  return false;
}

std::optional<TBitmap> ReadJpegDirect(const uint8_t* AJpeg, size_t ASize, const TSizeCheck& ACheckSize) {
  if (!JpegComplete(AJpeg, ASize)) return std::nullopt;
  TDecoder decoder;
  if (!StartDecoder(decoder, AJpeg, ASize)) return std::nullopt;
  const int width = static_cast<int>(decoder.Info.image_width), height = static_cast<int>(decoder.Info.image_height);
  if (width <= 0 || height <= 0) return std::nullopt;
  ACheckSize(width, height);
  TBitmap bitmap(width, height, pf24bit);
  const bool grey = decoder.Info.out_color_space == JCS_GRAYSCALE;
  std::vector<uint8_t> greyRows(grey ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0);
  std::vector<uint8_t*> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    rows[static_cast<size_t>(y)] =
        grey ? greyRows.data() + static_cast<size_t>(y) * static_cast<size_t>(width) : bitmap.ScanLine(y);
  if (!DecodeInBands(AJpeg, ASize, decoder.Info, rows.data()) &&
      !DecodeUnmarked(AJpeg, ASize, decoder.Info, rows.data()) &&
      !DecodeInTwo(AJpeg, ASize, decoder.Info, rows.data()) &&
      (!DecodeRows(decoder, rows.data()) || decoder.Errors.Manager.num_warnings != 0))
    return std::nullopt;
  if (grey) {
    ParallelFor(height, 64, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
      for (ptrdiff_t y = ABegin; y < AEnd; ++y) {
        const uint8_t* s = rows[static_cast<size_t>(y)];
        uint8_t* d = bitmap.ScanLine(static_cast<int>(y));
        for (int x = 0; x < width; ++x, d += 3) d[0] = d[1] = d[2] = s[x];
      }
    });
  }
  return bitmap;
}

void WriteJpeg(const TBitmap& ABitmap, QIODevice& ADevice, int AQuality, int ADotsPerMeterX, int ADotsPerMeterY) {
  const int width = ABitmap.Width(), height = ABitmap.Height();
  const TDensity density = DensityFor(ADotsPerMeterX, ADotsPerMeterY);
  // 4:2:0: an MCU is 16 x 16 pixels. A restart interval counts MCUs in 16 bits. About 128
  // intervals a picture let a reader decode it in bands of several intervals each, with
  // little decoded twice at the bands' edges.
  const int mcuColumns = (width + 15) / 16, mcuRows = (height + 15) / 16;
  const int threads = ThreadCount();
  int bandMcuRows = mcuRows, intervalMcuRows = 0;
  if (threads > 1 && int64_t{width} * height >= (int64_t{1} << 20) && mcuColumns <= 65535) {
    intervalMcuRows = std::clamp((mcuRows + 127) / 128, 1, 65535 / mcuColumns);
    const int perBand = (mcuRows + threads * 2 - 1) / (threads * 2);
    bandMcuRows = (perBand + intervalMcuRows - 1) / intervalMcuRows * intervalMcuRows;
  }
  const int bands = (mcuRows + bandMcuRows - 1) / bandMcuRows;
  std::vector<TEncodeJob> jobs(static_cast<size_t>(bands));
  for (int k = 0; k < bands; ++k) {
    TEncodeJob& job = jobs[static_cast<size_t>(k)];
    job.Bitmap = &ABitmap, job.Quality = AQuality, job.Density = density;
    job.RestartRows = bands > 1 ? intervalMcuRows : 0;
    job.Y0 = k * bandMcuRows * 16, job.Y1 = std::min(height, (k + 1) * bandMcuRows * 16);
  }
  ParallelFor(bands, 1, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
    for (ptrdiff_t k = ABegin; k < AEnd; ++k) RunEncode(jobs[static_cast<size_t>(k)]);
  });
  std::vector<std::unique_ptr<unsigned char, TJobOutput>> outputs;
  for (TEncodeJob& job : jobs) outputs.emplace_back(job.Out);
  for (const TEncodeJob& job : jobs)
    if (job.Failed) throw EPlatformError(job.Errors.Message);

  const TEncodeJob& first = jobs.front();
  if (bands == 1) {
    WriteAllToDevice(ADevice, first.Out, first.OutSize);
    return;
  }
  // One frame of the whole height; the bands' entropy-coded data in order, their restart
  // markers numbered on across the bands and one more between bands. Every band has the
  // same tables and restart interval.
  const TLayout head = LayoutOf(first.Out, first.OutSize);
  std::vector<uint8_t> header(first.Out, first.Out + head.ScanEnd);
  StoreBe16(header.data() + head.Frame + 5, static_cast<uint32_t>(height));
  WriteAllToDevice(ADevice, header.data(), header.size());
  unsigned interval = 0;  // intervals written so far
  for (int k = 0; k < bands; ++k) {
    const TEncodeJob& job = jobs[static_cast<size_t>(k)];
    const TLayout layout = LayoutOf(job.Out, job.OutSize);
    if (layout.ScanEnd != head.ScanEnd || std::memcmp(job.Out, first.Out, head.Frame) != 0 ||
        std::memcmp(job.Out + head.Frame + 7, first.Out + head.Frame + 7, head.ScanEnd - head.Frame - 7) != 0)
      throw EPlatformError("the JPEG encoder wrote bands with different tables");
    uint8_t* data = job.Out + layout.ScanEnd;
    const size_t size = job.OutSize - 2 - layout.ScanEnd;
    const unsigned intervals =
        static_cast<unsigned>(((job.Y1 - job.Y0 + 15) / 16 + intervalMcuRows - 1) / intervalMcuRows);
    unsigned markers = 0;
    WalkJpegEntropyData(data, size, 0, [&](size_t AAt) {
      data[AAt + 1] = static_cast<uint8_t>(0xD0 + (interval + markers++) % 8);
      return true;
    });
    if (markers + 1 != intervals) throw EPlatformError("the JPEG encoder wrote an unexpected stream");
    interval += intervals;
    WriteAllToDevice(ADevice, data, size);
    const uint8_t marker[2] = {0xFF, static_cast<uint8_t>(k == bands - 1 ? 0xD9 : 0xD0 + (interval - 1) % 8)};
    WriteAllToDevice(ADevice, marker, 2);
  }
}

}  // namespace lumaret
