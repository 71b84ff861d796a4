#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/pictureio/PngCodec.h>
#include <lumaret/platform/Parallel.h>
#include <lumaret/platform/qt/BitmapQt.h>

#include "tests/support/BitmapFixtures.h"
#include "tests/support/QtPictures.h"

namespace lumaret {
namespace {

uint32_t Be32(const QByteArray& ABytes, qsizetype AAt) {
  const auto* p = reinterpret_cast<const uint8_t*>(ABytes.constData()) + AAt;
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct TChunk {
  std::string Type;
  QByteArray Data;
};

// The chunks of a PNG, each CRC checked with zlib's crc32.
std::vector<TChunk> Chunks(const QByteArray& APng) {
  std::vector<TChunk> chunks;
  EXPECT_EQ(APng.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
  for (qsizetype at = 8; at + 12 <= APng.size();) {
    const uint32_t length = Be32(APng, at);
    const QByteArray typeAndData = APng.mid(at + 4, 4 + length);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typeAndData.constData()), uInt(typeAndData.size()));
    EXPECT_EQ(crc, Be32(APng, at + 8 + length)) << typeAndData.left(4).toStdString();
    chunks.push_back({typeAndData.left(4).toStdString(), typeAndData.mid(4)});
    at += 12 + length;
  }
  return chunks;
}

QByteArray WritePngBytes(const TBitmap& ABitmap) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  WritePng(ABitmap, buffer, 3937, 3937);
  return bytes;
}

// The writer's stream is one zlib stream over all IDAT chunks: zlib inflates it to exactly
// the filtered rows (a band marked last too early would end it short) and checks its Adler-32.
// Returns the filtered rows.
std::vector<Bytef> ExpectOneZlibStream(const QByteArray& APng, int AWidth, int AHeight) {
  QByteArray stream;
  for (const TChunk& c : Chunks(APng))
    if (c.Type == "IDAT") stream += c.Data;
  std::vector<Bytef> raw(size_t(AHeight) * (size_t(AWidth) * 3 + 1) + 1);
  z_stream strm{};
  EXPECT_EQ(inflateInit(&strm), Z_OK);
  strm.next_in = reinterpret_cast<Bytef*>(stream.data());
  strm.avail_in = uInt(stream.size());
  strm.next_out = raw.data();
  strm.avail_out = uInt(raw.size());
  EXPECT_EQ(inflate(&strm, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(strm.total_out, raw.size() - 1);
  EXPECT_EQ(strm.avail_in, 0u);
  inflateEnd(&strm);
  raw.pop_back();
  return raw;
}

TEST(PngWriterTest, DecodesToTheBitmapAtAwkwardSizes) {
  struct TCase {
    int Width, Height, Threads;
  };
  // 2 MB bands and two bands a thread in a wave: the tall pictures cross bands and waves, the
  // wide one has a few rows a band.
  const TCase cases[] = {{1, 1, 0},    {2, 1, 0},      {1, 2, 0},      {3, 3, 0},      {7, 5, 0},      {101, 37, 0},
                         {1, 3000, 0}, {5, 500000, 1}, {5, 500000, 3}, {250001, 9, 0}, {1023, 683, 2}, {1024, 2100, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
    SetThreadCount(c.Threads);
    const TBitmap bitmap = test::MakeSynthetic(c.Width, c.Height, uint32_t(c.Width * 31 + c.Height));
    const QByteArray png = WritePngBytes(bitmap);
    SetThreadCount(0);
    EXPECT_TRUE(test::SamePixels(test::DecodeWithQt(png, "png"), bitmap));
    ExpectOneZlibStream(png, c.Width, c.Height);
    const std::vector<TChunk> chunks = Chunks(png);
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks.front().Type, "IHDR");
    EXPECT_EQ(chunks[1].Type, "pHYs");
    EXPECT_EQ(chunks.back().Type, "IEND");
  }
}

// Gradients under noise, seeded: AShared draws one value a pixel for all three channels (blocks
// and gradients as a synthetic test picture), otherwise one a channel (as a sensor's grain).
TBitmap NoisyGradient(int AWidth, int AHeight, bool AShared) {
  TBitmap bitmap(AWidth, AHeight);
  uint32_t state = 12345;
  const auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>(state >> 28) - 8;
  };
  for (int y = 0; y < AHeight; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < AWidth; ++x, row += 3) {
      const int gx = x * 255 / (AWidth - 1), gy = y * 255 / (AHeight - 1);
      const bool block = (x / 64 + y / 48) % 3 == 0;
      const int n = noise();
      const int base[3] = {block ? 180 : gx, (gx + gy) / 2, block ? 60 : gy};
      for (int k = 0; k < 3; ++k)
        row[k] = static_cast<uint8_t>(std::clamp(base[k] + (AShared ? (k == 2 ? -n : n) : noise() / 2), 0, 255));
    }
  }
  return bitmap;
}

// Each band takes its filters among all five or among all but Average, whichever compresses
// smaller: noise shared by the channels keeps repeats that Average's residuals break.
TEST(PngWriterTest, ABandLeavesOutAverageWhereThatIsSmaller) {
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared noise" : "noise a channel");
    const TBitmap bitmap = NoisyGradient(600, 400, shared);
    const QByteArray png = WritePngBytes(bitmap);
    EXPECT_TRUE(test::SamePixels(test::DecodeWithQt(png, "png"), bitmap));
    const std::vector<Bytef> rows = ExpectOneZlibStream(png, 600, 400);
    int averageRows = 0;
    for (size_t at = 0; at < rows.size(); at += 600 * 3 + 1) averageRows += rows[at] == 3;
    if (shared)
      EXPECT_EQ(averageRows, 0);
    else
      EXPECT_GT(averageRows, 0);
  }
}

