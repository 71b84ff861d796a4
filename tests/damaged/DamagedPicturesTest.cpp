// Every generated damaged or odd picture file (make_damaged.py) through LoadPicture and
// LoadPictureFromBytes under a small memory limit: the right 24-bit picture, or an
// EPlatformError with a message; never another exception, a crash or a long run, nor a line
// of a library on standard error. Both entry points must agree on every file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/platform/Errors.h>

namespace lumaret {
namespace {

// One load's outcome: Picture is empty when the loader threw EPlatformError, and Error then holds
// its text. A text that is itself empty is reported by CheckCase.
struct TLoaded {
  std::optional<TBitmap> Picture;
  std::string Error;
};

// Only EPlatformError is turned into a result. Another exception type passes through and fails the
// test, which is how a stray library exception is noticed.
template <typename F>
TLoaded Load(F&& ALoad) {
  TLoaded out;
  try {
    out.Picture = ALoad();
  } catch (const EPlatformError& e) {
    out.Error = e.what();
  }
  return out;
}

class DamagedPictures : public ::testing::Test {
 protected:
  // Runs once before the tests of the suite, so the generator script is started a single time. An
  // ASSERT that fails here returns early and leaves Manifest null.
  static void SetUpTestSuite() {
    Dir = new QTemporaryDir;
    ASSERT_TRUE(Dir->isValid());
    QProcess make;
    make.start(LUMARET_PYTHON, {LUMARET_MAKE_DAMAGED, Dir->path()});
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    QFile manifest(Dir->filePath("manifest.json"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    Manifest = new QJsonObject(QJsonDocument::fromJson(manifest.readAll()).object());
  }
  static void TearDownTestSuite() {
    delete Manifest;
    delete Dir;
    Manifest = nullptr;
    Dir = nullptr;
  }
  // Without a manifest this gives an empty array; the test's size check then stops before
  // LimitBytes would dereference Manifest.
  static QJsonArray Cases() { return Manifest ? (*Manifest)["cases"].toArray() : QJsonArray(); }
  // Widened before the shift, so a limit of 4096 becomes 2^32 bytes instead of overflowing an int.
  static uint64_t LimitBytes() { return static_cast<uint64_t>((*Manifest)["limit_mb"].toInt()) << 20; }

  static QTemporaryDir* Dir;
  static QJsonObject* Manifest;
};
QTemporaryDir* DamagedPictures::Dir = nullptr;
QJsonObject* DamagedPictures::Manifest = nullptr;

bool SameBitmap(const TBitmap& A, const TBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height() || A.PixelFormat() != B.PixelFormat()) return false;
  // Compares three bytes per pixel and leaves out any padding at the end of a row.
  for (int y = 0; y < A.Height(); ++y)
    if (std::memcmp(A.ScanLine(y), B.ScanLine(y), static_cast<size_t>(A.Width()) * 3) != 0) return false;
  return true;
}

// The checks of one case; returns the problems found.
std::vector<std::string> CheckCase(const QJsonObject& ACase, const TLoaded& ALoaded, uint64_t ALimit) {
  std::vector<std::string> problems;
  const QString expect = ACase["expect"].toString();
  if (!ALoaded.Picture) {
    // Refusing is a problem only for "valid" and "any"; with other expectations just the message
    // is checked.
    if (expect == "valid" || expect == "any") problems.push_back("refused a valid picture: " + ALoaded.Error);
    if (ALoaded.Error.empty()) problems.push_back("error without a message");
    return problems;
  }
  const TBitmap& bitmap = *ALoaded.Picture;
  if (expect == "error") problems.push_back("loaded a file that must be refused");
  if (bitmap.PixelFormat() != pf24bit) problems.push_back("not a 24-bit bitmap");
  if (bitmap.Width() < 1 || bitmap.Height() < 1) problems.push_back("an empty picture");
  if (static_cast<uint64_t>(bitmap.BytesPerRow()) * static_cast<uint64_t>(bitmap.Height()) > ALimit)
    problems.push_back("a picture beyond the memory limit");
  // The reads below rely on three bytes per pixel and at least one row and column, so they are
  // reached only once those checks have held.
  if (!problems.empty()) return problems;
  if (expect == "any" && ACase.contains("center")) {
    const QJsonArray want = ACase["center"].toArray();
    // Integer halves pick the pixel: 5 x 4 gives column 2, row 2. The manifest lists R, G, B while
    // the row stores B, G, R, and the match must be exact.
    const uint8_t* q = bitmap.ScanLine(bitmap.Height() / 2) + 3 * (bitmap.Width() / 2);
    if (q[2] != want[0].toInt() || q[1] != want[1].toInt() || q[0] != want[2].toInt())
      problems.push_back("middle pixel " + std::to_string(q[2]) + "," + std::to_string(q[1]) + "," +
                         std::to_string(q[0]));
  }
  if (expect != "valid") return problems;
  // A case without "tol" gets 0, an exact match.
  const int tol = ACase["tol"].toInt();
  for (const QJsonValue& alt : ACase["alts"].toArray()) {
    const QJsonArray size = alt["size"].toArray();
    // The first alternative of the bitmap's size decides, even if its pixels fail; later ones of
    // that size are not tried.
    if (size[0].toInt() != bitmap.Width() || size[1].toInt() != bitmap.Height()) continue;
    for (const QJsonValue& p : alt["pixels"].toArray()) {
      // An entry is x, y, R, G, B, hence the offset 2 for the channels.
      const QJsonArray px = p.toArray();
      const int x = px[0].toInt(), y = px[1].toInt();
      const uint8_t* q = bitmap.ScanLine(y) + 3 * x;  // B, G, R
      const int got[3] = {q[2], q[1], q[0]};
      for (int c = 0; c < 3; ++c)
        if (std::abs(got[c] - px[2 + c].toInt()) > tol)
          problems.push_back("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                             std::to_string(got[0]) + "," + std::to_string(got[1]) + "," + std::to_string(got[2]));
    }
    return problems;
  }
  problems.push_back("unexpected size " + std::to_string(bitmap.Width()) + " x " + std::to_string(bitmap.Height()));
  return problems;
}

// Standard error goes to a file while it lives; Text() is what was written.
class TStandardErrorCapture {
 public:
  explicit TStandardErrorCapture(const QString& AFile) : FFile(AFile) {
    // Flushed first so that text already buffered goes to the old target and is not counted as
    // captured. Redirecting descriptor 2 itself also catches code that writes without stdio.
    std::fflush(stderr);
    FSaved = ::dup(2);
    const int fd = ::open(QFile::encodeName(AFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~TStandardErrorCapture() { Restore(); }
  // A copy would restore and close the same saved descriptor a second time.
  TStandardErrorCapture(const TStandardErrorCapture&) = delete;
  TStandardErrorCapture& operator=(const TStandardErrorCapture&) = delete;
  std::string Text() {
    // The capture ends here: restoring flushes pending text into the file before it is read, and
    // later output goes to the real standard error.
    Restore();
    QFile file(FFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("(not captured)");
  }

 private:
  void Restore() {
    // Makes a second call do nothing, as the destructor still runs after Text().
    if (FSaved < 0) return;
    std::fflush(stderr);
    ::dup2(FSaved, 2);
    ::close(FSaved);
    FSaved = -1;
  }
  QString FFile;
  int FSaved = -1;
};

TEST_F(DamagedPictures, EveryFileGivesTheRightPictureOrAClearErrorBothWays) {
  ASSERT_GT(Cases().size(), 0);
  const uint64_t previous = PictureMemoryLimit();
  SetPictureMemoryLimit(LimitBytes());
  TStandardErrorCapture libraries(Dir->filePath("stderr.txt"));
  for (const QJsonValue& value : Cases()) {
    const QJsonObject c = value.toObject();
    // Setting the variable to anything, even an empty string, includes these cases.
    if (c.contains("known_fault") && !std::getenv("LUMARET_DAMAGED_KNOWN")) continue;  // reported, not fixed yet
    const QString path = Dir->filePath(c["file"].toString());
    SCOPED_TRACE(c["file"].toString().toStdString() + " (" + c["why"].toString().toStdString() + ")");
    QElapsedTimer timer;
    timer.start();
    const TLoaded fromFile = Load([&] { return LoadPicture(path); });
    EXPECT_LT(timer.elapsed(), 10000);
    for (const std::string& problem : CheckCase(c, fromFile, LimitBytes())) ADD_FAILURE() << problem;

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Bytes carry no file name, so the suffix, such as "png" from "a.png", is passed along.
    const TLoaded fromBytes = Load([&] { return LoadPictureFromBytes(bytes, QFileInfo(path).suffix()); });
    // The two error texts may differ; only success or refusal has to match.
    EXPECT_EQ(fromBytes.Picture.has_value(), fromFile.Picture.has_value()) << fromFile.Error << fromBytes.Error;
    if (fromBytes.Picture && fromFile.Picture) {
      EXPECT_TRUE(SameBitmap(*fromBytes.Picture, *fromFile.Picture));
    }
  }
  SetPictureMemoryLimit(previous);
  EXPECT_EQ(libraries.Text(), "") << "lines of the libraries reached standard error";
}

}  // namespace
}  // namespace lumaret
