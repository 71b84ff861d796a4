#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <lumaret/pictureio/PpmCodec.h>
#include <lumaret/platform/qt/BitmapQt.h>

#include "tests/support/BitmapFixtures.h"
#include "tests/support/QtPictures.h"

namespace lumaret {
namespace {

std::optional<TBitmap> ReadDirect(const QByteArray& APpm) {
  return ReadPpmDirect(reinterpret_cast<const uint8_t*>(APpm.constData()), size_t(APpm.size()),
                       [](int64_t, int64_t) {});
}

// 5 x 3 pixels of distinct bytes after AHeader.
QByteArray Ppm(const QByteArray& AHeader, int ABytes = 45) {
  QByteArray ppm = AHeader;
  for (int i = 0; i < ABytes; ++i) ppm += char(i * 37 + 11);
  return ppm;
}

TEST(PpmReaderTest, PlainHeadersGiveTheImageReadersPixels) {
  for (const char* header : {"P6\n5 3\n255\n", "P6 5 3 255 ", "P6\n5\t3\r255\n", "P6\n  5   3\n\n255\n"}) {
    SCOPED_TRACE(header);
    const QByteArray ppm = Ppm(header);
    QImage image;
    ASSERT_TRUE(image.loadFromData(ppm, "ppm"));
    const std::optional<TBitmap> direct = ReadDirect(ppm);
    ASSERT_TRUE(direct.has_value());
    EXPECT_TRUE(test::SamePixels(*direct, FromQImage(image)));
  }
}

TEST(PpmReaderTest, LeavesOtherFilesToTheImageReader) {
  for (const QByteArray& ppm :
       {Ppm("P6\n# comment\n5 3\n255\n"), Ppm("P6\n5 3\n65535\n", 90), Ppm("P6\n5 3\n100\n"), Ppm("P6\n5 3\n255\n", 44),
        Ppm("P3\n5 3\n255\n"), Ppm("P6\n0 3\n255\n"), Ppm("P6\n5 3\n255"), Ppm("P6\n40000 1\n255\n", 120000)}) {
    SCOPED_TRACE(ppm.left(20).toStdString());
    EXPECT_FALSE(ReadDirect(ppm).has_value());
  }
}

// The image writer's bytes, from 24- and 32-bit bitmaps, also of more rows than one band holds.
TEST(PpmWriterTest, WritesTheImageWritersBytes) {
  for (const TBitmap& picture : {test::MakeSynthetic(5, 3, 1), test::MakeSynthetic(1400, 900, 2)}) {
    for (TPixelFormat format : {pf24bit, pf32bit}) {
      TBitmap source = picture;
      source.SetPixelFormat(format);
      SCOPED_TRACE(testing::Message() << source.Width() << " x " << source.Height() << ", " << BytesPerPixel(format));
      QBuffer written;
      written.open(QIODevice::WriteOnly);
      WritePpm(source, written);
      EXPECT_EQ(written.data(), test::EncodeWithQt(ToQImage(picture), "ppm"));
    }
  }
}

}  // namespace
}  // namespace lumaret
