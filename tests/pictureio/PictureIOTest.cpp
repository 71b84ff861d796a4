#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/pictureio/SaveFile.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/Parallel.h>
#include <lumaret/platform/qt/BitmapQt.h>

#include "tests/pictureio/ConcurrentLoad.h"
#include "tests/pictureio/MetafileFixtures.h"
#include "tests/pictureio/PictureFileTest.h"
#include "tests/support/BitmapFixtures.h"
#include "tests/support/OrientedJpeg.h"
#include "tests/support/QtPictures.h"
#include "tests/support/ScratchMount.h"

namespace lumaret {
namespace {

using test::MakeClippedEmf;
using test::MakePlaceableWmf;
using test::PixelAt;
using test::TRectFixture;

constexpr TRGB24 White{255, 255, 255};

// 6 x 4 distinct colours changing smoothly, so that the lossy formats stay close.
QImage Sample(int AWidth = 6, int AHeight = 4) {
  QImage image(AWidth, AHeight, QImage::Format_RGB32);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x)
      image.setPixel(x, y,
                     qRgb(30 + 170 * x / AWidth, 40 + 150 * y / AHeight, 100 + 60 * (x + y) / (AWidth + AHeight)));
  return image;
}

using test::MeanDifference;

// A GIF with a 4-colour table, LZW codes kept at 3 bits by a clear code before every pair.
QByteArray MakeGif(int AWidth, int AHeight, const std::vector<int>& AIndices, const std::vector<QRgb>& APalette) {
  QByteArray g("GIF89a");
  auto put16 = [&g](int v) { g.append(char(v & 0xFF)).append(char(v >> 8)); };
  put16(AWidth), put16(AHeight);
  g.append(char(0x81)).append('\0').append('\0');  // global table of 4 entries
  for (QRgb c : APalette) g.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
  g.append(',');
  put16(0), put16(0), put16(AWidth), put16(AHeight);
  g.append('\0').append('\2');
  std::vector<int> codes;
  for (size_t i = 0; i < AIndices.size(); ++i) {
    if (i % 2 == 0) codes.push_back(4);
    codes.push_back(AIndices[i]);
  }
  codes.push_back(5);
  QByteArray data;
  uint32_t acc = 0;
  int bits = 0;
  for (int c : codes) {
    acc |= uint32_t(c) << bits, bits += 3;
    while (bits >= 8) data.append(char(acc & 0xFF)), acc >>= 8, bits -= 8;
  }
  if (bits) data.append(char(acc & 0xFF));
  g.append(char(data.size())).append(data).append('\0').append(';');
  return g;
}

// An icon file holding every image of the given single-image icon files.
QByteArray CombineIcons(const std::vector<QByteArray>& AIcons) {
  QByteArray head, body;
  head.append('\0').append('\0').append('\1').append('\0').append(char(AIcons.size())).append('\0');
  uint32_t offset = 6 + 16 * uint32_t(AIcons.size());
  for (const QByteArray& icon : AIcons) {
    QByteArray entry = icon.mid(6, 16);
    const QByteArray payload = icon.mid(22);
    for (int k = 0; k < 4; ++k) entry[12 + k] = char((offset >> (8 * k)) & 0xFF);
    head.append(entry), body.append(payload);
    offset += uint32_t(payload.size());
  }
  return head + body;
}

using PictureIOTest = test::PictureFileTest;

TEST_F(PictureIOTest, RasterFormatsOpenAs24BitPictures) {
  const QImage sample = Sample(16, 8);
  const TBitmap expected = FromQImage(sample);
  const TBitmap expectedGray = FromQImage(sample.convertToFormat(QImage::Format_Grayscale8));
  struct TCase {
    const char* Name;
    QByteArray Bytes;
    const TBitmap* Expected;
    int Tolerance;  // 0: exact
  };
  const TCase cases[] = {
      {"a.bmp", test::EncodeWithQt(sample, "bmp"), &expected, 0},
      {"a.png", test::EncodeWithQt(sample, "png"), &expected, 0},
      {"a.PNG", test::EncodeWithQt(sample, "png"), &expected, 0},
      {"a.tif", test::EncodeWithQt(sample, "tiff"), &expected, 0},
      {"a.tiff", test::EncodeWithQt(sample, "tiff"), &expected, 0},
      {"a.ppm", test::EncodeWithQt(sample, "ppm"), &expected, 0},
      {"a.pgm", test::EncodeWithQt(sample.convertToFormat(QImage::Format_Grayscale8), "pgm"), &expectedGray, 0},
      {"a.webp", test::EncodeWithQt(sample, "webp", 100), &expected, 3},
      {"a.jpg", test::EncodeWithQt(sample, "jpeg", 100), &expected, 3},
      {"a.jpeg", test::EncodeWithQt(sample, "jpeg", 100), &expected, 3},
      {"a.ico", test::EncodeWithQt(sample, "ico"), &expected, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::WriteFileBytes(Path(c.Name), c.Bytes);
    const TBitmap loaded = LoadPicture(Path(c.Name));
    ASSERT_EQ(loaded.PixelFormat(), pf24bit);
    ASSERT_EQ(loaded.Width(), 16);
    ASSERT_EQ(loaded.Height(), 8);
    if (c.Tolerance == 0)
      EXPECT_TRUE(test::SamePixels(loaded, *c.Expected));
    else
      EXPECT_LE(MeanDifference(loaded, *c.Expected), c.Tolerance);
  }
}

TEST_F(PictureIOTest, GifUsesItsColourTable) {
  const std::vector<QRgb> palette{qRgb(255, 0, 0), qRgb(0, 200, 0), qRgb(0, 0, 150), qRgb(10, 20, 30)};
  const TBitmap loaded = LoadPictureFromBytes(MakeGif(4, 2, {0, 1, 2, 3, 3, 2, 1, 0}, palette), "gif");
  const std::vector<TRGB24> expected{{0, 0, 255},  {0, 200, 0}, {150, 0, 0}, {30, 20, 10},
                                     {30, 20, 10}, {150, 0, 0}, {0, 200, 0}, {0, 0, 255}};
  EXPECT_EQ(test::Pixels(loaded), expected);
}

TEST_F(PictureIOTest, IconOpensItsLargestImage) {
  QImage small(16, 16, QImage::Format_RGB32), large(32, 24, QImage::Format_RGB32);
  small.fill(qRgb(255, 0, 0));
  large.fill(qRgb(0, 0, 255));
  for (const auto& order : {std::vector<QImage>{small, large}, std::vector<QImage>{large, small}}) {
    const TBitmap loaded = LoadPictureFromBytes(
        CombineIcons({test::EncodeWithQt(order[0], "ico"), test::EncodeWithQt(order[1], "ico")}), "ico");
    EXPECT_EQ(loaded.Width(), 32);
    EXPECT_EQ(loaded.Height(), 24);
    EXPECT_EQ(PixelAt(loaded, 5, 5), (TRGB24{255, 0, 0}));
  }
}

TEST_F(PictureIOTest, TransparencyIsFlattenedOntoWhite) {
  QImage image(3, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(0, 0, 0, 0));
  image.setPixel(1, 0, qRgba(0, 0, 0, 255));
  image.setPixel(2, 0, qRgba(0, 0, 0, 128));
  const TBitmap loaded = LoadPictureFromBytes(test::EncodeWithQt(image, "png"), "png");
  EXPECT_EQ(PixelAt(loaded, 0, 0), White);
  EXPECT_EQ(PixelAt(loaded, 1, 0), (TRGB24{0, 0, 0}));
  EXPECT_NEAR(PixelAt(loaded, 2, 0).G, 127, 1);
}

TEST_F(PictureIOTest, MetafilesRenderAtTheirNaturalSizeOntoWhite) {
  // WMF: 100 x 80 at 96 units per inch, the rectangle away from the origin (a renderer
  // that framed the drawing's extent would fill the picture with it).
  const TBitmap wmf = LoadPictureFromBytes(MakePlaceableWmf({100, 80, 20, 20, 60, 50, 200, 30, 10, 0}), "wmf");
  ASSERT_EQ(wmf.Width(), 100);
  ASSERT_EQ(wmf.Height(), 80);
  const TRGB24 red{10, 30, 200};
  EXPECT_EQ(PixelAt(wmf, 40, 35), red);
  EXPECT_EQ(PixelAt(wmf, 22, 22), red);
  EXPECT_EQ(PixelAt(wmf, 5, 5), White);
  EXPECT_EQ(PixelAt(wmf, 58, 35).R, 200);
  EXPECT_EQ(PixelAt(wmf, 75, 35), White);
  EXPECT_EQ(PixelAt(wmf, 40, 70), White);
  EXPECT_EQ(PixelAt(wmf, 95, 63), red);  // inside the triangle
  EXPECT_EQ(PixelAt(wmf, 83, 75), White);

  // EMF 96 x 48, rectangle 10..60 clipped to x < 35.
  test::WriteFileBytes(Path("clip.emf"), MakeClippedEmf({96, 48, 10, 10, 60, 40, 20, 40, 220, 35}));
  const TBitmap emf = LoadPicture(Path("clip.emf"));
  ASSERT_EQ(emf.Width(), 96);
  ASSERT_EQ(emf.Height(), 48);
  const TRGB24 blue{220, 40, 20};
  EXPECT_EQ(PixelAt(emf, 20, 25), blue);
  EXPECT_EQ(PixelAt(emf, 32, 38), blue);
  EXPECT_EQ(PixelAt(emf, 45, 25), White);  // inside the rectangle, outside the clip
  EXPECT_EQ(PixelAt(emf, 5, 5), White);
  EXPECT_EQ(PixelAt(emf, 80, 25), White);
}

TEST_F(PictureIOTest, LosslessFormatsRoundTripExactly) {
  const TBitmap original = test::MakeSynthetic(37, 19, 7);
  const TBitmap smooth = FromQImage(Sample(37, 19));
  for (const char* name : {"r.bmp", "r.png", "r.ppm", "r.tif", "r.TIFF", "r.webp"}) {
    SCOPED_TRACE(name);
    SavePicture(original, Path(name));
    EXPECT_TRUE(test::SamePixels(LoadPicture(Path(name)), original));
  }
  for (const char* name : {"r.jpg", "r.jpeg"}) {
    SCOPED_TRACE(name);
    SavePicture(smooth, Path(name));
    const TBitmap loaded = LoadPicture(Path(name));
    ASSERT_EQ(loaded.Width(), 37);
    EXPECT_LE(MeanDifference(loaded, smooth), 2);
  }
  // Only the targets: no temporary file stays behind.
  EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files).size(), 8);
}

