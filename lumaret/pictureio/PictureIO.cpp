#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include <lumaret/pictureio/Codecs.h>
#include <lumaret/pictureio/ColorProfile.h>
#include <lumaret/pictureio/JpegCodec.h>
#include <lumaret/pictureio/Metafile.h>
#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/pictureio/PngCodec.h>
#include <lumaret/pictureio/PpmCodec.h>
#include <lumaret/pictureio/ReaderQuirks.h>
#include <lumaret/platform/Environment.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/qt/BitmapQt.h>

namespace lumaret {
namespace {

// 1 GiB of decoded pixels at 4 bytes each, about 268 megapixels: every camera and scanner
// picture of today fits, while a forged header (65535 x 65535 and more) is refused before
// a byte is allocated. Loading briefly needs about three times this (decoded image,
// flattened copy, 24-bit bitmap), which a desktop still has.
constexpr uint64_t kDefaultLimitMB = 1024;
constexpr uint64_t kMB = 1024 * 1024;
constexpr int kJpegQuality = 95;

enum class TKind { Raster, Wmf, Emf, Heic, Avif, Jxl };

struct TType {
  const char* Extension;
  const char* QtFormat;  // the image reader's and writer's format name
  TKind Kind;
  bool Writable;  // the program writes this type (when the writer plugin is installed)
};

// Readable types; "All pictures" and the dialog's entries follow this order.
constexpr TType kTypes[] = {
    {"bmp", "bmp", TKind::Raster, true},  {"jpeg", "jpeg", TKind::Raster, true}, {"jpg", "jpeg", TKind::Raster, true},
    {"ico", "ico", TKind::Raster, false}, {"wmf", nullptr, TKind::Wmf, false},   {"emf", nullptr, TKind::Emf, false},
    {"tif", "tiff", TKind::Raster, true}, {"tiff", "tiff", TKind::Raster, true}, {"png", "png", TKind::Raster, true},
    {"gif", "gif", TKind::Raster, false}, {"webp", "webp", TKind::Raster, true}, {"ppm", "ppm", TKind::Raster, true},
    {"pgm", "pgm", TKind::Raster, false}, {"pbm", "pbm", TKind::Raster, false},  {"heic", nullptr, TKind::Heic, true},
    {"heif", nullptr, TKind::Heic, true}, {"avif", nullptr, TKind::Avif, true},  {"jxl", nullptr, TKind::Jxl, true},
};

struct TDialogEntry {
  const char* Caption;
  std::vector<const char*> Extensions;
};
const TDialogEntry kDialogEntries[] = {
    {"Bitmaps", {"bmp"}},
    {"JPEG images", {"jpeg", "jpg"}},
    {"Icons", {"ico"}},
    {"Metafiles", {"wmf"}},
    {"Enhanced metafiles", {"emf"}},
    {"TIFF images", {"tif", "tiff"}},
    {"PNG images", {"png"}},
    {"GIF images", {"gif"}},
    {"WebP images", {"webp"}},
    {"Portable pixmaps", {"ppm", "pgm", "pbm"}},
    {"HEIF images", {"heic", "heif"}},
    {"AVIF images", {"avif"}},
    {"JPEG XL images", {"jxl"}},
};

const TType* FindType(const QString& AExtension) {
  const QString ext = AExtension.toLower();
  for (const TType& t : kTypes)
    if (ext == QLatin1String(t.Extension)) return &t;
  return nullptr;
}

bool Readable(const TType& AType) {
  switch (AType.Kind) {
    case TKind::Raster: return QImageReader::supportedImageFormats().contains(AType.QtFormat);
    case TKind::Heic: return codecs::HeifCanDecode(codecs::THeifCodec::Hevc);
    case TKind::Avif: return codecs::HeifCanDecode(codecs::THeifCodec::Av1);
    default: return true;
  }
}

bool Writable(const TType& AType) {
  if (!AType.Writable) return false;
  switch (AType.Kind) {
    case TKind::Raster: return QImageWriter::supportedImageFormats().contains(AType.QtFormat);
    case TKind::Heic: return codecs::HeifCanEncode(codecs::THeifCodec::Hevc);
    case TKind::Avif: return codecs::HeifCanEncode(codecs::THeifCodec::Av1);
    default: return true;
  }
}

[[noreturn]] void ThrowUnknownExtension(const QString& AExtension) {
  throw EPlatformError("Unknown picture file extension (." + AExtension.toStdString() + ")");
}

uint64_t LimitFromEnvironment() { return MegabytesFromEnvironment("LUMARET_PICTURE_LIMIT_MB", kDefaultLimitMB); }

std::atomic<uint64_t> GLimit{0};
std::once_flag GLimitOnce;
std::mutex GReaderLimitMutex;

// The image reader refuses allocations above its own limit (128 MB by default, too little
// for a 50-megapixel photo); it follows ours, with room for its intermediate buffers.
void ApplyReaderLimit(uint64_t ABytes) {
  std::lock_guard<std::mutex> lock(GReaderLimitMutex);
  const uint64_t mb = std::clamp<uint64_t>(ABytes / kMB * 2 + 1, 1, std::numeric_limits<int>::max());
  if (QImageReader::allocationLimit() != static_cast<int>(mb)) QImageReader::setAllocationLimit(static_cast<int>(mb));
}

void EnsureLimit() {
  std::call_once(GLimitOnce, [] {
    uint64_t expected = 0;
    GLimit.compare_exchange_strong(expected, LimitFromEnvironment());
    ApplyReaderLimit(GLimit.load());
  });
}

// Names what is being read in messages: the file, or bytes handed over in memory.
QString Subject(const QString& AFileName) {
  return AFileName.isEmpty() ? QStringLiteral("picture data") : QStringLiteral("picture file \"%1\"").arg(AFileName);
}

// The memory limit's refusal, passed through the metafile renderers unchanged.
class ETooLarge : public EPlatformError {
 public:
  using EPlatformError::EPlatformError;
};

[[noreturn]] void ThrowCannotRead(const QString& AFileName, const QString& AReason) {
  throw EPlatformError(QStringLiteral("Cannot read %1: %2").arg(Subject(AFileName), AReason).toStdString());
}

void CheckSize(const QString& AFileName, int64_t AWidth, int64_t AHeight) {
  const uint64_t limit = PictureMemoryLimit();
  const uint64_t need =
      static_cast<uint64_t>(std::max<int64_t>(AWidth, 0)) * static_cast<uint64_t>(std::max<int64_t>(AHeight, 0)) * 4;
  if (need <= limit) return;
  throw ETooLarge(QStringLiteral("The %1 is too large: %2 x %3 pixels need %4 MB, more than the limit of %5 MB "
                                 "(LUMARET_PICTURE_LIMIT_MB)")
                      .arg(Subject(AFileName))
                      .arg(AWidth)
                      .arg(AHeight)
                      .arg((need + kMB - 1) / kMB)
                      .arg(limit / kMB)
                      .toStdString());
}

// ---- Completeness checks for readers that return a partial picture without an error.

// Walks a JPEG's segments and entropy-coded data to its end-of-image marker. A stream cut
// short decodes as a partly grey picture with only a warning, so it is refused instead.
bool JpegComplete(const QByteArray& ABytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(ABytes.constData());
  const size_t n = static_cast<size_t>(ABytes.size());
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return true;  // not JPEG: the reader says so itself
  size_t i = 2;
  while (i < n) {
    if (p[i] != 0xFF) return false;  // garbage where a marker belongs; the reader would guess
    while (i < n && p[i] == 0xFF) ++i;
    if (i >= n) return false;
    const uint8_t marker = p[i++];
    if (marker == 0xD9) return true;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (i + 2 > n) return false;
    const size_t length = (static_cast<size_t>(p[i]) << 8) | p[i + 1];
    if (length < 2 || i + length > n) return false;
    i += length;
    if (marker != 0xDA) continue;
    // Entropy-coded data: FF is followed by 00 (a stuffed byte) or a restart marker inside it.
    while (i < n) {
      if (p[i] != 0xFF) {
        const void* mark = std::memchr(p + i, 0xFF, n - i);
        if (!mark) return false;
        i = static_cast<size_t>(static_cast<const uint8_t*>(mark) - p);
        continue;
      }
      if (i + 1 >= n) return false;
      const uint8_t next = p[i + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        i += 2;
      } else if (next == 0xFF) {
        ++i;
      } else {
        break;
      }
    }
  }
  return false;
}

uint32_t Le(const uint8_t* AAt, int ABytes) {
  uint32_t v = 0;
  for (int k = ABytes - 1; k >= 0; --k) v = (v << 8) | AAt[k];
  return v;
}

// An uncompressed BMP must hold every row its header promises; the reader would
// otherwise return the missing rows as black.
bool BmpComplete(const QByteArray& ABytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(ABytes.constData());
  const uint64_t n = static_cast<uint64_t>(ABytes.size());
  if (n < 26 || p[0] != 'B' || p[1] != 'M') return true;
  const uint64_t offBits = Le(p + 10, 4);
  const uint32_t headerSize = Le(p + 14, 4);
  uint64_t width = 0, height = 0, bitCount = 0, compression = 0;
  if (headerSize == 12) {
    width = Le(p + 18, 2), height = Le(p + 20, 2), bitCount = n >= 26 ? Le(p + 24, 2) : 0;
  } else if (headerSize >= 40 && n >= 34) {
    const auto w = static_cast<int32_t>(Le(p + 18, 4)), h = static_cast<int32_t>(Le(p + 22, 4));
    width = static_cast<uint64_t>(w < 0 ? -static_cast<int64_t>(w) : w);
    height = static_cast<uint64_t>(h < 0 ? -static_cast<int64_t>(h) : h);
    bitCount = Le(p + 28, 2);
    compression = Le(p + 30, 4);
  } else {
    return true;
  }
  // BI_RGB, BI_BITFIELDS, BI_ALPHABITFIELDS: rows of fixed size. Run-length data is left to the reader.
  if (compression != 0 && compression != 3 && compression != 6) return true;
  const uint64_t rowBytes = (width * bitCount + 31) / 32 * 4;
  return offBits + rowBytes * height <= n;
}

// ---- Readers ---------------------------------------------------------------------------

TBitmap ReadRaster(const QByteArray& ABytes, const TType& AType, const QString& AFileName) {
  const QByteArray format(AType.QtFormat);
  if (!QImageReader::supportedImageFormats().contains(format))
    ThrowCannotRead(AFileName, QStringLiteral("no reader for .%1 pictures is installed").arg(AType.Extension));
  if (format == "gif" && !quirks::GifSignature(ABytes))
    ThrowCannotRead(AFileName, QStringLiteral("not a GIF file (no GIF signature)"));
  const auto* data = reinterpret_cast<const uint8_t*>(ABytes.constData());
  const auto bytes = static_cast<size_t>(ABytes.size());
  const auto check = [&AFileName](int64_t AWidth, int64_t AHeight) { CheckSize(AFileName, AWidth, AHeight); };
  if (format == "ppm")
    if (std::optional<TBitmap> direct = ReadPpmDirect(data, bytes, check)) return std::move(*direct);
  if (format == "png") {
    const auto flatten = [](const uint8_t* ABgra, int AWidth, int AHeight) {
      return FromQImage(QImage(ABgra, AWidth, AHeight, static_cast<qsizetype>(AWidth) * 4, QImage::Format_ARGB32));
    };
    if (std::optional<TBitmap> direct = ReadPngDirect(data, bytes, check, flatten)) return std::move(*direct);
  }
  QBuffer buffer;
  buffer.setData(ABytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  reader.setAutoDetectImageFormat(false);  // the extension chooses the reader
  // Photos are read upright: the orientation that EXIF or TIFF records is applied to the
  // pixels, so nothing is left to rotate them again once they are written.
  reader.setAutoTransform(true);

  // Several sizes in one file (icons): the largest. Multi-page files: the first page.
  int chosen = 0;
  if (format == "ico") {
    int64_t best = -1;
    const int count = reader.imageCount();
    for (int k = 0; k < count && reader.jumpToImage(k); ++k) {
      const QSize s = reader.size();
      const int64_t area = static_cast<int64_t>(s.width()) * s.height();
      if (s.isValid() && area > best) best = area, chosen = k;
    }
    if (count > 0) reader.jumpToImage(chosen);
  }
  const QSize size = reader.size();
  if (size.isValid()) CheckSize(AFileName, size.width(), size.height());
  if ((format == "jpeg" && !JpegComplete(ABytes)) || (format == "bmp" && !BmpComplete(ABytes)))
    ThrowCannotRead(AFileName, QStringLiteral("the file is damaged or truncated"));
  if (format == "jpeg")
    if (std::optional<TBitmap> direct = ReadJpegDirect(data, bytes, check)) return std::move(*direct);

  QImage image;
  if (!reader.read(&image) || image.isNull()) {
    const QString why = reader.errorString();
    ThrowCannotRead(AFileName, why.isEmpty() || why == QLatin1String("Unknown error")
                                   ? QStringLiteral("the file is damaged or truncated")
                                   : why);
  }
  CheckSize(AFileName, image.width(), image.height());
  if (format == "ico") quirks::ApplyIconMask(image, ABytes, chosen);
  TBitmap bitmap = FromQImage(image);
  const QByteArray icc = quirks::EmbeddedProfile(image, format, ABytes);
  colorprofile::ConvertToSRgb(bitmap,
                              {reinterpret_cast<const uint8_t*>(icc.constData()), static_cast<size_t>(icc.size())});
  return bitmap;
}

TBitmap ReadMetafile(const QByteArray& ABytes, const TType& AType, const QString& AFileName) {
  const auto* data = reinterpret_cast<const uint8_t*>(ABytes.constData());
  const auto size = static_cast<size_t>(ABytes.size());
  const auto check = [&AFileName](int AWidth, int AHeight) { CheckSize(AFileName, AWidth, AHeight); };
  metafile::TRendered rendered;
  try {
    rendered =
        AType.Kind == TKind::Wmf ? metafile::RenderWmf(data, size, check) : metafile::RenderEmf(data, size, check);
  } catch (const ETooLarge&) {
    throw;
  } catch (const EPlatformError& e) {
    ThrowCannotRead(AFileName, QString::fromStdString(e.what()));
  }
  const QImage image(reinterpret_cast<const uchar*>(rendered.Pixels.data()), rendered.Width, rendered.Height,
                     rendered.Width * 4, QImage::Format_RGB32);
  return FromQImage(image);
}

TBitmap ReadCodec(const QByteArray& ABytes, const TType& AType, const QString& AFileName) {
  const auto* data = reinterpret_cast<const uint8_t*>(ABytes.constData());
  const auto size = static_cast<size_t>(ABytes.size());
  const auto check = [&AFileName](int64_t AWidth, int64_t AHeight) { CheckSize(AFileName, AWidth, AHeight); };
  if (!Readable(AType))
    ThrowCannotRead(AFileName, QStringLiteral("no decoder for .%1 pictures is installed").arg(AType.Extension));
  try {
    return AType.Kind == TKind::Jxl ? codecs::ReadJxl(data, size, check)
                                    : codecs::ReadHeif(data, size, check, PictureMemoryLimit() / 4);
  } catch (const ETooLarge&) {
    throw;
  } catch (const EPlatformError& e) {
    ThrowCannotRead(AFileName, QString::fromStdString(e.what()));
  }
}

TBitmap ReadBytes(const QByteArray& ABytes, const TType& AType, const QString& AFileName) {
  EnsureLimit();
  if (ABytes.isEmpty()) ThrowCannotRead(AFileName, QStringLiteral("the file is empty"));
  switch (AType.Kind) {
    case TKind::Raster: return ReadRaster(ABytes, AType, AFileName);
    case TKind::Wmf:
    case TKind::Emf: return ReadMetafile(ABytes, AType, AFileName);
    default: return ReadCodec(ABytes, AType, AFileName);
  }
}

}  // namespace

std::vector<std::string> ReadablePictureExtensions() {
  std::vector<std::string> result;
  for (const TType& t : kTypes)
    if (Readable(t)) result.emplace_back(t.Extension);
  return result;
}

std::vector<std::string> WritablePictureExtensions() {
  std::vector<std::string> result;
  for (const TType& t : kTypes)
    if (Writable(t)) result.emplace_back(t.Extension);
  return result;
}

QString OpenPictureDialogFilter() {
  QStringList all, entries;
  for (const TDialogEntry& entry : kDialogEntries) {
    QStringList patterns;
    for (const char* ext : entry.Extensions) {
      const TType* t = FindType(QLatin1String(ext));
      if (t && Readable(*t)) patterns << QStringLiteral("*.%1").arg(ext);
    }
    if (patterns.isEmpty()) continue;
    all << patterns;
    entries << QStringLiteral("%1 (%2)").arg(QLatin1String(entry.Caption), patterns.join(' '));
  }
  return QStringLiteral("All pictures (%1);;%2;;All files (*)").arg(all.join(' '), entries.join(QStringLiteral(";;")));
}

uint64_t PictureMemoryLimit() {
  EnsureLimit();
  return GLimit.load();
}

void SetPictureMemoryLimit(uint64_t ABytes) {
  EnsureLimit();
  GLimit.store(ABytes);
  ApplyReaderLimit(ABytes);
}

TBitmap LoadPicture(const QString& AFileName) {
  const QString extension = QFileInfo(AFileName).suffix();
  const TType* type = FindType(extension);
  if (!type) ThrowUnknownExtension(extension);
  EnsureLimit();

  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly))
    throw EPlatformError(
        QStringLiteral("Cannot open picture file \"%1\": %2").arg(AFileName, file.errorString()).toStdString());
  // The whole file is held while it is read, so a file beyond the limit is refused too.
  const qint64 fileSize = file.size();
  if (fileSize > 0 && static_cast<uint64_t>(fileSize) > PictureMemoryLimit())
    throw EPlatformError(QStringLiteral("The %1 is too large: %2 MB, more than the limit of %3 MB "
                                        "(LUMARET_PICTURE_LIMIT_MB)")
                             .arg(Subject(AFileName))
                             .arg((static_cast<uint64_t>(fileSize) + kMB - 1) / kMB)
                             .arg(PictureMemoryLimit() / kMB)
                             .toStdString());
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) ThrowCannotRead(AFileName, file.errorString());
  return ReadBytes(bytes, *type, AFileName);
}

