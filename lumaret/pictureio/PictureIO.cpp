#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include <lumaret/pictureio/ColorProfile.h>
#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/pictureio/SaveFile.h>
#include <lumaret/pictureio/SaveMemory.h>
#include <lumaret/pictureio/detail/DeviceWrite.h>
#include <lumaret/pictureio/detail/LibraryMessages.h>
#include <lumaret/pictureio/detail/PictureTypes.h>
#include <lumaret/platform/Environment.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/Parallel.h>
#include <lumaret/platform/qt/BitmapQt.h>

namespace lumaret {
namespace {

using detail::CanRead;
using detail::CanWrite;
using detail::DecodedPixelBytes;
using detail::FindPictureType;
using detail::PictureTypeRows;
using detail::TLibraryMessages;
using detail::TMetadataPlace;
using detail::TPictureType;
using detail::TWriteRequest;
using detail::WriteAllToDevice;

// 1 GiB of decoded pixels, about 268 megapixels: every camera and scanner picture of today
// fits, while a forged header (65535 x 65535 and more) is refused before a byte is allocated.
// Loading briefly needs about three times this (decoded image, flattened copy, 24-bit
// bitmap), which a desktop still has.
constexpr uint64_t DefaultLimitMB = 1024;
constexpr uint64_t BytesPerMB = 1024 * 1024;

[[noreturn]] void ThrowUnknownExtension(const QString& AExtension) {
  throw EPlatformError("Unknown picture file extension (." + AExtension.toStdString() + ")");
}

uint64_t LimitFromEnvironment() { return MegabytesFromEnvironment("LUMARET_PICTURE_LIMIT_MB", DefaultLimitMB); }

std::atomic<uint64_t> GLimit{0};
std::once_flag GLimitOnce;
std::mutex GReaderLimitMutex;

// The image reader refuses allocations above its own limit (128 MB by default, too little
// for a 50-megapixel photo); it follows ours, with room for its intermediate buffers.
void ApplyReaderLimit(uint64_t ABytes) {
  std::lock_guard<std::mutex> lock(GReaderLimitMutex);
  const uint64_t mb = std::clamp<uint64_t>(ABytes / BytesPerMB * 2 + 1, 1, std::numeric_limits<int>::max());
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

// The memory limit's refusal, passed through every row's reader unchanged.
class ETooLarge : public EPlatformError {
 public:
  using EPlatformError::EPlatformError;
};

// Reasons are shown on one line, as libraries' own messages are not always.
[[noreturn]] void ThrowCannotRead(const QString& AFileName, const QString& AReason) {
  throw EPlatformError(
      QStringLiteral("Cannot read %1: %2").arg(Subject(AFileName), AReason.simplified()).toStdString());
}

void CheckSize(const QString& AFileName, int64_t AWidth, int64_t AHeight) {
  const uint64_t limit = PictureMemoryLimit();
  const uint64_t need = static_cast<uint64_t>(std::max<int64_t>(AWidth, 0)) *
                        static_cast<uint64_t>(std::max<int64_t>(AHeight, 0)) * DecodedPixelBytes;
  if (need <= limit) return;
  throw ETooLarge(QStringLiteral("The %1 is too large: %2 x %3 pixels need %4 MB, more than the limit of %5 MB "
                                 "(LUMARET_PICTURE_LIMIT_MB)")
                      .arg(Subject(AFileName))
                      .arg(AWidth)
                      .arg(AHeight)
                      .arg((need + BytesPerMB - 1) / BytesPerMB)
                      .arg(limit / BytesPerMB)
                      .toStdString());
}

// A picture file is held whole while it is read: one beyond the limit is refused unread.
void CheckFileSize(const QString& AFileName, qint64 ASize) {
  if (ASize <= 0 || static_cast<uint64_t>(ASize) <= PictureMemoryLimit()) return;
  throw EPlatformError(QStringLiteral("The %1 is too large: %2 MB, more than the limit of %3 MB "
                                      "(LUMARET_PICTURE_LIMIT_MB)")
                           .arg(Subject(AFileName))
                           .arg((static_cast<uint64_t>(ASize) + BytesPerMB - 1) / BytesPerMB)
                           .arg(PictureMemoryLimit() / BytesPerMB)
                           .toStdString());
}

// ---- Reading ---------------------------------------------------------------------------

// Qt's reader for the row's format, with the row's quirk and completeness check around it
// and its embedded profile converted to sRGB; its libraries' lines are collected, their last
// error the reason of a failure.
TBitmap ReadWithQt(const QByteArray& ABytes, const TPictureType& AType, const QString& AFileName) {
  const auto* data = reinterpret_cast<const uint8_t*>(ABytes.constData());
  const auto size = static_cast<size_t>(ABytes.size());
  if (AType.Quirk.Refuse)
    if (const char* why = AType.Quirk.Refuse(data, size)) ThrowCannotRead(AFileName, QString::fromUtf8(why));
  const TLibraryMessages messages;
  QBuffer buffer;
  buffer.setData(ABytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, AType.QtFormat);
  reader.setAutoDetectImageFormat(false);  // the extension chooses the reader
  // Photos are read upright: the orientation that EXIF or TIFF records is applied to the
  // pixels, so nothing is left to rotate them again once they are written.
  reader.setAutoTransform(true);
  // Several images in one file: the quirk's choice, else the first (the first page).
  const int chosen = AType.Quirk.Choose ? AType.Quirk.Choose(reader) : 0;
  const QSize header = reader.size();
  if (header.isValid()) CheckSize(AFileName, header.width(), header.height());
  if (AType.Complete && !AType.Complete(data, size))
    ThrowCannotRead(AFileName, QStringLiteral("the file is damaged or truncated"));

  QImage image;
  if (!reader.read(&image) || image.isNull()) {
    // The reader's own message says no more than that it failed ("Unable to read image data");
    // its library's line says why.
    ThrowCannotRead(AFileName, messages.Reason(QStringLiteral("the file is damaged or truncated")));
  }
  CheckSize(AFileName, image.width(), image.height());
  if (AType.Quirk.Repair) AType.Quirk.Repair(image, data, size, chosen);
  TBitmap bitmap = FromQImage(image);
  if (AType.Profile && image.colorSpace().isValid() && AType.Profile(data, size)) {
    const QByteArray icc = image.colorSpace().iccProfile();
    ConvertToSRgb(bitmap, {reinterpret_cast<const uint8_t*>(icc.constData()), static_cast<size_t>(icc.size())});
  }
  return bitmap;
}

// The row's direct reader, else Qt's. AExtension (lower case) names the type in messages.
TBitmap ReadBytes(const QByteArray& ABytes, const TPictureType& AType, const QString& AExtension,
                  const QString& AFileName) {
  EnsureLimit();
  if (ABytes.isEmpty()) ThrowCannotRead(AFileName, QStringLiteral("the file is empty"));
  if (!CanRead(AType))
    ThrowCannotRead(AFileName,
                    QStringLiteral("no %1 for .%2 pictures is installed")
                        .arg(AType.QtFormat ? QStringLiteral("reader") : QStringLiteral("decoder"), AExtension));
  if (AType.Read) {
    const TSizeCheck check = [&AFileName](int64_t AWidth, int64_t AHeight) { CheckSize(AFileName, AWidth, AHeight); };
    try {
      std::optional<TBitmap> direct =
          AType.Read(reinterpret_cast<const uint8_t*>(ABytes.constData()), static_cast<size_t>(ABytes.size()), check);
      if (direct) return std::move(*direct);
    } catch (const ETooLarge&) {
      throw;
    } catch (const EPlatformError& e) {
      ThrowCannotRead(AFileName, QString::fromStdString(e.what()));
    }
  }
  if (!AType.QtFormat) ThrowCannotRead(AFileName, QStringLiteral("the file is damaged or truncated"));
  return ReadWithQt(ABytes, AType, AFileName);
}

// A file of plain rows read a band at a time, so that the file is never held beside its
// picture; nullopt for a file that the row's layout does not take or whose rows it does not
// hold whole (read whole, as any other, from its start).
std::optional<TBitmap> ReadRowsFromFile(QFile& AFile, const TPictureType& AType, const QString& AFileName) {
  constexpr qint64 HeadBytes = 4096;  // every header of the forms taken
  const QByteArray head = AFile.peek(HeadBytes);
  const std::optional<detail::TRawRows> rows =
      AType.Rows(reinterpret_cast<const uint8_t*>(head.constData()), static_cast<size_t>(head.size()));
  if (!rows || rows->End() > static_cast<uint64_t>(AFile.size())) return std::nullopt;
  CheckSize(AFileName, rows->Width, rows->Height);
  TBitmap bitmap(rows->Width, rows->Height, pf24bit);
  if (!AFile.seek(static_cast<qint64>(rows->Offset))) ThrowCannotRead(AFileName, AFile.errorString());
  // Bands of about 4 MB.
  const int bandRows =
      static_cast<int>(std::clamp<size_t>((size_t{4} << 20) / rows->Stride, 1, static_cast<size_t>(rows->Height)));
  std::vector<uint8_t> band(rows->Stride * static_cast<size_t>(bandRows));
  for (int first = 0; first < rows->Height; first += bandRows) {
    const int count = std::min(bandRows, rows->Height - first);
    const qint64 bytes = static_cast<qint64>(rows->Stride) * count;
    if (AFile.read(reinterpret_cast<char*>(band.data()), bytes) != bytes)
      ThrowCannotRead(AFileName, AFile.error() != QFileDevice::NoError
                                     ? AFile.errorString()
                                     : QStringLiteral("the file is damaged or truncated"));
    detail::CopyRawRows(*rows, band.data(), first, count, bitmap);
  }
  return bitmap;
}

// ---- Writing ---------------------------------------------------------------------------

std::string CannotWrite(const QString& AFileName, const QString& AReason) {
  return QStringLiteral("Cannot write picture file \"%1\": %2").arg(AFileName, AReason.simplified()).toStdString();
}

[[noreturn]] void ThrowCannotWrite(const QString& AFileName, const QString& AReason) {
  throw EPlatformError(CannotWrite(AFileName, AReason));
}

// The saver's rules: the picture encoded by AFileName's extension into the device that AOpen
// opens once the picture may be written (a refused picture makes no file); AReason gives the
// cause of a failed write. Returns what the written file lacks of ASource's metadata.
template <typename TOpen, typename TReason>
std::vector<std::string> WritePicture(const TBitmap& ABitmap, const QString& AFileName, const TSaveOptions& AOptions,
                                      const TPictureMetadata* ASource, const TOpen& AOpen, const TReason& AReason) {
  const QString extension = QFileInfo(AFileName).suffix();
  const QString ext = extension.toLower();
  const TPictureType* type = FindPictureType(ext);
  if (!type || !type->Write) ThrowUnknownExtension(extension);

  if (ABitmap.Empty()) ThrowCannotWrite(AFileName, QStringLiteral("the picture is empty"));
  if (!CanWrite(*type))
    ThrowCannotWrite(AFileName, QStringLiteral("no %1 for .%2 pictures is installed")
                                    .arg(type->QtFormat ? QStringLiteral("writer") : QStringLiteral("encoder"), ext));
  if (AOptions.Lossless && type->Lossy && !type->LosslessForm)
    ThrowCannotWrite(AFileName, QStringLiteral(".%1 pictures have no lossless form").arg(ext));
  // The lossless form when asked for, or when the type is lossless unless a quality is given.
  TWriteRequest request;
  if (type->Lossy && !AOptions.Lossless) request.Quality = AOptions.Quality.value_or(type->Quality);
  // A writer whose top quality is its lossless form is asked for that form.
  if (type->LosslessAtTopQuality && request.Quality >= MaxSaveQuality) request.Quality = -1;
  request.PngCompression = AOptions.PngCompression.value_or(DefaultPngCompression);
  // An encoder that would take more memory than a save may is not started.
  const bool losslessForm = request.Quality < 0;
  const uint64_t perPixel =
      static_cast<uint64_t>(losslessForm ? type->LosslessEncoderBytesPerPixel : type->EncoderBytesPerPixel);
  const uint64_t pixels = static_cast<uint64_t>(ABitmap.Width()) * static_cast<uint64_t>(ABitmap.Height());
  const uint64_t need = perPixel * pixels;
  // The lossy form is offered where it would fit.
  const bool lossyFits = losslessForm && type->Lossy &&
                         static_cast<uint64_t>(type->EncoderBytesPerPixel) * pixels <= SaveMemoryBound(ABitmap);
  if (need > SaveMemoryBound(ABitmap))
    ThrowCannotWrite(
        AFileName,
        QStringLiteral("saving %1 x %2 pixels as %3.%4 needs about %5 MB of memory for the encoder, more than the "
                       "%6 MB a save of this picture may take (three times its %7 MB and %8 MB more, "
                       "LUMARET_SAVE_HEADROOM_MB); choose %9another type")
            .arg(ABitmap.Width())
            .arg(ABitmap.Height())
            .arg(losslessForm && type->Lossy ? QStringLiteral("lossless ") : QString(), ext)
            .arg((need + BytesPerMB - 1) / BytesPerMB)
            .arg(SaveMemoryBound(ABitmap) / BytesPerMB)
            .arg(static_cast<uint64_t>(ABitmap.BytesPerRow()) * static_cast<uint64_t>(ABitmap.Height()) / BytesPerMB)
            .arg(SaveMemoryHeadroom() / BytesPerMB)
            .arg(lossyFits ? QStringLiteral("a quality below 100, or ") : QString()));

  std::vector<std::string> warnings;
  TPictureMetadata metadata;
  if (ASource && type->Metadata != TMetadataPlace::None)
    metadata = MetadataForSave(*ASource, ABitmap.Width(), ABitmap.Height(), AOptions.Metadata, warnings);
  if (!metadata.Empty() && type->Metadata == TMetadataPlace::Writer) request.Metadata = &metadata;
  // Metadata that exiv2 places into the complete file: the file is made in memory first.
  const bool embedAfter = !metadata.Empty() && type->Metadata == TMetadataPlace::AfterWrite;

  QIODevice& device = AOpen();
  try {
    if (embedAfter) {
      QBuffer buffer;
      buffer.open(QIODevice::WriteOnly);
      type->Write(ABitmap, buffer, *type, request);
      const QByteArray& written = buffer.data();
      std::vector<uint8_t> bytes(written.begin(), written.end());
      buffer.close();
      EmbedMetadata(bytes, metadata, warnings);
      WriteAllToDevice(device, bytes.data(), bytes.size());
    } else {
      type->Write(ABitmap, device, *type, request);
    }
    CheckCancelled();  // the last point where watched work stops: a commit replaces the file
  } catch (const EPlatformError& e) {
    ThrowCannotWrite(AFileName, AReason(e));
  }
  return warnings;
}

}  // namespace

std::vector<TPictureFileType> PictureFileTypes() {
  std::vector<TPictureFileType> result;
  for (const TPictureType& t : PictureTypeRows())
    result.push_back({t.Caption,
                      {t.Extensions.begin(), t.Extensions.end()},
                      t.Mime,
                      CanRead(t),
                      CanWrite(t),
                      t.Lossy,
                      t.Lossy && t.LosslessForm,
                      t.Lossy && t.Quality >= 0 ? std::optional<int32_t>(t.Quality) : std::nullopt});
  return result;
}

std::vector<std::string> ReadablePictureExtensions() {
  std::vector<std::string> result;
  for (const TPictureType& t : PictureTypeRows())
    if (CanRead(t)) result.insert(result.end(), t.Extensions.begin(), t.Extensions.end());
  return result;
}

std::vector<std::string> WritablePictureExtensions() {
  std::vector<std::string> result;
  for (const TPictureType& t : PictureTypeRows())
    if (CanWrite(t)) result.insert(result.end(), t.Extensions.begin(), t.Extensions.end());
  return result;
}

QString OpenPictureDialogFilter() {
  QStringList all;
  std::vector<std::pair<const char*, QStringList>> entries;  // caption, patterns
  for (const TPictureType& t : PictureTypeRows()) {
    if (!CanRead(t)) continue;
    QStringList patterns;
    for (const char* ext : t.Extensions) patterns << QStringLiteral("*.%1").arg(QLatin1String(ext));
    all << patterns;
    if (!entries.empty() && QLatin1String(entries.back().first) == QLatin1String(t.Caption))
      entries.back().second << patterns;
    else
      entries.emplace_back(t.Caption, patterns);
  }
  QStringList filters;
  for (const auto& [caption, patterns] : entries)
    filters << QStringLiteral("%1 (%2)").arg(QLatin1String(caption), patterns.join(' '));
  return QStringLiteral("All pictures (%1);;%2;;All files (*)").arg(all.join(' '), filters.join(QStringLiteral(";;")));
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

TBitmap LoadPicture(const QString& AFileName, TPictureMetadata* AMetadata, std::vector<std::string>* AWarnings) {
  const TPictureType* const type = FindPictureType(QFileInfo(AFileName).suffix());
  if (!type) ThrowUnknownExtension(QFileInfo(AFileName).suffix());
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly)) {
    const std::string name = QFile::encodeName(AFileName).toStdString();
    throw EFileError(
        QStringLiteral("Cannot open picture file \"%1\": %2").arg(AFileName, file.errorString()).toStdString(), name,
        ReadOpenError(name));
  }
  // The whole file is held while it is read, so a file beyond the limit is refused before.
  CheckFileSize(AFileName, file.size());
  // Plain rows of a type that holds no metadata are read in bands, without the whole file.
  if (type->Rows && type->Metadata == TMetadataPlace::None && CanRead(*type))
    if (std::optional<TBitmap> bitmap = ReadRowsFromFile(file, *type, AFileName)) {
      if (AMetadata) *AMetadata = TPictureMetadata();
      return std::move(*bitmap);
    }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) ThrowCannotRead(AFileName, file.errorString());
  return LoadPictureData(bytes, AFileName, AMetadata, AWarnings);
}