// Each of the eight EXIF orientations reads upright; a saved JPEG carries no tag that would
// turn it again, and reads back upright, also when it keeps the source's Exif.
TEST_F(PictureIOTest, PhotosAreReadUprightAndSavedWithoutTheirOrientation) {
  const QImage upright = test::UprightQuadrants();
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(testing::Message() << "orientation " << orientation);
    const QByteArray jpeg = test::OrientedJpeg(upright, orientation);
    ASSERT_TRUE(test::HasExif(jpeg));
    const QString name = Path(QStringLiteral("o%1.jpg").arg(orientation));
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(jpeg);
    f.close();
    const TBitmap loaded = LoadPicture(name);
    EXPECT_EQ(test::UprightDifference(loaded, upright), "");
    EXPECT_EQ(test::UprightDifference(LoadPictureFromBytes(jpeg, "jpg"), upright), "");

    const QString saved = Path(QStringLiteral("s%1.jpg").arg(orientation));
    SavePicture(loaded, saved);
    QFile s(saved);
    ASSERT_TRUE(s.open(QIODevice::ReadOnly));
    EXPECT_FALSE(test::HasExif(s.readAll()));
    EXPECT_EQ(test::UprightDifference(LoadPicture(saved), upright), "");

    TPictureMetadata metadata;
    LoadPicture(name, &metadata);
    EXPECT_FALSE(metadata.Exif.empty());
    const QString kept = Path(QStringLiteral("k%1.jpg").arg(orientation));
    SavePicture(loaded, kept, {}, &metadata);
    QFile k(kept);
    ASSERT_TRUE(k.open(QIODevice::ReadOnly));
    EXPECT_TRUE(test::HasExif(k.readAll()));
    EXPECT_EQ(test::UprightDifference(LoadPicture(kept), upright), "");
  }
}

