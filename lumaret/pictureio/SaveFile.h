#pragma once
// A file written whole or not at all: the bytes go to a temporary file in the target's folder
// (unnamed where the file system has them, so that not even a killed process leaves one
// behind), which replaces the target only on Commit(). A file that is not committed leaves the
// target as it was and no temporary file. Every failure carries the system's own reason
// (SystemReason of the errno), kept from the first failed write to the end: a writer that
// ignores a failed write cannot make the file look complete.
#include <QIODevice>
#include <QString>
#include <cstddef>
#include <string>
#include <vector>

namespace lumaret {

// strerror's text for AErrno; a file past the size limit (EFBIG) says that limit was reached.
std::string SystemReason(int AErrno);

class TSaveFile final : public QIODevice {
 public:
  // A link as AFileName is followed: its target is replaced, the link stays.
  explicit TSaveFile(const QString& AFileName);
  ~TSaveFile() override;
  TSaveFile(const TSaveFile&) = delete;
  TSaveFile& operator=(const TSaveFile&) = delete;

  // Makes the temporary file (WriteOnly only). False with errorString() the reason: the folder
  // is not writable or does not exist, the existing file is not writable or not a regular file
  // (a device, a pipe), or the system's.
  // From here on a write past the process's file size limit fails with EFBIG: the default
  // action of SIGXFSZ, which would end the process, is ignored (a handler of the host stays).
  bool open(OpenMode AMode) override;
  // Writes what is buffered, syncs it and puts the file in the target's place; false with
  // errorString() the reason of the first failure, the target untouched. The device is closed
  // either way.
  bool Commit();
  // Whether a write has failed; errorString() says why.
  bool WriteFailed() const { return FFailed; }

  bool isSequential() const override { return false; }
  qint64 size() const override { return FEnd; }
  void close() override;  // discards the file

 protected:
  qint64 readData(char* AData, qint64 AMaxSize) override;
  qint64 writeData(const char* AData, qint64 ASize) override;

 private:
  bool Flush();
  bool WriteAt(const char* AData, size_t ASize, qint64 AAt);
  bool Fail(int AErrno);
  void Discard();

  QString FFileName;
  std::string FTarget, FNamed;  // the file replaced; the temporary file's name when it has one
  int FFd = -1;
  bool FFailed = false;
  std::vector<char> FBuffer;
  qint64 FBufferAt = 0;  // the file offset of FBuffer's first byte
  qint64 FEnd = 0;       // the size of the file, its buffered bytes counted
};

}  // namespace lumaret
