#pragma once
// Picture bytes made and read by Qt's own image writers and readers, the reference the
// program's codecs are compared with.
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QString>
#include <functional>

#include <lumaret/platform/Bitmap.h>

namespace lumaret::test {

// AImage encoded as AFormat ("png", "jpeg", ...) at AQuality (-1: the writer's default);
// ASetUp may set more of the writer. A failed write is a test failure.
QByteArray EncodeWithQt(const QImage& AImage, const char* AFormat, int AQuality = -1,
                        const std::function<void(QImageWriter&)>& ASetUp = {});
// ABytes decoded by Qt's reader for AFormat into a 24-bit bitmap. A failed read is a test
// failure.
TBitmap DecodeWithQt(const QByteArray& ABytes, const char* AFormat);

// A file holding exactly ABytes (a test failure otherwise), and a file's bytes (empty when
// it cannot be read).
void WriteFileBytes(const QString& APath, const QByteArray& ABytes);
QByteArray ReadFileBytes(const QString& APath);

}  // namespace lumaret::test