TEST_F(PictureIOTest, SaveFailuresLeaveNothingBehind) {
  const TBitmap picture = test::MakeSynthetic(5, 5, 1);
  EXPECT_EQ(test::PlatformErrorOf([&] { SavePicture(picture, Path("out.xyz")); }),
            "Unknown picture file extension (.xyz)");
  EXPECT_NE(test::PlatformErrorOf([&] { SavePicture(TBitmap(), Path("empty.png")); }).find("the picture is empty"),
            std::string::npos);
  const std::string missingDir = test::PlatformErrorOf([&] { SavePicture(picture, Path("no/such/dir/out.png")); });
  EXPECT_NE(missingDir.find("Cannot write picture file"), std::string::npos) << missingDir;
  // A failed save keeps the existing target as it was.
  test::WriteFileBytes(Path("keep.png"), "old");
  QFile(Path("keep.png")).setPermissions(QFile::ReadOwner);
  QFile(FDir.path()).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  const std::string readOnly = test::PlatformErrorOf([&] { SavePicture(picture, Path("keep.png")); });
  QFile(FDir.path()).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  if (readOnly != "(no error)") {  // root writes anywhere; the check means something only for others
    EXPECT_NE(readOnly.find("Cannot write picture file"), std::string::npos) << readOnly;
    QFile kept(Path("keep.png"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "old");
  }
  EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files), QStringList{"keep.png"});
}

TEST_F(PictureIOTest, FilesThatCannotBeOpenedNameTheSystemsReason) {
  const TBitmap picture = test::MakeSynthetic(5, 5, 1);
  ASSERT_TRUE(QDir(FDir.path()).mkdir("folder.png"));
  test::WriteFileBytes(Path("file"), "x");
  test::WriteFileBytes(Path("text.png"), "not a picture");
  struct TCase {
    const char* What;
    QString File;
    std::function<void()> Action;
    int ErrorNumber;  // -1: an EPlatformError that is not an EFileError
  };
  const TCase cases[] = {
      {"load missing", Path("missing.png"), [&] { LoadPicture(Path("missing.png")); }, ENOENT},
      {"load folder", Path("folder.png"), [&] { LoadPicture(Path("folder.png")); }, EISDIR},
      {"load damaged", Path("text.png"), [&] { LoadPicture(Path("text.png")); }, -1},
      {"save into missing folder", Path("no/out.png"), [&] { SavePicture(picture, Path("no/out.png")); }, ENOENT},
      {"save onto folder", Path("folder.png"), [&] { SavePicture(picture, Path("folder.png")); }, EISDIR},
      {"save under file", Path("file/out.png"), [&] { SavePicture(picture, Path("file/out.png")); }, ENOTDIR},
      {"save unknown type", Path("out.xyz"), [&] { SavePicture(picture, Path("out.xyz")); }, -1},
  };
  for (const TCase& c : cases) {
    try {
      c.Action();
      ADD_FAILURE() << c.What << ": no error";
    } catch (const EFileError& e) {
      EXPECT_EQ(e.ErrorNumber(), c.ErrorNumber) << c.What << ": " << e.what();
      EXPECT_EQ(e.FileName(), c.File.toStdString()) << c.What;
    } catch (const EPlatformError& e) {
      EXPECT_EQ(c.ErrorNumber, -1) << c.What << ": " << e.what();
    }
  }
}