TBitmap LoadPictureFromBytes(const QByteArray& ABytes, const QString& AExtension) {
  const QString extension = AExtension.startsWith('.') ? AExtension.mid(1) : AExtension;
  const TType* type = FindType(extension);
  if (!type) ThrowUnknownExtension(extension);
  return ReadBytes(ABytes, *type, QString());
}

TBitmap PictureFromImage(const QImage& AImage) {
  EnsureLimit();
  if (AImage.isNull()) ThrowCannotRead(QString(), QStringLiteral("there is no picture"));
  CheckSize(QString(), AImage.width(), AImage.height());
  return FromQImage(AImage);
}

void SavePicture(const TBitmap& ABitmap, const QString& AFileName) {
  const QString extension = QFileInfo(AFileName).suffix();
  const QString ext = extension.toLower();
  const TType* type = FindType(ext);
  if (!type || !type->Writable) ThrowUnknownExtension(extension);
  const QByteArray format(type->QtFormat);

  const auto fail = [&AFileName](const QString& AReason) {
    throw EPlatformError(QStringLiteral("Cannot write picture file \"%1\": %2").arg(AFileName, AReason).toStdString());
  };
  if (ABitmap.Empty()) fail(QStringLiteral("the picture is empty"));
  if (type->Kind != TKind::Raster) {
    if (!Writable(*type)) fail(QStringLiteral("no encoder for .%1 pictures is installed").arg(ext));
    std::vector<uint8_t> bytes;
    try {
      bytes = type->Kind == TKind::Jxl
                  ? codecs::WriteJxl(ABitmap)
                  : codecs::WriteHeif(ABitmap,
                                      type->Kind == TKind::Avif ? codecs::THeifCodec::Av1 : codecs::THeifCodec::Hevc);
    } catch (const EPlatformError& e) {
      fail(QString::fromStdString(e.what()));
    }
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly)) fail(file.errorString());
    if (file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
        static_cast<qint64>(bytes.size())) {
      file.cancelWriting();
      fail(file.errorString());
    }
    if (!file.commit()) fail(file.errorString());
    return;
  }
  if (!QImageWriter::supportedImageFormats().contains(format))
    fail(QStringLiteral("no writer for .%1 pictures is installed").arg(ext));
  // 96 dpi whatever the screen of the process, which Qt would record otherwise: the program
  // and lumaret-filter write the same bytes.
  constexpr int DotsPerMeter96Dpi = 3780;

  // The temporary file beside the target is removed unless committed.
  QSaveFile file(AFileName);
  if (!file.open(QIODevice::WriteOnly)) fail(file.errorString());
  if (format == "png" || format == "jpeg") {
    try {
      if (format == "png")
        WritePng(ABitmap, file, DotsPerMeter96Dpi, DotsPerMeter96Dpi);
      else
        WriteJpeg(ABitmap, file, kJpegQuality, DotsPerMeter96Dpi, DotsPerMeter96Dpi);
    } catch (const EPlatformError& e) {
      file.cancelWriting();
      fail(QString::fromStdString(e.what()));
    }
  } else {
    // A 24-bit bitmap is written from its own rows (4-byte aligned, as QImage wants them);
    // a QImage over const data copies only if a writer needs another format.
    QImage image = ABitmap.PixelFormat() == pf24bit
                       ? QImage(ABitmap.ScanLine(0), ABitmap.Width(), ABitmap.Height(),
                                static_cast<qsizetype>(ABitmap.BytesPerRow()), QImage::Format_BGR888)
                       : ToQImage(ABitmap);
    image.setDotsPerMeterX(DotsPerMeter96Dpi);
    image.setDotsPerMeterY(DotsPerMeter96Dpi);
    image.setColorSpace(QColorSpace::SRgb);  // pictures are sRGB once read; TIFF and WebP say so
    QImageWriter writer(&file, format);
    if (format == "tiff") writer.setCompression(1);  // LZW, lossless
    if (format == "webp") writer.setQuality(100);    // lossless
    if (!writer.write(image)) {
      file.cancelWriting();
      fail(writer.errorString());
    }
  }
  if (!file.commit()) fail(file.errorString());
}

}  // namespace lumaret
