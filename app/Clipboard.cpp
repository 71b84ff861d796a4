#include "app/Clipboard.h"

#include <QImage>
#include <QMimeDatabase>
#include <QStringList>
#include <algorithm>
#include <string>
#include <vector>

#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/platform/Errors.h>

namespace lumaret {
namespace {

// The extension by which the picture reader decodes clipboard data of AFormat ("image/png"),
// empty when it reads no such data.
QString ReadableSuffixOf(const QString& AFormat) {
  if (!AFormat.startsWith(QLatin1String("image/"))) return QString();
  const std::vector<std::string> readable = ReadablePictureExtensions();
  for (const QString& suffix : QMimeDatabase().mimeTypeForName(AFormat).suffixes())
    if (std::find(readable.begin(), readable.end(), suffix.toStdString()) != readable.end()) return suffix;
  return QString();
}

}  // namespace

bool MimeDataHasPicture(const QMimeData* AData) {
  if (!AData) return false;
  if (AData->hasImage()) return true;
  const QStringList formats = AData->formats();
  return std::any_of(formats.begin(), formats.end(), [](const QString& f) { return !ReadableSuffixOf(f).isEmpty(); });
}

TBitmap PictureFromMimeData(const QMimeData* AData) {
  if (!AData) throw EPlatformError("The clipboard holds no picture");
  // Encoded data first, PNG before the others: the reader checks its size before decoding.
  QStringList formats = AData->formats();
  std::stable_partition(formats.begin(), formats.end(), [](const QString& f) { return f == "image/png"; });
  for (const QString& format : formats) {
    const QString suffix = ReadableSuffixOf(format);
    if (suffix.isEmpty()) continue;
    const QByteArray bytes = AData->data(format);
    if (!bytes.isEmpty()) return LoadPictureFromBytes(bytes, suffix);
  }
  if (AData->hasImage()) return PictureFromImage(qvariant_cast<QImage>(AData->imageData()));
  throw EPlatformError(AData->hasText() ? "The clipboard holds text, not a picture" : "The clipboard holds no picture");
}

}  // namespace lumaret