// What the types tell a save dialog is what a save without options does: the default quality
// (or the lossless form where there is none) gives the same bytes, and the lossless form is
// there where they say so.
TEST_F(PictureIOTest, TheTypesSaveChoicesAreWhatASaveWithoutOptionsDoes) {
  const TBitmap picture = test::MakeSynthetic(24, 16, 4);
  int lossy = 0;
  for (const TPictureFileType& type : PictureFileTypes()) {
    if (!type.Writable) continue;
    const QString ext = QString::fromStdString(type.Extensions.front());
    SCOPED_TRACE(ext.toStdString());
    EXPECT_TRUE(type.TakesQuality || (!type.LosslessForm && !type.DefaultQuality));
    if (!type.TakesQuality) continue;
    ++lossy;
    TSaveOptions chosen;
    chosen.Quality = type.DefaultQuality;
    chosen.Lossless = !type.DefaultQuality;
    SavePicture(picture, Path("plain." + ext));
    if (chosen.Lossless && !type.LosslessForm) {
      EXPECT_THROW(SavePicture(picture, Path("chosen." + ext), chosen), EPlatformError);
      continue;
    }
    SavePicture(picture, Path("chosen." + ext), chosen);
    EXPECT_EQ(test::ReadFileBytes(Path("chosen." + ext)), test::ReadFileBytes(Path("plain." + ext)));
    if (type.LosslessForm) {
      TSaveOptions lossless;
      lossless.Lossless = true;
      SavePicture(picture, Path("lossless." + ext), lossless);
      EXPECT_TRUE(test::SamePixels(LoadPicture(Path("lossless." + ext)), picture));
    }
  }
  EXPECT_GE(lossy, 2);  // JPEG and WebP at least
  const std::vector<TPictureFileType> types = PictureFileTypes();
  const auto jpeg = std::find_if(types.begin(), types.end(), [](const auto& t) { return t.Extensions[0] == "jpeg"; });
  ASSERT_NE(jpeg, types.end());
  EXPECT_EQ(jpeg->DefaultQuality, 95);
  EXPECT_FALSE(jpeg->LosslessForm);
}

// Says stop once it has heard AStopAt of the work (from the start at 0, never above 1),
// keeping what it heard.
class TSaveWatch : public TWorkObserver {
 public:
  explicit TSaveWatch(double AStopAt) : FStopAt(AStopAt), FStop(AStopAt <= 0) {}
  bool StopRequested() override { return FStop.load(); }
  void Progress(double AFraction) override {
    Fractions.push_back(AFraction);
    if (AFraction >= FStopAt) FStop = true;
  }
  std::vector<double> Fractions;

 private:
  const double FStopAt;
  std::atomic<bool> FStop;
};

TEST_F(PictureIOTest, AStoppedSaveKeepsTheOldFileAndLeavesNoTemporary) {
  // Every writable type, stopped before it begins: at the latest before the rename.
  const TBitmap small = test::MakeSynthetic(24, 16, 2);
  for (const TPictureFileType& type : PictureFileTypes()) {
    if (!type.Writable) continue;
    const QString name = QStringLiteral("old.") + QString::fromStdString(type.Extensions.front());
    SCOPED_TRACE(name.toStdString());
    Write(name, "old");
    TSaveWatch watch(0);
    {
      const TObservedWork watched(watch);
      EXPECT_THROW(SavePicture(small, Path(name)), ECancelled);
    }
    EXPECT_EQ(test::ReadFileBytes(Path(name)), "old");
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    QFile::remove(Path(name));
  }

  // PNG reports each wave of its bands (two 2 MB bands a wave on one thread) and stops after
  // the first when asked to.
  struct TThreads {
    TThreads() { SetThreadCount(1); }
    ~TThreads() { SetThreadCount(0); }
  } threads;
  const TBitmap large = test::MakeSynthetic(1500, 1500, 3);  // 6.75 MB: four bands
  TSaveWatch whole(2), half(0.5);
  {
    const TObservedWork watched(whole);
    SavePicture(large, Path("whole.png"));
  }
  EXPECT_EQ(whole.Fractions, (std::vector<double>{0.5, 1}));
  Write("old.png", "old");
  {
    const TObservedWork watched(half);
    EXPECT_THROW(SavePicture(large, Path("old.png")), ECancelled);
  }
  EXPECT_EQ(half.Fractions, std::vector<double>{0.5});
  EXPECT_EQ(test::ReadFileBytes(Path("old.png")), "old");
  EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"old.png", "whole.png"}));

  // WebP reports its encoder's progress, lossy and lossless, and stops inside the encoder:
  // before the end of what it would report.
  const TBitmap webp = test::MakeSynthetic(600, 400, 4);
  TSaveOptions lossy;
  lossy.Quality = 90;
  for (const TSaveOptions& options : {lossy, TSaveOptions{}}) {
    SCOPED_TRACE(options.Quality ? "lossy" : "lossless");
    TSaveWatch all(2), part(0.3);
    {
      const TObservedWork watched(all);
      SavePicture(webp, Path("whole.webp"), options);
    }
    ASSERT_GE(all.Fractions.size(), 3u);
    EXPECT_TRUE(std::is_sorted(all.Fractions.begin(), all.Fractions.end()));
    EXPECT_GE(all.Fractions.front(), 0);
    EXPECT_LE(all.Fractions.back(), 1);
    Write("old.webp", "old");
    {
      const TObservedWork watched(part);
      EXPECT_THROW(SavePicture(webp, Path("old.webp"), options), ECancelled);
    }
    ASSERT_FALSE(part.Fractions.empty());
    EXPECT_LT(part.Fractions.size(), all.Fractions.size());
    EXPECT_EQ(test::ReadFileBytes(Path("old.webp")), "old");
    QFile::remove(Path("whole.webp"));
  }
  EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"old.png", "old.webp", "whole.png"}));
}

// The first extension of every writable type.
std::vector<std::string> WritableTypes() {
  std::vector<std::string> result;
  for (const TPictureFileType& type : PictureFileTypes())
    if (type.Writable) result.push_back(type.Extensions.front());
  return result;
}

