/*
 * Round-trips pictures through Qt's codecs by way of in-memory buffers, and moves whole files to
 * and from disk. Encoding and decoding use gtest's non-fatal EXPECT, since a function that returns
 * a value cannot use ASSERT.
 */
#include "tests/support/QtPictures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <lumaret/platform/qt/BitmapQt.h>

namespace lumaret::test {

QByteArray EncodeWithQt(const QImage& AImage, const char* AFormat, int AQuality,
                        const std::function<void(QImageWriter&)>& ASetUp) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, AFormat);
  writer.setQuality(AQuality);
  // Runs after the quality is set and before anything is written, so the callback can still
  // override AQuality.
  if (ASetUp) ASetUp(writer);
  EXPECT_TRUE(writer.write(AImage)) << AFormat << ": " << writer.errorString().toStdString();
  return bytes;
}

TBitmap DecodeWithQt(const QByteArray& ABytes, const char* AFormat) {
  QBuffer buffer;
  buffer.setData(ABytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, AFormat);
  QImage image;
  EXPECT_TRUE(reader.read(&image)) << AFormat << ": " << reader.errorString().toStdString();
  return FromQImage(image);
}

void WriteFileBytes(const QString& APath, const QByteArray& ABytes) {
  QFile f(APath);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << APath.toStdString();
  // A short write fails too. ASSERT leaves only this function; the calling test runs on unless it
  // checks.
  ASSERT_EQ(f.write(ABytes), ABytes.size()) << APath.toStdString();
}

QByteArray ReadFileBytes(const QString& APath) {
  QFile f(APath);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace lumaret::test
