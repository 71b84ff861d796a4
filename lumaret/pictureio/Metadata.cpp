
/*
 * Carries Exif, XMP, IPTC and comments from a source picture into a newly coded file, with exiv2
 * as parser and writer. Reading splits by format: HEIF and AVIF blocks come through libheif and
 * MetadataFromBlocks, the other listed types through exiv2's own image reader, and both ways end
 * in a TPictureMetadata of separately encoded blocks. MetadataForSave then adapts those blocks to
 * the written size and the chosen policy, and EmbedMetadata merges them into the coded bytes. The
 * entry points run Init before they touch exiv2, since the parsers share one process-wide lock and
 * log handler. Damage to metadata caught here becomes a warning line and costs the block, not the
 * picture.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <mutex>
#include <string>

#include <lumaret/pictureio/HeifCodec.h>
#include <lumaret/pictureio/Metadata.h>
#include <lumaret/pictureio/detail/FileFields.h>
#include <lumaret/platform/Errors.h>

namespace lumaret {
namespace {

// exiv2's XMP toolkit is not thread-safe: its own calls take this lock.
void XmpLock(void* AMutex, bool ALock) {
  // AMutex is the pointer that Init hands to XmpParser::initialize. Lock and unlock arrive as
  // separate calls, so a scoped guard cannot be used here.
  auto* mutex = static_cast<std::mutex*>(AMutex);
  if (ALock) {
    mutex->lock();
  } else {
    mutex->unlock();
  }
}
// exiv2 reports a damaged directory on its log and reads on without it: its errors are
// caught, on the thread that reads, into the lines of the read that caused them.
thread_local std::vector<std::string>* tLogLines = nullptr;
void LogHandler(int, const char* AMessage) {
  // The handler is process-wide while the target is per thread, so a message raised on a thread
  // with no live TLogCapture is discarded here.
  if (!tLogLines || !AMessage) return;
  // Warn() sets the line inside parentheses in a sentence, so the closing stop and newline are
  // cut: "bad entry.\n" becomes "bad entry".
  std::string line = AMessage;
  while (!line.empty() && (line.back() == '\n' || line.back() == '.')) line.pop_back();
  tLogLines->push_back(std::move(line));
}
// Collects exiv2's errors while it lives; Warn() adds them to a read's warnings.
class TLogCapture {
 public:
  // Captures nest: the previous target is remembered and put back by the destructor, also when
  // exiv2 throws. This relies on captures being locals, destroyed on their own thread in reverse
  // order.
  TLogCapture() : FPrevious(tLogLines) { tLogLines = &FLines; }
  ~TLogCapture() { tLogLines = FPrevious; }
  // tLogLines points into this very object, so a copy's destructor would reset the pointer while
  // the original still collects.
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;
  void Warn(std::vector<std::string>& AWarnings) const {
    for (const std::string& line : FLines)
      AWarnings.push_back("the picture's metadata is damaged, what could not be read was dropped (" + line + ")");
  }

 private:
  std::vector<std::string> FLines;
  // Null for the outermost capture of a thread, which turns collecting off again when it ends.
  std::vector<std::string>* FPrevious;
};

// Must run before any other exiv2 call in this code. Threads that arrive during the first run wait
// in call_once until the handler and the lock are in place, later ones pass straight through.
void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Static because exiv2 keeps the pointer and locks through it long after this lambda has
    // returned.
    static std::mutex xmpMutex;
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::error);
    Exiv2::LogMsg::setHandler(LogHandler);
    Exiv2::XmpParser::initialize(XmpLock, &xmpMutex);
    // exiv2 leaves ISO base media containers off unless asked; JPEG XL's container is read through
    // this support.
    Exiv2::enableBMFF(true);
  });
}

// Keeps the parentheses of the warnings from being empty when an exception carries no text.
std::string Reason(const std::exception& AError) {
  std::string text = AError.what();
  return text.empty() ? std::string("unreadable") : text;
}

bool IsTiffHeader(const uint8_t* AData, size_t ASize) {
  // Eight bytes are the whole TIFF header: byte order, the number 42 and the offset of the first
  // directory. The length is tested first, so short or empty input never reaches memcmp.
  return ASize >= 8 && ((std::memcmp(AData, "II*\0", 4) == 0) || (std::memcmp(AData, "MM\0*", 4) == 0));
}

// The TIFF structure inside an Exif block as containers hold it: bare, after "Exif\0\0"
// (JPEG, WebP, some HEIF writers), or after a 4-byte big-endian offset (HEIF, JPEG XL).
std::vector<uint8_t> TiffOfExifBlock(const std::vector<uint8_t>& ABlock) {
  const uint8_t* p = ABlock.data();
  size_t n = ABlock.size();
  if (n >= 6 && std::memcmp(p, "Exif\0\0", 6) == 0) {
    p += 6;
    n -= 6;
  } else if (!IsTiffHeader(p, n) && n >= 4) {
    // The offset counts from the end of its own four bytes. With 00 00 00 06, "Exif\0\0", then
    // "II*\0", p moves 4 + 6 = 10 bytes and lands on "II*\0".
    const uint32_t offset = detail::LoadBe32(p);
    // Compared with n - 4, which cannot wrap because n is at least 4 here; a larger offset would
    // point past the block.
    if (offset > n - 4) return {};
    p += 4 + offset;
    n -= 4 + offset;
    // Some blocks have an offset of 0 and the "Exif\0\0" prefix after it, so the prefix is looked
    // for once more at the new position.
    if (n >= 6 && std::memcmp(p, "Exif\0\0", 6) == 0) {
      p += 6;
      n -= 6;
    }
  }
  // An empty result tells the caller that no TIFF header was found, whichever of the three layouts
  // was tried.
  if (!IsTiffHeader(p, n)) return {};
  return {p, p + n};
}

// Returns the byte order found in the block; callers pass it on to EncodeExif so that the
// rewritten block keeps it.
Exiv2::ByteOrder DecodeExif(Exiv2::ExifData& AExif, const std::vector<uint8_t>& ATiff) {
  return Exiv2::ExifParser::decode(AExif, ATiff.data(), static_cast<uint32_t>(ATiff.size()));
}
std::vector<uint8_t> EncodeExif(const Exiv2::ExifData& AExif, Exiv2::ByteOrder AOrder) {
  if (AExif.empty()) return {};
  Exiv2::Blob blob;
  // Without a known byte order, little-endian is chosen, as the encoder needs a definite one.
  Exiv2::ExifParser::encode(blob, AOrder == Exiv2::invalidByteOrder ? Exiv2::littleEndian : AOrder, AExif);
  return {blob.begin(), blob.end()};
}
std::string EncodeXmp(const Exiv2::XmpData& AXmp) {
  if (AXmp.empty()) return {};
  std::string packet;
  if (Exiv2::XmpParser::encode(packet, AXmp) != 0) return {};
  return packet;
}
std::vector<uint8_t> EncodeIptc(const Exiv2::IptcData& AIptc) {
  if (AIptc.empty()) return {};
  // The buffer owns its bytes and frees them on return, hence the copy into a vector.
  const Exiv2::DataBuf buf = Exiv2::IptcParser::encode(AIptc);
  return {buf.pData_, buf.pData_ + buf.size_};
}

// Each block decoded once here, so that a damaged one is known at read time.
void CheckedExif(TPictureMetadata& AMetadata, std::vector<uint8_t> ATiff, std::vector<std::string>& AWarnings) {
  // An absent block is no damage, so it gives no warning.
  if (ATiff.empty()) return;
  try {
    const TLogCapture log;
    Exiv2::ExifData exif;
    const Exiv2::ByteOrder order = DecodeExif(exif, ATiff);
    // Asked before the encoding below, so the warnings cover decoding alone. Partial damage gives
    // these lines and still keeps what was read; an exception drops the block.
    log.Warn(AWarnings);
    // What was read, written anew: a damaged directory stays behind.
    if (!exif.empty()) AMetadata.Exif = EncodeExif(exif, order);
  } catch (const std::exception& e) {
    AWarnings.push_back("the picture's Exif block is damaged and was dropped (" + Reason(e) + ")");
  }
}
void CheckedXmp(TPictureMetadata& AMetadata, const std::string& APacket, std::vector<std::string>& AWarnings) {
  if (APacket.empty()) return;
  Exiv2::XmpData xmp;
  bool good = false;
  try {
    // A non-zero result and an exception are treated alike: good stays false and the packet is
    // dropped with one warning.
    good = Exiv2::XmpParser::decode(xmp, APacket) == 0;
  } catch (const std::exception&) {
  }
  if (good) {
    // Unlike Exif, the packet is kept as it came; the decoded xmp serves only as the test.
    AMetadata.Xmp = APacket;
  } else {
    AWarnings.push_back("the picture's XMP packet is damaged and was dropped");
  }
}

// The Exif and XMP items of the primary picture of a HEIF or AVIF file, read by libheif
// (exiv2 does not find them in every writer's layout).
TPictureMetadata HeifMetadata(const uint8_t* AData, size_t ASize, std::vector<std::string>& AWarnings) {
  std::vector<uint8_t> exif;
  std::string xmp;
  ReadHeifMetadataBlocks(AData, ASize, exif, xmp);
  return MetadataFromBlocks(exif, xmp, AWarnings);
}

// An exact comparison: extensions must come in lower case and without the dot, so "JPG" or ".jpg"
// would not match "jpg".
bool OneOf(std::string_view AExtension, std::initializer_list<std::string_view> ATypes) {
  return std::find(ATypes.begin(), ATypes.end(), AExtension) != ATypes.end();
}

// Changes the first entry with this key and never adds one, so a block does not gain fields its
// source lacked.
template <class TData, class TKey>
void SetIfPresent(TData& AData, const std::string& AKey, const Exiv2::Value& AValue) {
  const auto it = AData.findKey(TKey(AKey));
  if (it != AData.end()) it->setValue(&AValue);
}
template <class TData>
void EraseWhere(TData& AData, bool (*AMatch)(const std::string&)) {
  for (auto it = AData.begin(); it != AData.end();) {
    if (AMatch(it->key())) {
      // Erasing invalidates the iterator, so the loop goes on from the one erase returns; it steps
      // forward itself only past entries it keeps.
      it = AData.erase(it);
    } else {
      ++it;
    }
  }
}

// rfind from position 0 can match at the very start alone, so a long key is not searched through.
bool StartsWith(const std::string& AText, std::string_view APrefix) { return AText.rfind(APrefix, 0) == 0; }

// Where a picture was taken, in the three kinds of block.
bool IsExifLocation(const std::string& AKey) { return StartsWith(AKey, "Exif.GPSInfo."); }
bool IsXmpLocation(const std::string& AKey) {
  // Prefixes, because structures and arrays spread over several keys: "Xmp.iptcExt.Location" also
  // catches "Xmp.iptcExt.LocationShown[1]/iptcExt:City", and the whole tree goes together.
  static constexpr std::string_view Prefixes[] = {"Xmp.exif.GPS",
                                                  "Xmp.photoshop.City",
                                                  "Xmp.photoshop.State",
                                                  "Xmp.photoshop.Country",
                                                  "Xmp.iptc.Location",
                                                  "Xmp.iptc.CountryCode",
                                                  "Xmp.iptcExt.Location",
                                                  "Xmp.iptcExt.City",
                                                  "Xmp.iptcExt.CountryCode",
                                                  "Xmp.iptcExt.CountryName",
                                                  "Xmp.iptcExt.ProvinceState",
                                                  "Xmp.iptcExt.Sublocation",
                                                  "Xmp.iptcExt.WorldRegion"};
  return std::any_of(std::begin(Prefixes), std::end(Prefixes), [&](std::string_view p) { return StartsWith(AKey, p); });
}
bool IsIptcLocation(const std::string& AKey) {
  // IPTC keys are flat, so whole names are compared here, not prefixes.
  static constexpr std::string_view Keys[] = {"Iptc.Application2.City",          "Iptc.Application2.SubLocation",
                                              "Iptc.Application2.ProvinceState", "Iptc.Application2.CountryCode",
                                              "Iptc.Application2.CountryName",   "Iptc.Application2.LocationCode",
                                              "Iptc.Application2.LocationName"};
  return std::find(std::begin(Keys), std::end(Keys), AKey) != std::end(Keys);
}
// An XMP thumbnail shows the old picture, as Exif's does.
bool IsXmpThumbnail(const std::string& AKey) { return StartsWith(AKey, "Xmp.xmp.Thumbnails"); }

void UpdateExif(Exiv2::ExifData& AExif, int32_t AWidth, int32_t AHeight, bool ANoLocation) {
  // The embedded thumbnail shows the source picture, not the pixels being saved.
  Exiv2::ExifThumb(AExif).erase();
  // 1 means upright. An old value such as 6 left in place would make viewers turn the picture
  // again.
  SetIfPresent<Exiv2::ExifData, Exiv2::ExifKey>(AExif, "Exif.Image.Orientation", Exiv2::UShortValue(1));
  const Exiv2::ULongValue width(static_cast<uint32_t>(AWidth)), height(static_cast<uint32_t>(AHeight));
  SetIfPresent<Exiv2::ExifData, Exiv2::ExifKey>(AExif, "Exif.Image.ImageWidth", width);
  SetIfPresent<Exiv2::ExifData, Exiv2::ExifKey>(AExif, "Exif.Image.ImageLength", height);
  // The Exif sub-IFD states the pixel dimensions of every camera file: written anew.
  AExif["Exif.Photo.PixelXDimension"] = static_cast<uint32_t>(AWidth);
  // Indexing adds the tag when it is missing, unlike SetIfPresent, so an updated Exif block is
  // never empty.
  AExif["Exif.Photo.PixelYDimension"] = static_cast<uint32_t>(AHeight);
  // The written pixels are sRGB (1), whatever the source's space was.
  AExif["Exif.Photo.ColorSpace"] = uint16_t{1};
  // R98 is the interoperability mark for sRGB; a source marked R03 (Adobe RGB) would otherwise
  // contradict the colour space set above.
  SetIfPresent<Exiv2::ExifData, Exiv2::ExifKey>(AExif, "Exif.Iop.InteroperabilityIndex", Exiv2::AsciiValue("R98"));
  if (ANoLocation) EraseWhere(AExif, IsExifLocation);
}

// The XMP counterpart of UpdateExif, except that it adds no property: size, orientation and colour
// space are corrected where the packet already states them. XMP holds numbers as text, hence the
// strings.
void UpdateXmp(Exiv2::XmpData& AXmp, int32_t AWidth, int32_t AHeight, bool ANoLocation) {
  using TXmpKey = Exiv2::XmpKey;
  SetIfPresent<Exiv2::XmpData, TXmpKey>(AXmp, "Xmp.tiff.Orientation", Exiv2::XmpTextValue("1"));
  const Exiv2::XmpTextValue width(std::to_string(AWidth)), height(std::to_string(AHeight));
  SetIfPresent<Exiv2::XmpData, TXmpKey>(AXmp, "Xmp.tiff.ImageWidth", width);
  SetIfPresent<Exiv2::XmpData, TXmpKey>(AXmp, "Xmp.tiff.ImageLength", height);
  SetIfPresent<Exiv2::XmpData, TXmpKey>(AXmp, "Xmp.exif.PixelXDimension", width);
  SetIfPresent<Exiv2::XmpData, TXmpKey>(AXmp, "Xmp.exif.PixelYDimension", height);
  SetIfPresent<Exiv2::XmpData, TXmpKey>(AXmp, "Xmp.exif.ColorSpace", Exiv2::XmpTextValue("1"));
  SetIfPresent<Exiv2::XmpData, TXmpKey>(AXmp, "Xmp.photoshop.ICCProfile", Exiv2::XmpTextValue("sRGB IEC61966-2.1"));
  EraseWhere(AXmp, IsXmpThumbnail);
  if (ANoLocation) EraseWhere(AXmp, IsXmpLocation);
}

}  // namespace

TPictureMetadata MetadataFromBlocks(const std::vector<uint8_t>& AExif, const std::string& AXmp,
                                    std::vector<std::string>& AWarnings) {
  // ReadMetadata has already done this on the HEIF path, but callers may also come here directly;
  // a repeated call costs next to nothing.
  Init();
  TPictureMetadata metadata;
  if (!AExif.empty()) {
    std::vector<uint8_t> tiff = TiffOfExifBlock(AExif);
    if (tiff.empty()) {
      AWarnings.push_back("the picture's Exif block is damaged and was dropped (no TIFF header)");
    } else {
      CheckedExif(metadata, std::move(tiff), AWarnings);
    }
  }
  // Independent of the Exif outcome: a damaged Exif block does not cost the XMP packet.
  CheckedXmp(metadata, AXmp, AWarnings);
  return metadata;
}

TPictureMetadata ReadMetadata(const uint8_t* AData, size_t ASize, std::string_view AExtension,
                              std::vector<std::string>& AWarnings) {
  Init();
  if (OneOf(AExtension, {"heic", "heif", "avif"})) return HeifMetadata(AData, ASize, AWarnings);
  // Types outside the list give empty metadata without a warning.
  if (!OneOf(AExtension, {"jpg", "jpeg", "png", "tif", "tiff", "webp", "jxl"})) return {};
  // A bare JPEG XL codestream (no container) has no place for metadata.
  static constexpr uint8_t JxlContainer[] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  // The length is tested before the signature is compared, so a file shorter than 12 bytes is not
  // read past its end.
  if (AExtension == "jxl" &&
      (ASize < sizeof JxlContainer || std::memcmp(AData, JxlContainer, sizeof JxlContainer) != 0))
    return {};
  TPictureMetadata metadata;
  try {
    const TLogCapture log;
    const auto image = Exiv2::ImageFactory::open(AData, static_cast<long>(ASize));
    if (!image.get()) return {};
    image->readMetadata();
    // Placed straight after the read, which is where directory damage is logged. Lines logged
    // later are still captured but not reported; CheckedXmp gives its own warning.
    log.Warn(AWarnings);
    if (!image->exifData().empty()) {
      metadata.Exif = EncodeExif(image->exifData(), image->byteOrder());
    }
    CheckedXmp(metadata, image->xmpPacket(), AWarnings);
    metadata.Iptc = EncodeIptc(image->iptcData());
    metadata.Comment = image->comment();
  } catch (const std::exception& e) {
    AWarnings.push_back("the picture's metadata is damaged and was dropped (" + Reason(e) + ")");
    // Gives up everything, including blocks already stored in metadata: if encoding the IPTC
    // fails, the Exif read before it is not returned either.
    return {};
  }
  return metadata;
}

TPictureMetadata MetadataForSave(const TPictureMetadata& ASource, int32_t AWidth, int32_t AHeight,
                                 TMetadataPolicy APolicy, std::vector<std::string>& AWarnings) {
  // Strip is settled before anything is decoded, so it cannot produce a warning.
  if (APolicy == TMetadataPolicy::Strip || ASource.Empty()) return {};
  Init();
  const bool noLocation = APolicy == TMetadataPolicy::NoLocation;
  TPictureMetadata out;
  out.Comment = ASource.Comment;
  if (!ASource.Exif.empty()) {
    // Each block has its own try, so a failure in one leaves the others to be saved. AWidth and
    // AHeight are those of the picture being written, which may differ from the source's.
    try {
      Exiv2::ExifData exif;
      const Exiv2::ByteOrder order = DecodeExif(exif, ASource.Exif);
      UpdateExif(exif, AWidth, AHeight, noLocation);
      out.Exif = EncodeExif(exif, order);
    } catch (const std::exception& e) {
      AWarnings.push_back("the picture's Exif block could not be brought up to date and was dropped (" + Reason(e) +
                          ")");
    }
  }
  if (!ASource.Xmp.empty()) {
    try {
      Exiv2::XmpData xmp;
      if (Exiv2::XmpParser::decode(xmp, ASource.Xmp) == 0) {
        UpdateXmp(xmp, AWidth, AHeight, noLocation);
        out.Xmp = EncodeXmp(xmp);
      }
    } catch (const std::exception& e) {
      AWarnings.push_back("the picture's XMP packet could not be brought up to date and was dropped (" + Reason(e) +
                          ")");
    }
  }
  if (!ASource.Iptc.empty()) {
    try {
      Exiv2::IptcData iptc;
      if (Exiv2::IptcParser::decode(iptc, ASource.Iptc.data(), static_cast<uint32_t>(ASource.Iptc.size())) == 0) {
        if (noLocation) EraseWhere(iptc, IsIptcLocation);
        out.Iptc = EncodeIptc(iptc);
      }
    } catch (const std::exception& e) {
      AWarnings.push_back("the picture's IPTC block could not be brought up to date and was dropped (" + Reason(e) +
                          ")");
    }
  }
  return out;
}

void EmbedMetadata(std::vector<uint8_t>& AFile, const TPictureMetadata& AMetadata,
                   std::vector<std::string>& AWarnings) {
  if (AMetadata.Empty()) return;
  Init();
  // One write with every block; should exiv2 refuse it (a block too large for its segment,
  // say), each block is tried on its own and the refused ones are left out.
  enum TBlock { Exif = 1, Xmp = 2, Iptc = 4, Comment = 8 };
  // Starts from the unchanged AFile at each call, so nothing accumulates between calls: ABlocks
  // must name every block the result is to hold. It returns a separate copy and leaves AFile
  // alone.
  const auto write = [&](int ABlocks) {
    const auto image = Exiv2::ImageFactory::open(AFile.data(), static_cast<long>(AFile.size()));
    // Loads what the file already holds first, so that writeMetadata puts it back together with
    // the new blocks.
    image->readMetadata();
    if (ABlocks & Exif) {
      Exiv2::ExifData exif;
      DecodeExif(exif, AMetadata.Exif);
      // Exif is merged tag by tag into the file's own, while XMP and IPTC below replace theirs
      // whole.
      for (const Exiv2::Exifdatum& datum : exif) image->exifData()[datum.key()] = datum.value();
    }
    if (ABlocks & Xmp) {
      Exiv2::XmpData xmp;
      if (Exiv2::XmpParser::decode(xmp, AMetadata.Xmp) == 0) image->setXmpData(xmp);
    }
    if (ABlocks & Iptc) {
      Exiv2::IptcData iptc;
      if (Exiv2::IptcParser::decode(iptc, AMetadata.Iptc.data(), static_cast<uint32_t>(AMetadata.Iptc.size())) == 0) {
        image->setIptcData(iptc);
      }
    }
    // Not every format has a place for a comment; where there is none it is passed over without an
    // exception.
    if ((ABlocks & Comment) && image->supportsMetadata(Exiv2::mdComment)) image->setComment(AMetadata.Comment);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    // Reading goes on from the current position, so it is set back to the start to get the whole
    // file.
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf bytes = io.read(static_cast<long>(io.size()));
    return std::vector<uint8_t>(bytes.pData_, bytes.pData_ + bytes.size_);
  };
  int present = 0;
  if (!AMetadata.Exif.empty()) present |= Exif;
  if (!AMetadata.Xmp.empty()) present |= Xmp;
  if (!AMetadata.Iptc.empty()) present |= Iptc;
  if (!AMetadata.Comment.empty()) present |= Comment;
  try {
    // The assignment happens only once write has returned, so an exception leaves AFile as it was
    // for the tries below.
    AFile = write(present);
    return;
  } catch (const std::exception&) {
  }
  static constexpr std::pair<TBlock, const char*> Blocks[] = {
      {Exif, "Exif block"}, {Xmp, "XMP packet"}, {Iptc, "IPTC block"}, {Comment, "comment"}};
  int written = 0;
  std::vector<uint8_t> best;
  for (const auto& [block, name] : Blocks) {
    if (!(present & block)) continue;
    try {
      // Adds one block to those already accepted. With all four present (15) and the Exif refused,
      // the calls are write(1), which throws, then write(2), write(6) and write(14). best changes
      // only on success, so a refused block leaves the last good file in it.
      best = write(written | block);
      written |= block;
    } catch (const std::exception& e) {
      AWarnings.push_back(std::string("the picture's ") + name + " could not be written and was dropped (" + Reason(e) +
                          ")");
    }
  }
  // When every block was refused, best is empty and AFile keeps the coded picture without
  // metadata.
  if (written != 0) AFile = std::move(best);
}

}  // namespace lumaret