TEST(PngWriterTest, ThirtyTwoBitBitmapsWriteTheirColours) {
  TBitmap bitmap = test::MakeSynthetic(9, 4, 3);
  const QByteArray expected = WritePngBytes(bitmap);
  bitmap.SetPixelFormat(pf32bit);
  EXPECT_EQ(WritePngBytes(bitmap), expected);
}

TEST(PngWriterTest, NoLargerThanTheImageWriter) {
  const TBitmap bitmap = test::MakeSynthetic(640, 480, 11);
  const QByteArray ours = WritePngBytes(bitmap);
  const QByteArray qt = test::EncodeWithQt(ToQImage(bitmap), "png");
  EXPECT_LE(ours.size(), qt.size());
}

// ---- Reading ----------------------------------------------------------------------------

std::optional<TBitmap> ReadDirect(const QByteArray& APng) {
  return ReadPngDirect(reinterpret_cast<const uint8_t*>(APng.constData()), size_t(APng.size()),
                       [](int64_t, int64_t) {});
}

QImage Synthetic(int AWidth, int AHeight, QImage::Format AFormat) {
  return ToQImage(test::MakeSynthetic(AWidth, AHeight, 5)).convertToFormat(AFormat);
}

TEST(PngReaderTest, TakesTheCommonKindsWithTheImageReadersPixels) {
  QImage alpha = Synthetic(37, 13, QImage::Format_ARGB32);
  for (int y = 0; y < alpha.height(); ++y)
    for (int x = 0; x < alpha.width(); ++x) {
      const QRgb c = alpha.pixel(x, y);
      alpha.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), (x * 29 + y * 7) % 256));
    }
  QImage palette(11, 5, QImage::Format_Indexed8);
  palette.setColorTable({qRgb(255, 0, 0), qRgb(0, 200, 0), qRgb(0, 0, 150), qRgb(10, 20, 30)});
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 11; ++x) palette.setPixel(x, y, uint((x + 2 * y) % 4));
  struct TCase {
    const char* Name;
    QImage Image;
  };
  const TCase cases[] = {
      {"RGB", Synthetic(37, 13, QImage::Format_RGB32)},
      {"RGB 1 x 1", Synthetic(1, 1, QImage::Format_RGB32)},
      {"RGB, every filter on many rows", Synthetic(641, 203, QImage::Format_RGB32)},
      {"RGB with opaque alpha", Synthetic(16, 9, QImage::Format_ARGB32)},
      {"RGB with opaque alpha, many rows", Synthetic(333, 170, QImage::Format_ARGB32)},
      {"RGB with alpha flattened onto white", alpha},
      {"grey", Synthetic(17, 6, QImage::Format_Grayscale8)},
      {"palette", palette},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QByteArray png = test::EncodeWithQt(c.Image, "png");
    const std::optional<TBitmap> direct = ReadDirect(png);
    ASSERT_TRUE(direct.has_value());
    EXPECT_TRUE(test::SamePixels(*direct, test::DecodeWithQt(png, "png")));
  }
}

