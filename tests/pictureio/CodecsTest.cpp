// HEIF, AVIF and JPEG XL pictures and embedded colour profiles, against Debian's own tools:
// the encoders make the fixtures (heif-enc, avifenc, cjxl), their decoders (heif-convert,
// avifdec, djxl) give the reference pixels, and lcms2 the reference colour conversion.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <lumaret/pictureio/ColorProfile.h>
#include <lumaret/pictureio/HeifCodec.h>
#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/qt/BitmapQt.h>

#include "tests/pictureio/ConcurrentLoad.h"
#include "tests/pictureio/PictureFileTest.h"
#include "tests/support/BitmapFixtures.h"
#include "tests/support/OrientedJpeg.h"
#include "tests/support/QtPictures.h"

namespace lumaret {
namespace {

using test::PixelAt;

// The largest difference of any channel of any pixel; INT_MAX for different sizes.
int MaxDifference(const TBitmap& A, const TBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height()) return INT_MAX;
  int worst = 0;
  for (int y = 0; y < A.Height(); ++y)
    for (int x = 0; x < A.Width() * 3; ++x) worst = std::max(worst, std::abs(A.ScanLine(y)[x] - B.ScanLine(y)[x]));
  return worst;
}

// 24 x 16 of smooth ramps and six flat patches of saturated and mid colours, so that lossy
// coding stays close and the colour conversion meets colours in and out of sRGB's gamut.
QImage Photo(QImage::Format AFormat = QImage::Format_RGB32) {
  QImage image(24, 16, AFormat);
  const QRgb patches[] = {qRgb(255, 0, 0),    qRgb(0, 255, 0),    qRgb(0, 0, 255),
                          qRgb(200, 100, 50), qRgb(17, 133, 250), qRgb(90, 90, 90)};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x)
      image.setPixel(x, y, y < 8 ? qRgb(20 + 9 * x, 30 + 20 * y, 200 - 7 * x) : patches[x / 4]);
  return image;
}

class CodecsTest : public test::PictureFileTest {
 protected:
  // Runs one of Debian's tools; a missing or failing tool fails the test (./test installs them).
  void Run(const QString& ATool, const QStringList& AArgs) {
    ASSERT_FALSE(QStandardPaths::findExecutable(ATool).isEmpty()) << ATool.toStdString() << " is not installed";
    QProcess process;
    process.start(ATool, AArgs);
    ASSERT_TRUE(process.waitForFinished(60000)) << ATool.toStdString();
    ASSERT_EQ(process.exitCode(), 0) << ATool.toStdString() << ": " << process.readAllStandardError().toStdString();
  }

  // The picture encoded by the type's encoder from a PNG; the encoder's arguments name the
  // input IN and the output OUT.
  QString EncodeWith(const QString& AName, const QByteArray& APng, const QStringList& AArgs) {
    const QString in = Write(AName + ".png", APng), out = Path(AName);
    QStringList args = AArgs;
    const QString tool = args.takeFirst();
    for (QString& a : args) a = a == "IN" ? in : a == "OUT" ? out : a;
    Run(tool, args);
    return out;
  }

  // The picture as the type's own decoder gives it, through a PNG.
  TBitmap ReferenceDecode(const QString& AFile) {
    const QString out = AFile + ".ref.png";
    if (AFile.endsWith(".jxl"))
      Run("djxl", {AFile, out});
    else if (AFile.endsWith(".avif"))
      Run("avifdec", {AFile, out});
    else
      Run("heif-convert", {AFile, out});
    return FromQImage(QImage(out));
  }
};

const QStringList HeicLossless{"heif-enc", "-L", "-p", "chroma=444", "--matrix_coefficients=0", "-o", "OUT", "IN"};
const QStringList AvifLossless{"avifenc", "-s", "8", "-l", "IN", "OUT"};
const QStringList JxlLossless{"cjxl", "IN", "OUT", "-d", "0", "-e", "3"};

