#include <gtest/gtest.h>
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
// clang-format on

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageWriter>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include <lumaret/pictureio/JpegCodec.h>
#include <lumaret/platform/Parallel.h>
#include <lumaret/platform/qt/BitmapQt.h>

#include "tests/support/BitmapFixtures.h"
#include "tests/support/OrientedJpeg.h"
#include "tests/support/QtPictures.h"

namespace lumaret {
namespace {

// Qt's writer at the program's quality, and its reader.
QByteArray EncodeWithQt(const QImage& AImage, const std::function<void(QImageWriter&)>& ASetUp = {}) {
  return test::EncodeWithQt(AImage, "jpeg", 95, ASetUp);
}
TBitmap ReadWithQt(const QByteArray& AJpeg) { return test::DecodeWithQt(AJpeg, "jpeg"); }

QByteArray WriteJpegBytes(const TBitmap& ABitmap) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const QImage probe(1, 1, QImage::Format_BGR888);
  WriteJpeg(ABitmap, buffer, 95, probe.dotsPerMeterX(), probe.dotsPerMeterY());
  return bytes;
}

std::optional<TBitmap> ReadDirect(const QByteArray& AJpeg) {
  return ReadJpegDirect(reinterpret_cast<const uint8_t*>(AJpeg.constData()), size_t(AJpeg.size()),
                        [](int64_t, int64_t) {});
}

TEST(JpegWriterTest, OneStreamIsTheImageWritersFile) {
  for (const auto& [w, h] : {std::pair{1, 1}, {7, 5}, {33, 17}, {640, 480}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const TBitmap bitmap = test::MakeSynthetic(w, h, uint32_t(w + h));
    EXPECT_EQ(WriteJpegBytes(bitmap), EncodeWithQt(ToQImage(bitmap)));
  }
}

// From a megapixel on, bands of MCU rows joined by restart markers: other bytes, the same
// coefficients, so every decoder gives the pixels of the image writer's file.
TEST(JpegWriterTest, BandsDecodeToTheImageWritersPixels) {
  struct TCase {
    int Width, Height, Threads;
  };
  for (const TCase& c : {TCase{1024, 1024, 4}, TCase{1001, 1103, 3}, TCase{4099, 300, 15}}) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
    const TBitmap bitmap = test::MakeSynthetic(c.Width, c.Height, 9);
    SetThreadCount(c.Threads);
    const QByteArray ours = WriteJpegBytes(bitmap);
    SetThreadCount(0);
    EXPECT_TRUE(ours.contains(QByteArray("\xFF\xDD\x00\x04", 4)));  // a restart interval
    EXPECT_TRUE(ours.endsWith(QByteArray("\xFF\xD9", 2)));
    const TBitmap decoded = ReadWithQt(ours);
    EXPECT_TRUE(test::SamePixels(decoded, ReadWithQt(EncodeWithQt(ToQImage(bitmap)))));
    const std::optional<TBitmap> direct = ReadDirect(ours);
    ASSERT_TRUE(direct.has_value());
    EXPECT_TRUE(test::SamePixels(*direct, decoded));
  }
}

// A JPEG made by libjpeg itself with the given chroma sampling and restart interval, for
// kinds that the image writer does not make.
QByteArray EncodeWithLibjpeg(const TBitmap& ABitmap, int AHorizontal, int AVertical, int ARestartRows,
                             int ARestartBlocks, bool AGrey, bool AOptimise = false) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = JDIMENSION(ABitmap.Width());
  info.image_height = JDIMENSION(ABitmap.Height());
  info.input_components = 3;
  info.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  if (AGrey) jpeg_set_colorspace(&info, JCS_GRAYSCALE);
  info.comp_info[0].h_samp_factor = AHorizontal;
  info.comp_info[0].v_samp_factor = AVertical;
  info.restart_in_rows = ARestartRows;
  info.restart_interval = unsigned(ARestartBlocks);
  info.optimize_coding = AOptimise;
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(ABitmap.ScanLine(int(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
  std::free(out);
  return bytes;
}

// A picture compressed about as much as a photo (so that the bands found without restart
// markers fit in the memory they may take): flat blocks whose edges cross the bands' edges, a
// little noise.
constexpr test::TSyntheticDetail Calm{37, 23, 2, 180, 60};

// Restart intervals of whole MCU rows are decoded in bands on the thread pool; every band
// edge must give the rows of one decoder, for every chroma sampling.
TEST(JpegReaderTest, RestartIntervalsDecodeInBandsToTheImageReadersPixels) {
  const TBitmap bitmap = test::MakeSynthetic(1031, 1047, 21);
  const struct {
    const char* Name;
    QByteArray Jpeg;
  } cases[] = {
      {"4:2:0, one MCU row an interval", EncodeWithLibjpeg(bitmap, 2, 2, 1, 0, false)},
      {"4:2:2, three MCU rows", EncodeWithLibjpeg(bitmap, 2, 1, 3, 0, false)},
      {"4:4:4, two MCU rows", EncodeWithLibjpeg(bitmap, 1, 1, 2, 0, false)},
      {"4:4:0, one MCU row", EncodeWithLibjpeg(bitmap, 1, 2, 1, 0, false)},
      {"grey, five block rows", EncodeWithLibjpeg(bitmap, 1, 1, 5, 0, true)},
      {"4:2:0, intervals across rows (not split at them)", EncodeWithLibjpeg(bitmap, 2, 2, 0, 100, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(c.Jpeg.contains(QByteArray("\xFF\xDD", 2)));
    for (int threads : {0, 2, 7}) {
      SetThreadCount(threads);
      const std::optional<TBitmap> direct = ReadDirect(c.Jpeg);
      SetThreadCount(0);
      ASSERT_TRUE(direct.has_value());
      EXPECT_TRUE(test::SamePixels(*direct, ReadWithQt(c.Jpeg))) << threads << " threads";
    }
  }
}

// Without restart markers, a picture of a megapixel and more is decoded in bands found by
// walking pieces of its data on every thread, or, where that cannot be done (a DC table that
// lacks a size a band's first DC value needs, as optimised tables may), by two decoders
// above and below a cut; the rows at every edge must be those of one decoder.
TEST(JpegReaderTest, NoRestartMarkersDecodeInBandsToTheImageReadersPixels) {
  // Grey from mid-grey at the top to white at the bottom: small DC differences everywhere,
  // so optimised tables lack the sizes of the large DC values further down.
  TBitmap ramp(1031, 1047, pf24bit);
  for (int y = 0; y < ramp.Height(); ++y)
    std::memset(ramp.ScanLine(y), 128 + 127 * y / (ramp.Height() - 1), size_t(ramp.Width()) * 3);
  for (const auto& [w, h] : {std::pair{1031, 1047}, {2049, 517}}) {
    const TBitmap bitmap = test::MakeSynthetic(w, h, uint32_t(w), Calm);
    const struct {
      const char* Name;
      QByteArray Jpeg;
    } cases[] = {
        {"4:2:0, optimised tables, ramp", EncodeWithLibjpeg(ramp, 2, 2, 0, 0, false, true)},
        {"4:2:0", EncodeWithLibjpeg(bitmap, 2, 2, 0, 0, false)},
        {"4:2:2", EncodeWithLibjpeg(bitmap, 2, 1, 0, 0, false)},
        {"4:4:4", EncodeWithLibjpeg(bitmap, 1, 1, 0, 0, false)},
        {"4:4:0", EncodeWithLibjpeg(bitmap, 1, 2, 0, 0, false)},
        {"grey", EncodeWithLibjpeg(bitmap, 1, 1, 0, 0, true)},
        {"4:2:0, optimised tables", EncodeWithLibjpeg(bitmap, 2, 2, 0, 0, false, true)},
        {"grey, optimised tables", EncodeWithLibjpeg(bitmap, 1, 1, 0, 0, true, true)},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(w) + " x " + std::to_string(h));
      ASSERT_FALSE(c.Jpeg.contains(QByteArray("\xFF\xDD", 2)));
      const TBitmap expected = ReadWithQt(c.Jpeg);
      for (int threads : {1, 2, 7}) {
        SetThreadCount(threads);
        const std::optional<TBitmap> direct = ReadDirect(c.Jpeg);
        SetThreadCount(0);
        ASSERT_TRUE(direct.has_value());
        EXPECT_TRUE(test::SamePixels(*direct, expected)) << threads << " threads";
      }
    }
  }
}

// Any damage gives at every thread count what one decoder gives: the same pixels (libjpeg
// decodes some damage without a warning) or a refusal, whichever way the picture is split.
TEST(JpegReaderTest, DamageGivesOneDecodersOutcomeAtEveryThreadCount) {
  const QByteArray good = EncodeWithLibjpeg(test::MakeSynthetic(1031, 1047, 8, Calm), 2, 2, 0, 0, false);
  std::vector<QByteArray> damaged(2, good);
  damaged[0].remove(good.size() / 2, 1000);                     // refused: the data ends early
  damaged[1].insert(good.size() - 2, QByteArray(100, '\x11'));  // refused: bytes after the last MCU
  std::mt19937 random(25);
  for (int trial = 0; trial < 40; ++trial) {
    QByteArray bytes = good;
    const auto at = qsizetype(1000 + random() % uint32_t(good.size() - 1002));  // past the headers
    switch (trial % 4) {
      case 0: bytes[at] = char(bytes[at] ^ (1 << (random() % 8))); break;
      case 1: bytes[at] = char(random()); break;
      case 2: bytes.remove(at, qsizetype(1 + random() % 50)); break;
      default: bytes.insert(at, QByteArray(qsizetype(1 + random() % 50), char(random()))); break;
    }
    damaged.push_back(bytes);
  }
  for (size_t k = 0; k < damaged.size(); ++k) {
    SCOPED_TRACE("damage " + std::to_string(k));
    SetThreadCount(1);
    const std::optional<TBitmap> one = ReadDirect(damaged[k]);
    SetThreadCount(int(2 + k % 13));
    const std::optional<TBitmap> many = ReadDirect(damaged[k]);
    SetThreadCount(0);
    if (k < 2) {
      EXPECT_FALSE(one.has_value());
    }
    ASSERT_EQ(one.has_value(), many.has_value());
    if (one) {
      EXPECT_TRUE(test::SamePixels(*one, *many));
    }
  }
}

TEST(JpegReaderTest, TakesGreyAndColourWithTheImageReadersPixels) {
  const QImage colour = ToQImage(test::MakeSynthetic(45, 31, 4));
  const struct {
    const char* Name;
    QByteArray Jpeg;
  } cases[] = {
      {"4:2:0", EncodeWithQt(colour)},
      {"1 x 1", EncodeWithQt(colour.copy(0, 0, 1, 1))},
      {"grey", EncodeWithQt(colour.convertToFormat(QImage::Format_Grayscale8))},
      {"progressive", EncodeWithQt(colour, [](QImageWriter& w) { w.setProgressiveScanWrite(true); })},
      {"optimised tables", EncodeWithQt(colour, [](QImageWriter& w) { w.setOptimizedWrite(true); })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::optional<TBitmap> direct = ReadDirect(c.Jpeg);
    ASSERT_TRUE(direct.has_value());
    EXPECT_TRUE(test::SamePixels(*direct, ReadWithQt(c.Jpeg)));
  }
}

TEST(JpegReaderTest, LeavesProfilesTurnsAndDamageToTheImageReader) {
  QImage withProfile = ToQImage(test::MakeSynthetic(16, 16, 2));
  withProfile.setColorSpace(QColorSpace::SRgb);
  const QByteArray good = EncodeWithQt(ToQImage(test::MakeSynthetic(64, 48, 2)));
  const struct {
    const char* Name;
    QByteArray Jpeg;
  } cases[] = {
      {"ICC profile", EncodeWithQt(withProfile)},
      {"EXIF orientation 6", test::OrientedJpeg(test::UprightQuadrants(), 6)},
      {"EXIF orientation 2", test::OrientedJpeg(test::UprightQuadrants(), 2)},
      {"cut short", good.left(good.size() / 2)},
      {"not a JPEG", QByteArray("not a picture at all")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(ReadDirect(c.Jpeg).has_value());
  }
  ASSERT_TRUE(ReadDirect(good).has_value());
  ASSERT_TRUE(ReadDirect(test::OrientedJpeg(test::UprightQuadrants(), 1)).has_value());  // upright already
}

}  // namespace
}  // namespace lumaret