// A save the disk cannot hold says so in the system's words, and leaves the old file as it
// was and no other: for every type, a picture that fits the file's buffer (only the last
// write fails, which a writer cannot see) and one that does not (the writer's own write
// fails). A folder where no temporary file can be made is named as the cause.
TEST_F(PictureIOTest, AFailedSaveSaysWhyAndKeepsTheOldFile) {
  test::TScratchMount disk(512);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const std::vector<std::string> types = WritableTypes();
  QStringList files{"filler"};
  for (const std::string& ext : types) {
    test::WriteFileBytes(QString::fromStdString(disk.Path("old." + ext)), "old");
    files << QString::fromStdString("old." + ext);
  }
  disk.Fill();
  const QString root = QString::fromStdString(disk.Root());
  const auto saving = [](const TBitmap& APicture, const QString& APath) {
    return test::PlatformErrorOf([&] { SavePicture(APicture, APath); });
  };
  for (const TBitmap& picture : {test::MakeSynthetic(4, 3, 1), test::MakeSynthetic(700, 520, 2)}) {
    for (const std::string& ext : types) {
      SCOPED_TRACE(testing::Message() << ext << ", " << picture.Width() << " x " << picture.Height());
      const QString path = QString::fromStdString(disk.Path("old." + ext));
      EXPECT_EQ(saving(picture, path),
                "Cannot write picture file \"" + path.toStdString() + "\": " + SystemReason(ENOSPC));
      EXPECT_EQ(test::ReadFileBytes(path), "old");
    }
  }
  files.sort();
  EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);

  ASSERT_TRUE(disk.MakeReadOnly());
  const QString path = QString::fromStdString(disk.Path("old.png"));
  EXPECT_EQ(saving(test::MakeSynthetic(4, 3, 1), path),
            QStringLiteral("Cannot write picture file \"%1\": the folder \"%2\" is not writable (%3)")
                .arg(path, root, QString::fromStdString(SystemReason(EROFS)))
                .toStdString());
}