TEST_F(CodecsTest, PicturesDecodeAsTheEncodersOwnDecoderGivesThem) {
  const QByteArray png8 = test::EncodeWithQt(Photo(), "png");
  const QByteArray png16 = test::EncodeWithQt(Photo().convertToFormat(QImage::Format_RGBX64), "png");
  struct TCase {
    const char* Name;
    const QByteArray* Source;
    QStringList Encoder;
    int Tolerance;  // against the reference decoder's pixels
  };
  const TCase cases[] = {
      {"lossless.heic", &png8, HeicLossless, 0},
      {"lossy.heic", &png8, {"heif-enc", "-q", "60", "-o", "OUT", "IN"}, 0},
      {"10bit.heif", &png16, {"heif-enc", "-b", "10", "-o", "OUT", "IN"}, 1},
      {"lossless.avif", &png8, AvifLossless, 0},
      {"lossy.avif", &png8, {"avifenc", "-s", "8", "--min", "20", "--max", "30", "IN", "OUT"}, 1},
      {"12bit.avif", &png8, {"avifenc", "-s", "8", "-d", "12", "IN", "OUT"}, 1},
      {"lossless.jxl", &png8, JxlLossless, 0},
      {"lossy.jxl", &png8, {"cjxl", "IN", "OUT", "-d", "1.5"}, 1},
      {"16bit.jxl", &png16, JxlLossless, 1},
  };
  const TBitmap original = FromQImage(Photo());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = EncodeWith(c.Name, *c.Source, c.Encoder);
    const TBitmap loaded = LoadPicture(file);
    ASSERT_EQ(loaded.Width(), 24);
    ASSERT_EQ(loaded.Height(), 16);
    EXPECT_LE(MaxDifference(loaded, ReferenceDecode(file)), c.Tolerance);
    if (QString(c.Name).startsWith("lossless")) {  // heif-enc's lossless mode turns some 255 into 254
      EXPECT_LE(MaxDifference(loaded, original), QString(c.Name).endsWith(".heic") ? 1 : 0);
    }
  }
}

