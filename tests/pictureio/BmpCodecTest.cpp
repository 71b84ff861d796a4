#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <string>

#include <lumaret/pictureio/BmpCodec.h>
#include <lumaret/platform/qt/BitmapQt.h>

#include "tests/support/BitmapFixtures.h"

namespace lumaret {
namespace {

// Qt's writer was the program's before: the files stay byte for byte the same, at widths
// whose rows need 0 to 3 bytes of padding, from 24 and 32-bit bitmaps.
TEST(BmpWriterTest, WritesQtsBytes) {
  for (const auto& [width, height] : {std::pair{1, 1}, {2, 3}, {3, 5}, {4, 2}, {101, 37}, {1000, 1}, {1, 700}}) {
    for (const TPixelFormat format : {pf24bit, pf32bit}) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + (format == pf32bit ? ", 32 bits" : ""));
      TBitmap bitmap = test::MakeSynthetic(width, height, uint32_t(width + 7 * height));
      QImage image = ToQImage(bitmap);
      image.setDotsPerMeterX(3780), image.setDotsPerMeterY(2835);
      QByteArray qt, ours;
      QBuffer qtBuffer(&qt), oursBuffer(&ours);
      qtBuffer.open(QIODevice::WriteOnly), oursBuffer.open(QIODevice::WriteOnly);
      ASSERT_TRUE(QImageWriter(&qtBuffer, "bmp").write(image));
      bitmap.SetPixelFormat(format);
      WriteBmp(bitmap, oursBuffer, 3780, 2835);
      EXPECT_EQ(ours, qt);
    }
  }
}

}  // namespace
}  // namespace lumaret
