#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <optional>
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

QByteArray WrittenBmp(const TBitmap& ABitmap) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  WriteBmp(ABitmap, buffer, 3780, 3780);
  return bytes;
}

void SetLe32(QByteArray& ABytes, int AAt, uint32_t AValue) {
  for (int i = 0; i < 4; ++i) ABytes[AAt + i] = char(AValue >> (8 * i));
}

std::optional<TBitmap> ReadDirect(const QByteArray& ABmp) {
  return ReadBmpDirect(reinterpret_cast<const uint8_t*>(ABmp.constData()), size_t(ABmp.size()),
                       [](int64_t, int64_t) {});
}

// Forms of 24-bit files that the direct reader takes: its pixels are the image reader's.
TEST(BmpReaderTest, UncompressedTwentyFourBitsGiveTheImageReadersPixels) {
  for (const auto& [width, height] : {std::pair{1, 1}, {2, 3}, {3, 5}, {4, 2}, {101, 37}, {1, 300}}) {
    const TBitmap picture = test::MakeSynthetic(width, height, uint32_t(3 * width + height));
    const QByteArray plain = WrittenBmp(picture);
    const size_t rowBytes = (size_t(width) * 3 + 3) & ~size_t{3};
    // Rows top down: a negative height and the rows in the other order.
    QByteArray topDown = plain.left(54);
    SetLe32(topDown, 22, uint32_t(-height));
    for (int r = height - 1; r >= 0; --r) topDown += plain.mid(qsizetype(54 + r * rowBytes), qsizetype(rowBytes));
    // A V5 information header (sRGB, no profile), and a gap between the headers and the pixels.
    QByteArray v5 = plain.left(54) + QByteArray(84, '\0') + plain.mid(54);
    SetLe32(v5, 10, 138), SetLe32(v5, 14, 124), SetLe32(v5, 70, 0x73524742);  // 'sRGB'
    QByteArray gap = plain.left(54) + QByteArray(10, 'x') + plain.mid(54);
    SetLe32(gap, 10, 64);
    for (const auto& [name, bmp] : {std::pair{"bottom up", plain}, {"top down", topDown}, {"V5", v5}, {"gap", gap}}) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", " + name);
      QImage image;
      ASSERT_TRUE(image.loadFromData(bmp, "bmp"));
      const std::optional<TBitmap> direct = ReadDirect(bmp);
      ASSERT_TRUE(direct.has_value());
      EXPECT_EQ(direct->PixelFormat(), pf24bit);
      EXPECT_TRUE(test::SamePixels(*direct, FromQImage(image)));
      EXPECT_TRUE(test::SamePixels(*direct, picture));
    }
  }
}

TEST(BmpReaderTest, LeavesOtherFilesToTheImageReader) {
  const QByteArray plain = WrittenBmp(test::MakeSynthetic(5, 3, 1));
  const auto changed = [&](int AAt, uint32_t AValue) {
    QByteArray bmp = plain;
    SetLe32(bmp, AAt, AValue);
    return bmp;
  };
  const auto bits = [&](uint16_t ABits) {  // planes 1, ABits bits a pixel
    return changed(26, 1u | uint32_t{ABits} << 16);
  };
  for (const auto& [name, bmp] : {std::pair{"32 bits", bits(32)},
                                  {"8 bits", bits(8)},
                                  {"planes 2", changed(26, 2u | 24u << 16)},
                                  {"run-length", changed(30, 1)},
                                  {"bit fields", changed(30, 3)},
                                  {"core header", changed(14, 12)},
                                  {"pixels inside the headers", changed(10, 50)},
                                  {"pixels past the end", changed(10, 1000)},
                                  {"width 0", changed(18, 0)},
                                  {"height 0", changed(22, 0)},
                                  {"too wide", changed(18, 40000)},
                                  {"truncated", plain.left(plain.size() - 1)},
                                  {"no signature", "XY" + plain.mid(2)}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ReadDirect(bmp).has_value());
  }
}

}  // namespace
}  // namespace lumaret