// The reference: lcms2's own transform in floating point from the profile to sRGB, perceptual
// intent, of the samples as they are without the profile.
TBitmap ReferenceToSRgb(const TBitmap& AUntagged, const QByteArray& AIcc) {
  cmsHPROFILE from = cmsOpenProfileFromMem(AIcc.constData(), static_cast<cmsUInt32Number>(AIcc.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_DBL, srgb, TYPE_RGB_DBL, INTENT_PERCEPTUAL, 0);
  EXPECT_NE(t, nullptr);
  TBitmap out(AUntagged.Width(), AUntagged.Height(), pf24bit);
  for (int y = 0; y < out.Height(); ++y)
    for (int x = 0; x < out.Width(); ++x) {
      const uint8_t* s = AUntagged.ScanLine(y) + x * 3;  // B, G, R
      const double in[3] = {s[2] / 255.0, s[1] / 255.0, s[0] / 255.0};
      double rgb[3];
      cmsDoTransform(t, in, rgb, 1);
      uint8_t* d = out.ScanLine(y) + x * 3;
      for (int c = 0; c < 3; ++c) d[2 - c] = static_cast<uint8_t>(std::lround(std::clamp(rgb[c], 0.0, 1.0) * 255));
    }
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(from);
  return out;
}

TEST_F(CodecsTest, DisplayP3PicturesAreConvertedToSRgb) {
  QImage tagged = Photo(), untagged = Photo();
  tagged.setColorSpace(QColorSpace::DisplayP3);
  const QByteArray icc = tagged.colorSpace().iccProfile();
  ASSERT_FALSE(icc.isEmpty());
  struct TCase {
    const char* Name;
    QByteArray Tagged, Untagged;  // the same samples with and without the profile
  };
  std::vector<TCase> cases = {
      {"p3.png", test::EncodeWithQt(tagged, "png"), test::EncodeWithQt(untagged, "png")},
      {"p3.jpg", test::EncodeWithQt(tagged, "jpeg", 95), test::EncodeWithQt(untagged, "jpeg", 95)},
      {"p3.tif", test::EncodeWithQt(tagged, "tiff"), test::EncodeWithQt(untagged, "tiff")},
      {"p3.webp", test::EncodeWithQt(tagged, "webp", 100), test::EncodeWithQt(untagged, "webp", 100)},
  };
  for (const auto& [name, encoder] :
       {std::pair{"p3.heic", HeicLossless}, std::pair{"p3.avif", AvifLossless}, std::pair{"p3.jxl", JxlLossless}}) {
    auto read = [this](const QString& AFile) {
      QFile f(AFile);
      EXPECT_TRUE(f.open(QIODevice::ReadOnly));
      return f.readAll();
    };
    cases.push_back({name, read(EncodeWith(QString("t-") + name, cases[0].Tagged, encoder)),
                     read(EncodeWith(QString("u-") + name, cases[0].Untagged, encoder))});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString ext = QString(c.Name).section('.', 1);
    const TBitmap plain = LoadPictureFromBytes(c.Untagged, ext);
    const TBitmap converted = LoadPictureFromBytes(c.Tagged, ext);
    EXPECT_LE(MaxDifference(converted, ReferenceToSRgb(plain, icc)), 4);
    EXPECT_GT(MaxDifference(converted, plain), 20);
    // lcms2's transicc -t0 from the same profile: P3 red is beyond sRGB's red and clips to it.
    const TRGB24 red = PixelAt(converted, 1, 9), mid = PixelAt(converted, 13, 9);
    EXPECT_EQ(red.R, 255);
    EXPECT_LE(std::max(red.G, red.B), 4);
    if (ext != "jpg" && ext != "webp") {  // flat patches of the lossless types: exact samples in
      EXPECT_NEAR(mid.R, 215, 4);         // (200, 100, 50) in P3: (215, 93, 31) in sRGB
      EXPECT_NEAR(mid.G, 93, 4);
      EXPECT_NEAR(mid.B, 31, 4);
    }
  }
}

TEST_F(CodecsTest, UntaggedAndSRgbPicturesKeepTheirExactSamples) {
  QImage srgb = Photo();
  srgb.setColorSpace(QColorSpace::SRgb);
  const QByteArray taggedPng = test::EncodeWithQt(srgb, "png"), untaggedPng = test::EncodeWithQt(Photo(), "png");
  const TBitmap original = FromQImage(Photo());
  struct TCase {
    const char* Ext;
    QByteArray Tagged, Untagged;
    bool Lossless;
  };
  std::vector<TCase> cases = {
      {"png", taggedPng, untaggedPng, true},
      {"tif", test::EncodeWithQt(srgb, "tiff"), test::EncodeWithQt(Photo(), "tiff"), true},
      {"jpg", test::EncodeWithQt(srgb, "jpeg", 90), test::EncodeWithQt(Photo(), "jpeg", 90), false},
      {"webp", test::EncodeWithQt(srgb, "webp", 80), test::EncodeWithQt(Photo(), "webp", 80), false},
  };
  auto read = [](const QString& AFile) {
    QFile f(AFile);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  };
  for (const auto& [ext, encoder] :
       {std::pair{"heic", HeicLossless}, std::pair{"avif", AvifLossless}, std::pair{"jxl", JxlLossless}})
    cases.push_back({ext, read(EncodeWith(QString("t.") + ext, taggedPng, encoder)),
                     read(EncodeWith(QString("u.") + ext, untaggedPng, encoder)), true});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Ext);
    const TBitmap tagged = LoadPictureFromBytes(c.Tagged, c.Ext), untagged = LoadPictureFromBytes(c.Untagged, c.Ext);
    EXPECT_TRUE(test::SamePixels(tagged, untagged));
    if (c.Lossless) {
      EXPECT_LE(MaxDifference(untagged, original), 1);  // heif-enc's lossless turns some 255 into 254
    }
    // Qt's own reading of the untagged file: the samples as they were before profiles were read.
    if (c.Ext == QLatin1String("png") || c.Ext == QLatin1String("tif") || c.Ext == QLatin1String("jpg") ||
        c.Ext == QLatin1String("webp")) {
      EXPECT_TRUE(test::SamePixels(untagged, FromQImage(QImage::fromData(c.Untagged))));
    }
  }
}