TBitmap LoadPictureData(const QByteArray& ABytes, const QString& AFileName, TPictureMetadata* AMetadata,
                        std::vector<std::string>* AWarnings) {
  const QString extension = QFileInfo(AFileName).suffix();
  const TPictureType* type = FindPictureType(extension);
  if (!type) ThrowUnknownExtension(extension);
  CheckFileSize(AFileName, ABytes.size());
  TBitmap bitmap = ReadBytes(ABytes, *type, extension.toLower(), AFileName);
  if (AMetadata) {
    std::vector<std::string> warnings;
    *AMetadata = ReadMetadata(reinterpret_cast<const uint8_t*>(ABytes.constData()), static_cast<size_t>(ABytes.size()),
                              extension.toLower().toStdString(), warnings);
    if (AWarnings) AWarnings->insert(AWarnings->end(), warnings.begin(), warnings.end());
  }
  return bitmap;
}

TPictureMetadata ReadPictureMetadata(const QString& AFileName, std::vector<std::string>& AWarnings) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly))
    throw EPlatformError(
        QStringLiteral("Cannot open picture file \"%1\": %2").arg(AFileName, file.errorString()).toStdString());
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) ThrowCannotRead(AFileName, file.errorString());
  return ReadMetadata(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()),
                      QFileInfo(AFileName).suffix().toLower().toStdString(), AWarnings);
}

