#pragma once
// The fixture of the picture-file and codec tests: a temporary folder for each test, and the
// memory limit back at 1 GiB whatever a test before it set; the headroom of saves for a scope.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>
#include <cstdint>

#include <lumaret/pictureio/PictureIO.h>

#include "tests/support/QtPictures.h"

namespace lumaret::test {

class PictureFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    SetPictureMemoryLimit(uint64_t{1024} << 20);
  }
  QString Path(const QString& AName) const { return FDir.filePath(AName); }
  // The folder's file AName holding ABytes; its path.
  QString Write(const QString& AName, const QByteArray& ABytes) {
    WriteFileBytes(Path(AName), ABytes);
    return Path(AName);
  }

  QTemporaryDir FDir;
};

// The headroom of a save's memory bound (LUMARET_SAVE_HEADROOM_MB) set for a scope.
class TSaveHeadroom {
 public:
  explicit TSaveHeadroom(const char* AMegabytes) { qputenv("LUMARET_SAVE_HEADROOM_MB", AMegabytes); }
  ~TSaveHeadroom() { qunsetenv("LUMARET_SAVE_HEADROOM_MB"); }
  TSaveHeadroom(const TSaveHeadroom&) = delete;
  TSaveHeadroom& operator=(const TSaveHeadroom&) = delete;
};

}  // namespace lumaret::test