TEST_F(CodecsTest, WrittenPicturesAreLosslessStateSRgbAndOpenInTheReferenceDecoders) {
  const std::vector<std::string> writable = WritablePictureExtensions();
  const TBitmap original = test::MakeSynthetic(37, 19, 7);
  TSaveOptions lossless;
  lossless.Lossless = true;
  for (const char* ext : {"heic", "heif", "avif", "jxl"}) {
    SCOPED_TRACE(ext);
    ASSERT_NE(std::find(writable.begin(), writable.end(), ext), writable.end());
    const QString file = Path(QString("saved.") + ext);
    SavePicture(original, file, lossless);
    EXPECT_TRUE(test::SamePixels(LoadPicture(file), original));
    EXPECT_TRUE(test::SamePixels(ReferenceDecode(file), original));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    if (QLatin1String(ext) == QLatin1String("avif"))  // colr nclx: BT.709 primaries, sRGB transfer
    {
      EXPECT_TRUE(bytes.contains(QByteArray("colrnclx\0\1\0\x0d", 12)));
    }
  }
  // The types Qt's reader knows state sRGB too: PNG by its sRGB chunk, TIFF and WebP by a profile.
  for (const char* ext : {"png", "tif", "webp"}) {
    const QString file = Path(QString("saved.") + ext);
    SavePicture(original, file);
    EXPECT_EQ(QImage(file).colorSpace(), QColorSpace(QColorSpace::SRgb)) << ext;
    EXPECT_TRUE(test::SamePixels(LoadPicture(file), original)) << ext;
  }
  // A failed write leaves nothing: the picture is empty.
  EXPECT_NE(test::PlatformErrorOf([&] { SavePicture(TBitmap(), Path("empty.avif")); }).find("the picture is empty"),
            std::string::npos);
  EXPECT_FALSE(QFile::exists(Path("empty.avif")));
}

// Without options: JPEG, HEIC and AVIF lossy and close, the others exact; a quality makes
// WebP and JPEG XL lossy and a lower one smaller; a lossless form only where the type has one.
TEST_F(CodecsTest, QualityAndLosslessChooseTheForm) {
  // Gradients with a little texture, as a photo has.
  std::vector<TRGB24> pixels;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      pixels.push_back(
          {static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 5 + (x * y) % 7), static_cast<uint8_t>(255 - x * 3)});
  const TBitmap smooth = test::MakeBitmap(64, 48, pixels);
  const auto save = [&](const char* AExt, std::optional<int32_t> AQuality, bool ALossless = false) {
    TSaveOptions options;
    options.Quality = AQuality;
    options.Lossless = ALossless;
    const QString file = Path(QStringLiteral("q%1-%2.%3").arg(AQuality.value_or(0)).arg(ALossless).arg(AExt));
    SavePicture(smooth, file, options);
    return file;
  };
  const auto size = [](const QString& AFile) { return QFileInfo(AFile).size(); };
  for (const char* ext : {"jpg", "heic", "avif"}) {
    SCOPED_TRACE(ext);
    const TBitmap lossy = LoadPicture(save(ext, std::nullopt));
    EXPECT_FALSE(test::SamePixels(lossy, smooth));
    EXPECT_LE(test::MeanDifference(lossy, smooth), 4.0);
    EXPECT_LT(size(save(ext, 20)), size(save(ext, 90)));
  }
  for (const char* ext : {"heic", "avif", "webp", "jxl"}) {
    SCOPED_TRACE(ext);
    EXPECT_TRUE(test::SamePixels(LoadPicture(save(ext, 50, true)), smooth));
  }
  for (const char* ext : {"webp", "jxl"}) {
    SCOPED_TRACE(ext);
    EXPECT_TRUE(test::SamePixels(LoadPicture(save(ext, std::nullopt)), smooth));
    EXPECT_FALSE(test::SamePixels(LoadPicture(save(ext, 60)), smooth));
    EXPECT_LT(size(save(ext, 20)), size(save(ext, 90)));
  }
  EXPECT_NE(test::PlatformErrorOf([&] { save("jpg", std::nullopt, true); }).find(".jpg pictures have no lossless form"),
            std::string::npos);
}

