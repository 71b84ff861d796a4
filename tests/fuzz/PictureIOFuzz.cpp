// Fuzz target for the picture reader: the first byte picks the file type, the rest is the
// file, read by LoadPictureFromBytes under a small memory limit. The result is an
// EPlatformError or a 24-bit bitmap within the limit; any other exception aborts the run,
// and ASan, UBSan and libFuzzer's -malloc_limit_mb, -rss_limit_mb and -timeout catch the rest.
#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/platform/Errors.h>

#include "tests/fuzz/FuzzCheck.h"

using namespace lumaret;

namespace {

// The first byte of an input names its type (make_damaged.py writes the seeds in this order).
constexpr const char* FuzzedTypes[] = {"bmp", "png", "gif", "ppm", "tif",  "jpg",  "webp", "ico",
                                       "wmf", "emf", "pgm", "pbm", "heic", "avif", "jxl"};
constexpr uint64_t Limit = 16u << 20;
// Types left out of this run (LUMARET_FUZZ_SKIP_TYPES, comma-separated), for the smoke run
// while a fault found in one reader is being fixed.
bool GSkip[std::size(FuzzedTypes)] = {};
// One type for every input whatever its first byte (LUMARET_FUZZ_TYPE), for long runs of one
// reader; -1 for the type the first byte names.
int GOnly = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* AArgc, char*** AArgv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication* app = new QGuiApplication(*AArgc, *AArgv);  // for the whole run
  (void)app;
  SetPictureMemoryLimit(Limit);
  if (const char* skip = std::getenv("LUMARET_FUZZ_SKIP_TYPES")) {
    const QStringList names = QString::fromLatin1(skip).split(',');
    for (size_t i = 0; i < std::size(FuzzedTypes); ++i) GSkip[i] = names.contains(QString::fromLatin1(FuzzedTypes[i]));
  }
  if (const char* only = std::getenv("LUMARET_FUZZ_TYPE")) {
    for (size_t i = 0; i < std::size(FuzzedTypes); ++i)
      if (QString::fromLatin1(only) == QLatin1String(FuzzedTypes[i])) GOnly = static_cast<int>(i);
    if (GOnly < 0) {
      std::fprintf(stderr, "LUMARET_FUZZ_TYPE names no type of this target: %s\n", only);
      std::exit(2);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  const size_t index = GOnly >= 0 ? static_cast<size_t>(GOnly) : AData[0] % std::size(FuzzedTypes);
  if (GSkip[index]) return 0;
  const QString type = QString::fromLatin1(FuzzedTypes[index]);
  const QByteArray bytes(reinterpret_cast<const char*>(AData + 1), static_cast<qsizetype>(ASize - 1));
  try {
    const TBitmap picture = LoadPictureFromBytes(bytes, type);
    FUZZ_CHECK(picture.PixelFormat() == pf24bit);
    FUZZ_CHECK(picture.Width() >= 1 && picture.Height() >= 1);
    FUZZ_CHECK(static_cast<uint64_t>(picture.BytesPerRow()) * static_cast<uint64_t>(picture.Height()) <= Limit);
  } catch (const EPlatformError& e) {
    FUZZ_CHECK(*e.what() != '\0');
  }
  return 0;
}