TBitmap LoadPictureFromBytes(const QByteArray& ABytes, const QString& AExtension) {
  const QString extension = AExtension.startsWith('.') ? AExtension.mid(1) : AExtension;
  const TPictureType* type = FindPictureType(extension);
  if (!type) ThrowUnknownExtension(extension);
  return ReadBytes(ABytes, *type, extension.toLower(), QString());
}

TBitmap PictureFromImage(const QImage& AImage) {
  EnsureLimit();
  if (AImage.isNull()) ThrowCannotRead(QString(), QStringLiteral("there is no picture"));
  CheckSize(QString(), AImage.width(), AImage.height());
  return FromQImage(AImage);
}

void SavePicture(const TBitmap& ABitmap, const QString& AFileName, const TSaveOptions& AOptions,
                 const TPictureMetadata* ASource, std::vector<std::string>* AWarnings) {
  // The target is replaced only by a complete file; the file's own failure (the disk is full,
  // the file size limit reached) is the cause of whatever the writer makes of it. A file not
  // committed (an error, or watched work stopped with ECancelled) leaves the target as it was.
  TSaveFile file(AFileName);
  const auto open = [&]() -> QIODevice& {
    // The file could not be made: with what the file system has in the way, where that is found.
    if (!file.open(QIODevice::WriteOnly)) {
      const std::string name = QFile::encodeName(AFileName).toStdString();
      throw EFileError(CannotWrite(AFileName, file.errorString()), name, ReplaceOpenError(name));
    }
    return file;
  };
  const auto reason = [&file](const EPlatformError& AError) {
    return file.WriteFailed() ? file.errorString() : QString::fromStdString(AError.what());
  };
  std::vector<std::string> warnings = WritePicture(ABitmap, AFileName, AOptions, ASource, open, reason);
  if (!file.Commit()) ThrowCannotWrite(AFileName, file.errorString());
  if (AWarnings) AWarnings->insert(AWarnings->end(), warnings.begin(), warnings.end());
}

QByteArray SavePictureData(const TBitmap& ABitmap, const QString& AFileName, const TSaveOptions& AOptions,
                           const TPictureMetadata* ASource, std::vector<std::string>* AWarnings) {
  QBuffer buffer;
  const auto open = [&buffer]() -> QIODevice& {
    buffer.open(QIODevice::WriteOnly);
    return buffer;
  };
  const auto reason = [](const EPlatformError& AError) { return QString::fromStdString(AError.what()); };
  std::vector<std::string> warnings = WritePicture(ABitmap, AFileName, AOptions, ASource, open, reason);
  if (AWarnings) AWarnings->insert(AWarnings->end(), warnings.begin(), warnings.end());
  return buffer.data();
}

}  // namespace lumaret