// WebP from 24 and from 32 bits (whatever the fourth byte holds): lossless exact, lossy close,
// and at every quality the bytes that Qt's writer made (quality 100 its lossless form, sRGB by
// its profile), so a save gives the files it gave.
TEST_F(CodecsTest, WebpRoundTripsAndKeepsTheFilesOfQtsWriter) {
  const TBitmap original = test::MakeSynthetic(203, 61, 3, test::PhotoDetail);
  TBitmap wide = original;
  wide.SetPixelFormat(pf32bit);
  for (int y = 0; y < wide.Height(); ++y)
    for (int x = 0; x < wide.Width(); ++x) wide.ScanLine(y)[4 * x + 3] = static_cast<uint8_t>(x * 5);
  QImage reference = ToQImage(original);
  reference.setColorSpace(QColorSpace::SRgb);
  for (const std::optional<int32_t> quality : {std::optional<int32_t>(), std::optional<int32_t>(100),
                                               std::optional<int32_t>(90), std::optional<int32_t>(20)}) {
    SCOPED_TRACE(quality.value_or(-1));
    TSaveOptions options;
    options.Quality = quality;
    const QByteArray bytes = SavePictureData(original, "a.webp", options);
    EXPECT_EQ(bytes, test::EncodeWithQt(reference, "webp", quality.value_or(100)));
    EXPECT_EQ(SavePictureData(wide, "a.webp", options), bytes);
    const TBitmap read = LoadPictureFromBytes(bytes, "webp");
    if (quality.value_or(100) == 100) {
      EXPECT_TRUE(test::SamePixels(read, original));
    } else {
      EXPECT_FALSE(test::SamePixels(read, original));
      EXPECT_LE(test::MeanDifference(read, original), quality == 90 ? 5.0 : 8.0);
    }
  }
  // Beyond WebP's largest side nothing is written.
  const std::string refused = test::PlatformErrorOf([&] { SavePicture(TBitmap(16384, 2), Path("long.webp")); });
  EXPECT_NE(refused.find("the picture is too large for WebP: 16384 x 2 pixels, at most 16383 each way"),
            std::string::npos)
      << refused;
  EXPECT_FALSE(QFile::exists(Path("long.webp")));
}

// A picture larger than a tile is a grid of tiles: lossless it decodes exactly, in our reader
// and the format's own, lossy it stays close, and its Exif describes the whole picture.
TEST_F(CodecsTest, PicturesLargerThanATileAreGridsThatDecodeWhole) {
  const TBitmap original = test::MakeSynthetic(HeifTileSide + 6, 40, 5, test::PhotoDetail);
  std::vector<std::string> warnings;
  const TPictureMetadata source =
      ReadPictureMetadata(Write("oriented.jpg", test::OrientedJpeg(test::UprightQuadrants(), 6)), warnings);
  ASSERT_FALSE(source.Exif.empty());
  TSaveOptions lossless;
  lossless.Lossless = true;
  for (const char* ext : {"heic", "avif"}) {
    SCOPED_TRACE(ext);
    const QString exact = Path(QString("grid.") + ext), lossy = Path(QString("lossy.") + ext);
    SavePicture(original, exact, lossless, &source);
    SavePicture(original, lossy, {}, &source);
    EXPECT_TRUE(test::SamePixels(LoadPicture(exact), original));
    EXPECT_TRUE(test::SamePixels(ReferenceDecode(exact), original));
    EXPECT_LE(test::MeanDifference(LoadPicture(lossy), original), 4.0);
    for (const QString& file : {exact, lossy}) {
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_TRUE(f.readAll().contains("grid"));
      EXPECT_FALSE(ReadPictureMetadata(file, warnings).Exif.empty());
    }
  }
  EXPECT_TRUE(warnings.empty());
}