// Sets a byte of a chunk's data and mends the chunk's CRC.
QByteArray WithChunkByte(QByteArray APng, const char* AType, int AOffset, char AValue) {
  for (qsizetype at = 8; at + 12 <= APng.size(); at += 12 + Be32(APng, at)) {
    if (APng.mid(at + 4, 4) != AType) continue;
    const uint32_t length = Be32(APng, at);
    APng[at + 8 + AOffset] = AValue;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(APng.constData() + at + 4), uInt(4 + length));
    for (int k = 0; k < 4; ++k) APng[at + 8 + length + k] = char(crc >> (24 - 8 * k));
    break;
  }
  return APng;
}

QByteArray WithChunkBefore(const QByteArray& APng, const char* ABefore, const QByteArray& ATypeAndData) {
  QByteArray chunk(4, '\0');
  const auto length = uint32_t(ATypeAndData.size() - 4);
  for (int k = 0; k < 4; ++k) chunk[k] = char(length >> (24 - 8 * k));
  chunk += ATypeAndData;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(ATypeAndData.constData()), uInt(ATypeAndData.size()));
  for (int k = 0; k < 4; ++k) chunk += char(crc >> (24 - 8 * k));
  const qsizetype at = APng.indexOf(ABefore) - 4;
  return APng.left(at) + chunk + APng.mid(at);
}

TEST(PngReaderTest, LeavesOtherKindsAndDamageToTheImageReader) {
  const QByteArray good = test::EncodeWithQt(Synthetic(20, 10, QImage::Format_RGB32), "png");
  QImage transparentPalette(4, 2, QImage::Format_Indexed8);
  transparentPalette.setColorTable({qRgba(255, 0, 0, 0), qRgb(0, 200, 0)});
  transparentPalette.fill(1u);
  QByteArray badCrc = good;
  badCrc[good.indexOf("IDAT") + 10] = char(badCrc[good.indexOf("IDAT") + 10] ^ 0x55);
  const struct {
    const char* Name;
    QByteArray Png;
  } cases[] = {
      {"16 bits a channel", test::EncodeWithQt(Synthetic(5, 4, QImage::Format_RGBX64), "png")},
      {"interlaced", WithChunkByte(good, "IHDR", 12, 1)},
      {"palette with transparency", test::EncodeWithQt(transparentPalette, "png")},
      {"gamma chunk", WithChunkBefore(good, "IDAT", QByteArray("gAMA\0\0\xb1\x8f", 8))},
      {"ICC profile chunk", WithChunkBefore(good, "IDAT", QByteArray("iCCPx\0\0\x78\x9c\3\0\0\0\0\1", 16))},
      {"unknown critical chunk", WithChunkBefore(good, "IDAT", QByteArray("ZZZZ", 4))},
      {"CRC mismatch", badCrc},
      {"compressed data damaged", WithChunkByte(good, "IDAT", 9, '\x7f')},
      {"size past the data", WithChunkByte(good, "IHDR", 3, 30)},
      {"cut short", good.left(good.size() - 20)},
      {"no IEND", good.left(good.size() - 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(ReadDirect(c.Png).has_value());
  }
  EXPECT_TRUE(ReadDirect(good).has_value());
}

}  // namespace
}  // namespace lumaret
