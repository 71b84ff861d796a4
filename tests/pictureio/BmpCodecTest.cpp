#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <optional>
#include <string>

#include <lumaret/pictureio/BmpCodec.h>
#include <lumaret/pictureio/PictureIO.h>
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

// AGrey (grey pixels) as a BMP file of 24-bit rows or of 8-bit ones with a grey palette, top
// down or bottom up, after a 40-byte information header or the 12-byte core one.
QByteArray GreyBmp(const TBitmap& AGrey, int ABits, bool ATopDown, bool ACore) {
  const int width = AGrey.Width(), height = AGrey.Height(), pixelBytes = ABits / 8;
  const int stride = (width * pixelBytes + 3) & ~3;
  const int pixelsAt = 14 + (ACore ? 12 : 40) + (ABits == 8 ? 256 * 4 : 0);
  QByteArray bytes("BM");
  const auto put = [&bytes](uint32_t AValue, int ASize) {
    for (int i = 0; i < ASize; ++i) bytes += char(AValue >> (8 * i));
  };
  put(uint32_t(pixelsAt + stride * height), 4), put(0, 4), put(uint32_t(pixelsAt), 4);
  if (ACore) {
    put(12, 4), put(uint32_t(width), 2), put(uint32_t(height), 2), put(1, 2), put(uint32_t(ABits), 2);
  } else {
    put(40, 4), put(uint32_t(width), 4), put(uint32_t(ATopDown ? -height : height), 4), put(1, 2);
    put(uint32_t(ABits), 2), bytes += QByteArray(24, '\0');  // BI_RGB; no sizes, densities or colour counts
  }
  for (uint32_t i = 0; ABits == 8 && i < 256; ++i) put(i * 0x010101u, 4);
  for (int r = 0; r < height; ++r) {
    const uint8_t* row = AGrey.ScanLine(ATopDown ? r : height - 1 - r);
    for (int x = 0; x < width; ++x) bytes += QByteArray(pixelBytes, char(row[3 * x]));
    bytes += QByteArray(stride - width * pixelBytes, '\0');
  }
  return bytes;
}

// Uncompressed files that the direct reader leaves to the image reader are checked against the
// rows their headers promise: read whole, refused when cut (the image reader would give the
// missing rows black). A cut top-down 24-bit file passes from the one to the other.
TEST(BmpReaderTest, FilesLeftToTheImageReaderAreReadWholeOrRefusedWhenCut) {
  TBitmap grey = test::MakeSynthetic(5, 3, 2);
  for (int y = 0; y < grey.Height(); ++y)
    for (uint8_t *p = grey.ScanLine(y), *end = p + 3 * grey.Width(); p < end; p += 3) p[1] = p[2] = p[0];
  struct TForm {
    const char* Name;
    int Bits;
    bool TopDown, Core;
  };
  for (const TForm& form : {TForm{"24 bits, top down", 24, true, false}, TForm{"8 bits, top down", 8, true, false},
                            TForm{"core header", 24, false, true}}) {
    SCOPED_TRACE(form.Name);
    const QByteArray bmp = GreyBmp(grey, form.Bits, form.TopDown, form.Core);
    EXPECT_TRUE(test::SamePixels(LoadPictureFromBytes(bmp, "bmp"), grey));
    EXPECT_EQ(test::PlatformErrorOf([&] { LoadPictureFromBytes(bmp.chopped(1), "bmp"); }),
              "Cannot read picture data: the file is damaged or truncated");
  }
}

}  // namespace
}  // namespace lumaret