// Under a bound of a save too small for one frame, a JPEG XL picture is written as frames of
// tiles placed on it: it decodes as the whole picture, lossless exactly, lossy as close and
// about as large as in one frame.
TEST_F(CodecsTest, JxlBeyondTheSaveBoundIsWrittenInFramesOfTiles) {
  const TBitmap original = test::MakeSynthetic(301, 201, 4, test::PhotoDetail);
  TSaveOptions lossy;
  lossy.Quality = 90;
  SavePicture(original, Path("whole.jxl"));
  SavePicture(original, Path("whole-lossy.jxl"), lossy);
  {
    const test::TSaveHeadroom headroom("1");  // frames of 256 x 256
    SavePicture(original, Path("framed.jxl"));
    SavePicture(original, Path("framed-lossy.jxl"), lossy);
  }
  const auto bytes = [this](const char* AName) {
    QFile f(Path(AName));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  };
  EXPECT_NE(bytes("framed.jxl"), bytes("whole.jxl"));
  EXPECT_TRUE(test::SamePixels(LoadPicture(Path("framed.jxl")), original));
  EXPECT_TRUE(test::SamePixels(ReferenceDecode(Path("framed.jxl")), original));
  const TBitmap whole = LoadPicture(Path("whole-lossy.jxl")), framed = LoadPicture(Path("framed-lossy.jxl"));
  EXPECT_LE(test::MeanDifference(framed, original), test::MeanDifference(whole, original) * 1.1);
  EXPECT_LE(bytes("framed-lossy.jxl").size(), bytes("whole-lossy.jxl").size() * 11 / 10);
}

TEST_F(CodecsTest, SizeIsCheckedFromTheHeaderAndDamagedFilesGiveTheLibrarysMessage) {
  auto saved = [this](const TBitmap& APicture, const char* AExt) {
    const QString file = Path(QString("p%1x%2.").arg(APicture.Width()).arg(APicture.Height()) + AExt);
    SavePicture(APicture, file);
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
  };
  for (const char* ext : {"heic", "avif", "jxl"}) {
    SCOPED_TRACE(ext);
    const QByteArray bytes = saved(test::MakeSynthetic(48, 48, 3), ext);
    SetPictureMemoryLimit(9215);  // 48 x 48 at 4 bytes a pixel is 9216
    EXPECT_EQ(test::PlatformErrorOf([&] {
                LoadPictureFromBytes(bytes, ext);
              }).rfind("The picture data is too large: 48 x 48", 0),
              0u);
    SetPictureMemoryLimit(9216);
    EXPECT_EQ(LoadPictureFromBytes(bytes, ext).Width(), 48);
    for (const qsizetype cut : {qsizetype{0}, qsizetype{10}, bytes.size() / 2, bytes.size() - 1}) {
      const std::string error = test::PlatformErrorOf([&] { LoadPictureFromBytes(bytes.left(cut), ext); });
      EXPECT_EQ(error.rfind("Cannot read picture data: ", 0), 0u) << cut << ": " << error;
    }
    SetPictureMemoryLimit(uint64_t{1024} << 20);
  }
  // HEIF sides are bounded too, by the side of a square of the limit and a coding block of
  // 64 (the library checks nothing else before it allocates): 128 x 8 fits 4096 bytes but is
  // wider than 32 + 64.
  SetPictureMemoryLimit(4096);
  const QByteArray wide = saved(test::MakeSynthetic(128, 8, 3), "avif");
  EXPECT_NE(test::PlatformErrorOf([&] { LoadPictureFromBytes(wide, "avif"); }).find("Security limit exceeded"),
            std::string::npos);
  EXPECT_EQ(LoadPictureFromBytes(saved(test::MakeSynthetic(128, 8, 3), "jxl"), "jxl").Width(), 128);
  SetPictureMemoryLimit(uint64_t{1024} << 20);
  EXPECT_EQ(test::PlatformErrorOf([] { LoadPictureFromBytes("not a picture", "heic"); }),
            "Cannot read picture data: Invalid input: No 'ftyp' box");
  EXPECT_EQ(test::PlatformErrorOf([] { LoadPictureFromBytes("not a picture", "jxl"); }),
            "Cannot read picture data: not a JPEG XL file (no JPEG XL signature)");
}