// A save replaces the file that its name leads to, as it was: through links (which stay),
// with the file's permissions; a new file gets the process's. What is not a regular file (a
// pipe here, a device such as /dev/null alike) is never replaced.
TEST_F(PictureIOTest, ASaveReplacesTheFileItsNameLeadsTo) {
  const TBitmap picture = test::MakeSynthetic(6, 5, 3);
  const QString target = Write("target.png", "old"), link = Path("link.png"), fresh = Path("new.png");
  ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
  ASSERT_TRUE(QFile::link(target, Path("inner.png")));
  ASSERT_TRUE(QFile::link(Path("inner.png"), link));
  SavePicture(picture, link);
  SavePicture(picture, fresh);
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_TRUE(QFileInfo(Path("inner.png")).isSymLink());
  EXPECT_TRUE(test::SamePixels(LoadPicture(target), picture));
  const auto mode = [](const QString& APath) {
    struct stat st {};
    ::stat(QFile::encodeName(APath).constData(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(mode(target), 0640u);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode(fresh), 0666u & ~mask);
  EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
            QStringList({"inner.png", "link.png", "new.png", "target.png"}));

  const QString pipe = Path("pipe"), pipeLink = Path("pipe.png");
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
  ASSERT_TRUE(QFile::link(pipe, pipeLink));
  EXPECT_EQ(test::PlatformErrorOf([&] { SavePicture(picture, pipeLink); }),
            "Cannot write picture file \"" + pipeLink.toStdString() + "\": it is not a regular file");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(pipe).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A save whose encoder would take more memory than a save may is refused before anything is
// written (lossless WebP here, under a headroom of 1 MB); the lossy form of the same fits.
TEST_F(PictureIOTest, SavesBeyondTheMemoryBoundAreRefusedUpFront) {
  const TBitmap picture = test::MakeSynthetic(300, 200, 1);  // may take 3 x 180000 bytes and 1 MB
  const test::TSaveHeadroom headroom("1");
  const std::string refused = test::PlatformErrorOf([&] { SavePicture(picture, Path("big.webp")); });
  EXPECT_EQ(refused.rfind("Cannot write picture file \"" + Path("big.webp").toStdString() +
                              "\": saving 300 x 200 pixels as lossless .webp needs about 3 MB of memory",
                          0),
            0u)
      << refused;
  EXPECT_NE(refused.find("choose a quality below 100, or another type"), std::string::npos) << refused;
  TSaveOptions lossy;
  lossy.Quality = 100;  // WebP is lossless at its top quality
  EXPECT_EQ(test::PlatformErrorOf([&] { SavePicture(picture, Path("big.webp"), lossy); }), refused);
  EXPECT_TRUE(QDir(FDir.path()).entryList(QDir::Files).isEmpty());
  lossy.Quality = 90;
  SavePicture(picture, Path("big.webp"), lossy);
  EXPECT_EQ(LoadPicture(Path("big.webp")).Width(), 300);
}

TEST_F(PictureIOTest, FilesThatCannotBeReadGiveClearErrors) {
  EXPECT_EQ(test::PlatformErrorOf([&] { LoadPicture(Path("photo.xyz")); }), "Unknown picture file extension (.xyz)");
  EXPECT_EQ(test::PlatformErrorOf([&] { LoadPicture(Path("photo.Raw")); }), "Unknown picture file extension (.Raw)");
  EXPECT_EQ(test::PlatformErrorOf([] { LoadPictureFromBytes("x", "xyz"); }), "Unknown picture file extension (.xyz)");

  const std::string missing = test::PlatformErrorOf([&] { LoadPicture(Path("missing.png")); });
  EXPECT_NE(missing.find("Cannot open picture file \"" + Path("missing.png").toStdString() + "\""), std::string::npos)
      << missing;

  const QImage sample = Sample();
  const QImage photo = Sample(64, 48);
  struct TCase {
    const char* Name;
    QByteArray Bytes;
  };
  const QByteArray jpeg = test::EncodeWithQt(photo, "jpeg", 90), bmp = test::EncodeWithQt(photo, "bmp");
  const TCase cases[] = {
      {"empty.jpg", QByteArray()},
      {"text.png", "not a picture at all"},
      {"cut.jpg", jpeg.left(jpeg.size() * 2 / 3)},
      {"cut-at-end.jpg", jpeg.left(jpeg.size() - 2)},
      {"cut.bmp", bmp.left(bmp.size() - 10)},
      {"cut.png", test::EncodeWithQt(photo, "png").chopped(20)},
      {"cut.tif", test::EncodeWithQt(photo, "tiff").left(300)},
      {"cut.gif", MakeGif(4, 2, {0, 1, 2, 3, 3, 2, 1, 0}, {0, 0, 0, 0}).left(30)},
      {"cut.ppm", test::EncodeWithQt(photo, "ppm").chopped(5)},
      {"cut.webp", test::EncodeWithQt(photo, "webp").chopped(5)},
      {"cut.ico", test::EncodeWithQt(photo, "ico").chopped(5)},
      {"cut.wmf", MakePlaceableWmf({100, 80, 20, 20, 60, 50, 1, 2, 3, 0}).left(60)},
      {"cut.emf", MakeClippedEmf({96, 48, 10, 10, 60, 40, 1, 2, 3, 35}).left(80)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::WriteFileBytes(Path(c.Name), c.Bytes);
    const std::string error = test::PlatformErrorOf([&] { LoadPicture(Path(c.Name)); });
    EXPECT_EQ(error.rfind("Cannot read picture file \"" + Path(c.Name).toStdString() + "\": ", 0), 0u) << error;
  }
  EXPECT_EQ(test::PlatformErrorOf([&] { LoadPicture(Path("empty.jpg")); }),
            "Cannot read picture file \"" + Path("empty.jpg").toStdString() + "\": the file is empty");

  // What is not of the type its extension names is refused as such, before a reader (and its
  // library's lines) is reached; so is a PNG its library would stop on.
  const QByteArray png = test::EncodeWithQt(photo, "png");
  const std::pair<QByteArray, const char*> named[] = {
      {"jpg", "not a JPEG file (no JPEG signature)"},
      {"png", "not a PNG file (no PNG signature)"},
      {"bmp", "not a BMP file (no BMP signature)"},
      {"tif", "not a TIFF file (no TIFF signature)"},
      {"webp", "not a WebP file (no WebP signature)"},
      {"ico", "not an icon file (no icon signature)"},
      {"gif", "not a GIF file (no GIF signature)"},
      {"ppm", "not a portable pixmap file (no PNM signature)"},
      {"pgm", "not a portable pixmap file (no PNM signature)"},
  };
  for (const auto& [ext, reason] : named) {
    SCOPED_TRACE(ext.toStdString());
    EXPECT_EQ(test::PlatformErrorOf([&] { LoadPictureFromBytes("hello, this is text\n", ext); }),
              std::string("Cannot read picture data: ") + reason);
    EXPECT_EQ(test::PlatformErrorOf([&] { LoadPictureFromBytes(png, ext == "png" ? "jpg" : ext); }),
              std::string("Cannot read picture data: ") + (ext == "png" ? named[0].second : reason));
  }
  QByteArray zeroWidth = png;
  zeroWidth.replace(16, 4, QByteArray(4, '\0'));  // the width in IHDR, and the chunk's CRC to match
  const uLong ihdrCrc = crc32(0, reinterpret_cast<const Bytef*>(zeroWidth.constData() + 12), 17);
  for (int i = 0; i < 4; ++i) zeroWidth[29 + i] = char(ihdrCrc >> (24 - 8 * i));
  QByteArray badCrc = png;
  badCrc[badCrc.size() - 14] = char(badCrc[badCrc.size() - 14] ^ 1);  // a byte of the last IDAT's CRC
  for (const auto& [bytes, reason] :
       {std::pair{png.left(40), "the file is truncated"}, std::pair{zeroWidth, "the PNG header is not valid"},
        std::pair{badCrc, "the file is damaged (a CRC error in a critical chunk)"}}) {
    EXPECT_EQ(test::PlatformErrorOf([&] { LoadPictureFromBytes(bytes, "png"); }),
              std::string("Cannot read picture data: ") + reason);
  }
  EXPECT_EQ(test::PlatformErrorOf([&] { LoadPictureFromBytes(jpeg.left(jpeg.size() / 2), ".jpg"); }),
            "Cannot read picture data: the file is damaged or truncated");
}

TEST_F(PictureIOTest, PicturesBeyondTheMemoryLimitAreRefusedBeforeDecoding) {
  // Headers only: a reader that decoded first would fail on the missing pixels instead.
  EXPECT_EQ(test::PlatformErrorOf([] { LoadPictureFromBytes("P6\n30000 30000\n255\n", "ppm"); }),
            "The picture data is too large: 30000 x 30000 pixels need 3434 MB, more than the limit of 1024 MB "
            "(LUMARET_PICTURE_LIMIT_MB)");
  const std::string wmf = test::PlatformErrorOf([] {
    LoadPictureFromBytes(MakePlaceableWmf({30000, 30000, 0, 0, 1, 1, 0, 0, 0, 0}), "wmf");
  });
  EXPECT_EQ(wmf.rfind("The picture data is too large: 30000 x 30000 pixels", 0), 0u) << wmf;
  const std::string emf = test::PlatformErrorOf([] {
    LoadPictureFromBytes(MakeClippedEmf({30000, 30000, 0, 0, 1, 1, 0, 0, 0, 1}), "emf");
  });
  EXPECT_EQ(emf.rfind("The picture data is too large: 30000 x 30000 pixels", 0), 0u) << emf;

  // The limit is a setting: a 64 x 48 picture needs 12 KB at 4 bytes per pixel. A photo of
  // 50 megapixels passes the default limit (the image reader's own 128 MB limit follows ours).
  const QByteArray png = test::EncodeWithQt(Sample(64, 48), "png");
  SetPictureMemoryLimit(12287);
  EXPECT_EQ(PictureMemoryLimit(), 12287u);
  EXPECT_EQ(test::PlatformErrorOf([&] {
              LoadPictureFromBytes(png, "png");
            }).rfind("The picture data is too large: 64 x 48", 0),
            0u);
  SetPictureMemoryLimit(12288);
  EXPECT_EQ(LoadPictureFromBytes(png, "png").Width(), 64);
  SetPictureMemoryLimit(uint64_t{1024} << 20);
  QImage photo(8660, 5774, QImage::Format_RGB32);
  photo.fill(qRgb(90, 120, 30));
  EXPECT_EQ(LoadPictureFromBytes(test::EncodeWithQt(photo, "jpeg", 50), "jpg").Height(), 5774);
}

TEST_F(PictureIOTest, ReadableTypesAndDialogFilter) {
  const std::vector<std::string> readable = ReadablePictureExtensions();
  const QString filter = OpenPictureDialogFilter();
  EXPECT_TRUE(filter.startsWith("All pictures (*.bmp *.jpeg *.jpg *.ico *.wmf *.emf *.tif *.tiff *.png"))
      << filter.toStdString();
  EXPECT_TRUE(filter.endsWith(";;All files (*)"));
  for (const char* ext : {"bmp", "jpeg", "jpg", "ico", "wmf", "emf", "tif", "tiff", "png", "gif", "webp", "ppm"}) {
    EXPECT_NE(std::find(readable.begin(), readable.end(), ext), readable.end()) << ext;
    EXPECT_TRUE(filter.contains(QStringLiteral("*.%1").arg(ext)));
  }
  EXPECT_TRUE(filter.contains(";;Enhanced metafiles (*.emf);;"));
}

// Any bytes give an error or a 24-bit picture: every cut and a spread of flipped bytes.
TEST_F(PictureIOTest, DamagedBytesNeverGiveMoreThanAnError) {
  const QImage sample = Sample();
  const std::pair<const char*, QByteArray> seeds[] = {
      {"bmp", test::EncodeWithQt(sample, "bmp")},
      {"jpg", test::EncodeWithQt(sample, "jpeg")},
      {"png", test::EncodeWithQt(sample, "png")},
      {"tif", test::EncodeWithQt(sample, "tiff")},
      {"ico", test::EncodeWithQt(sample, "ico")},
      {"gif", MakeGif(4, 2, {0, 1, 2, 3, 3, 2, 1, 0}, {0, 0, 0, 0})},
      {"ppm", test::EncodeWithQt(sample, "ppm")},
      {"webp", test::EncodeWithQt(sample, "webp")},
      {"wmf", MakePlaceableWmf({100, 80, 20, 20, 60, 50, 1, 2, 3, 0})},
      {"emf", MakeClippedEmf({96, 48, 10, 10, 60, 40, 1, 2, 3, 35})},
  };
  SetPictureMemoryLimit(uint64_t{64} << 20);
  for (const auto& [ext, bytes] : seeds) {
    SCOPED_TRACE(ext);
    std::vector<QByteArray> variants;
    for (int n = 0; n < bytes.size(); n += std::max<int>(1, bytes.size() / 97)) variants.push_back(bytes.left(n));
    for (int i = 0; i < bytes.size(); i += std::max<int>(1, bytes.size() / 61))
      for (char v : {char(0x00), char(0xFF), char(0x7F)}) {
        QByteArray b = bytes;
        b[i] = v;
        variants.push_back(b);
      }
    for (const QByteArray& v : variants) {
      try {
        const TBitmap bitmap = LoadPictureFromBytes(v, ext);
        EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
        EXPECT_FALSE(bitmap.Empty());
      } catch (const EPlatformError&) {
      }
    }
  }
}

TEST_F(PictureIOTest, PicturesLoadFromSeveralThreadsAtOnce) {
  const test::TEncodedPictures inputs = {
      {"wmf", MakePlaceableWmf({100, 80, 20, 20, 60, 50, 200, 30, 10, 0})},
      {"emf", MakeClippedEmf({96, 48, 10, 10, 60, 40, 20, 40, 220, 35})},
      {"png", test::EncodeWithQt(Sample(), "png")},
      {"jpg", test::EncodeWithQt(Sample(), "jpeg")},
  };
  EXPECT_TRUE(test::LoadsAlikeOnThreads(inputs));
}

// The formats that go row by row into the bitmap give what Qt's own conversion gives; a
// picture with any pixel not fully opaque (the last one included) is flattened onto white.
TEST(FromQImage, DirectRowsMatchQtsConversionAndFlatteningOntoWhite) {
  struct TCase {
    const char* Name;
    QImage::Format Format;
    bool SemiTransparent;  // alpha 0..255 over the picture, else only the last pixel at 128
    bool Opaque;
  };
  const TCase cases[] = {
      {"ARGB32 opaque", QImage::Format_ARGB32, false, true},
      {"ARGB32_Premultiplied opaque", QImage::Format_ARGB32_Premultiplied, false, true},
      {"RGB32", QImage::Format_RGB32, false, true},
      {"RGB888", QImage::Format_RGB888, false, true},
      {"BGR888", QImage::Format_BGR888, false, true},
      {"ARGB32 semi-transparent", QImage::Format_ARGB32, true, false},
      {"ARGB32 last pixel not opaque", QImage::Format_ARGB32, false, false},
      {"ARGB32_Premultiplied semi-transparent", QImage::Format_ARGB32_Premultiplied, true, false},
  };
  for (const TCase& c : cases) {
    QImage source(5, 3, QImage::Format_ARGB32);  // odd width: the 24-bit rows are padded
    uint32_t seed = 12345;
    auto next = [&seed] { return int((seed = seed * 1103515245u + 12345u) >> 24); };
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const int alpha = c.Opaque ? 255 : (c.SemiTransparent ? next() : (x == 4 && y == 2 ? 128 : 255));
        const int r = next(), g = next(), b = next();
        source.setPixel(x, y, qRgba(r, g, b, alpha));
      }
    const QImage image = source.convertToFormat(c.Format);
    QImage expected;
    if (c.Opaque) {
      expected = image.convertToFormat(QImage::Format_BGR888);
    } else {
      QImage flat(image.size(), QImage::Format_RGB32);
      flat.fill(Qt::white);
      QPainter painter(&flat);
      painter.drawImage(0, 0, image);
      painter.end();
      expected = flat.convertToFormat(QImage::Format_BGR888);
    }
    const TBitmap bitmap = FromQImage(image);
    ASSERT_EQ(bitmap.PixelFormat(), pf24bit) << c.Name;
    ASSERT_EQ(bitmap.Width(), 5) << c.Name;
    ASSERT_EQ(bitmap.Height(), 3) << c.Name;
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(std::memcmp(bitmap.ScanLine(y), expected.constScanLine(y), 15), 0) << c.Name << ", row " << y;
  }
}

// Without a file: the bytes that SavePictureData gives are those SavePicture writes, with the
// metadata kept, and LoadPictureData reads them as LoadPicture reads the file, its messages
// naming the file. Nothing is made on disk.
TEST_F(PictureIOTest, PictureDataInMemoryIsTheFilesBytes) {
  const TBitmap picture = test::MakeSynthetic(37, 23, 5);
  TPictureMetadata source;
  source.Comment = "kept";
  for (const char* ext : {"png", "jpg", "tif", "bmp", "ppm", "webp"}) {
    SCOPED_TRACE(ext);
    const QString name = Path(QStringLiteral("p.%1").arg(QLatin1String(ext)));
    const QString unsaved = Path(QStringLiteral("memory.%1").arg(QLatin1String(ext)));
    SavePicture(picture, name, {}, &source);
    const QByteArray bytes = SavePictureData(picture, unsaved, {}, &source);
    EXPECT_EQ(bytes, test::ReadFileBytes(name));
    EXPECT_FALSE(QFile::exists(unsaved));
    TPictureMetadata fromFile, fromData;
    EXPECT_TRUE(test::SamePixels(LoadPictureData(bytes, unsaved, &fromData), LoadPicture(name, &fromFile)));
    EXPECT_EQ(fromData, fromFile);
  }
  const QByteArray damaged("II*\0 nope", 9);
  std::string fromFile = test::PlatformErrorOf([&] { LoadPicture(Write("x.tif", damaged)); });
  const std::string path = Path("x.tif").toStdString();
  ASSERT_NE(fromFile.find(path), std::string::npos) << fromFile;
  fromFile.replace(fromFile.find(path), path.size(), "in/x.tif");
  EXPECT_EQ(test::PlatformErrorOf([&] { LoadPictureData(damaged, "in/x.tif"); }), fromFile);
  EXPECT_EQ(test::PlatformErrorOf([&] { SavePictureData(picture, "a.xyz"); }), "Unknown picture file extension (.xyz)");
}

// PPM and BMP files of plain rows are read from the file a band of rows at a time: pictures of
// several bands, bottom up and top down, come out as from the bytes in memory, and the memory
// limit refuses them as it refuses the bytes.
TEST_F(PictureIOTest, PlainRowsAreReadFromTheFileInBands) {
  const TBitmap picture = test::MakeSynthetic(1500, 1000, 9);  // 4.5 MB of rows: two bands
  const QString ppm = Path("bands.ppm"), bmp = Path("bands.bmp");
  SavePicture(picture, ppm), SavePicture(picture, bmp);
  QByteArray topDown = test::ReadFileBytes(bmp).left(54);
  const qsizetype stride = 4500;
  for (int i = 0; i < 4; ++i) topDown[22 + i] = char(static_cast<uint32_t>(-1000) >> (8 * i));
  for (int r = 999; r >= 0; --r) topDown += test::ReadFileBytes(bmp).mid(54 + r * stride, stride);
  const QString topDownBmp = Write("top-down.bmp", topDown);
  for (const QString& name : {ppm, bmp, topDownBmp}) {
    SCOPED_TRACE(name.toStdString());
    TPictureMetadata metadata;
    metadata.Comment = "not in the file";
    EXPECT_TRUE(test::SamePixels(LoadPicture(name, &metadata), picture));
    EXPECT_EQ(metadata, TPictureMetadata());
    EXPECT_TRUE(test::SamePixels(LoadPictureData(test::ReadFileBytes(name), name), picture));
  }
  SetPictureMemoryLimit(uint64_t{5} << 20);
  const std::string fromFile = test::PlatformErrorOf([&] { LoadPicture(ppm); });
  EXPECT_NE(fromFile.find("too large: 1500 x 1000 pixels"), std::string::npos) << fromFile;
  EXPECT_EQ(test::PlatformErrorOf([&] { LoadPictureData(test::ReadFileBytes(ppm), ppm); }), fromFile);
}

}  // namespace
}  // namespace lumaret