TEST_F(CodecsTest, PicturesOfEveryNewTypeLoadFromSeveralThreadsAtOnce) {
  QImage p3 = Photo();
  p3.setColorSpace(QColorSpace::DisplayP3);
  test::TEncodedPictures inputs = {{"png", test::EncodeWithQt(p3, "png")}};
  for (const char* ext : {"heic", "avif", "jxl"}) {
    SavePicture(test::MakeSynthetic(40, 30, 2), Path(QString("t.") + ext));
    QFile f(Path(QString("t.") + ext));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    inputs.emplace_back(ext, f.readAll());
  }
  EXPECT_TRUE(test::LoadsAlikeOnThreads(inputs, 8, 8));
}

// One pixel of each kind a decoder gives: deeper samples rounded to the nearest 8-bit level,
// alpha (straight or premultiplied) flattened onto white.
TEST(ColorProfileToBitmap, DeepSamplesRoundAndAlphaFlattensOntoWhite) {
  struct TCase {
    const char* Name;
    int Channels, Bits;
    bool Premultiplied;
    std::vector<uint16_t> Samples;
    TRGB24 Expected;  // B, G, R
  };
  const TCase cases[] = {
      // 1023 * 255 / 1023, 514 -> 128.12, 2 -> 0.50 (below the half)
      {"10 bits", 3, 10, false, {1023, 514, 2}, {0, 128, 255}},
      {"10 bits up", 3, 10, false, {3, 513, 1022}, {255, 128, 1}},  // 0.75, 127.87, 254.75
      {"12 bits", 3, 12, false, {2048, 8, 4095}, {255, 0, 128}},    // 127.53, 0.50, 255
      {"16 bits", 3, 16, false, {32896, 128, 65535}, {255, 0, 128}},
      {"grey and alpha", 2, 8, false, {0, 128}, {127, 127, 127}},  // black over white at 128 of 255
      {"transparent", 4, 8, false, {10, 20, 30, 0}, {255, 255, 255}},
      {"opaque", 4, 8, false, {10, 20, 30, 255}, {30, 20, 10}},
      // premultiplied: c + (1 - a); 16384 + 32767 = 49151 -> 191.25, 0 + 32767 -> 127.498
      {"premultiplied", 4, 16, true, {16384, 16384, 0, 32768}, {127, 191, 191}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bytes;
    for (uint16_t v : c.Samples) {
      if (c.Bits == 8) {
        bytes.push_back(static_cast<uint8_t>(v));
      } else {
        bytes.resize(bytes.size() + 2);
        std::memcpy(bytes.data() + bytes.size() - 2, &v, 2);
      }
    }
    TDecodedPixels pixels;
    pixels.Width = pixels.Height = 1;
    pixels.Channels = c.Channels, pixels.Bits = c.Bits, pixels.PremultipliedAlpha = c.Premultiplied;
    pixels.Data = bytes.data(), pixels.Stride = bytes.size();
    const TRGB24 got = PixelAt(DecodedToBitmap(pixels, {}), 0, 0);
    EXPECT_EQ(got.R, c.Expected.R);
    EXPECT_EQ(got.G, c.Expected.G);
    EXPECT_EQ(got.B, c.Expected.B);
  }
}

}  // namespace
}  // namespace lumaret
