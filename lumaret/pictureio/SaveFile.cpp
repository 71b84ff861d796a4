#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include <lumaret/pictureio/SaveFile.h>

namespace lumaret {
namespace {

// Writers hand over rows and strips of a few kilobytes; they reach the system a megabyte at a time.
constexpr size_t BufferBytes = size_t{1} << 20;

void IgnoreFileSizeSignal() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
        current.sa_handler == SIG_DFL)
      std::signal(SIGXFSZ, SIG_IGN);
  });
}

std::string Encoded(const QString& AName) { return QFile::encodeName(AName).toStdString(); }

// A name in ADir that no file has yet, hidden beside ABase.
std::string FreshName(const std::string& ADir, const std::string& ABase) {
  static constexpr char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937 random{std::random_device{}()};
  std::string name = ADir + "/." + ABase + ".";
  for (int i = 0; i < 8; ++i) name += Digits[random() % (sizeof Digits - 1)];
  return name + ".tmp";
}

}  // namespace

std::string SystemReason(int AErrno) {
  char buffer[256];
  const std::string text = ::strerror_r(AErrno, buffer, sizeof buffer);
  return AErrno == EFBIG ? "the file size limit was reached (" + text + ")" : text;
}

TSaveFile::TSaveFile(const QString& AFileName) : FFileName(AFileName) {}

TSaveFile::~TSaveFile() { Discard(); }

bool TSaveFile::open(OpenMode AMode) {
  const auto refuse = [this](const QString& AReason) {
    setErrorString(AReason);
    return false;
  };
  if (isOpen() || (AMode & ReadOnly) || (AMode & Append) || !(AMode & WriteOnly))
    return refuse(QStringLiteral("the file can be opened once, for writing only"));
  IgnoreFileSizeSignal();
  const QFileInfo link(FFileName);
  // The end of a chain of links; a dangling link's target is made.
  const QFileInfo target(!link.isSymLink() ? link.absoluteFilePath()
                                           : (link.exists() ? link.canonicalFilePath() : link.symLinkTarget()));
  const QString folder = target.absolutePath();
  const auto folderReason = [&folder](int AErrno) {
    const QString system = QString::fromStdString(SystemReason(AErrno));
    if (AErrno == EACCES || AErrno == EPERM || AErrno == EROFS)
      return QStringLiteral("the folder \"%1\" is not writable (%2)").arg(folder, system);
    if (AErrno == ENOENT || AErrno == ENOTDIR) return QStringLiteral("the folder \"%1\" does not exist").arg(folder);
    return system;
  };

  FTarget = Encoded(target.absoluteFilePath());
  const std::string dir = Encoded(folder);
  struct stat existing {};
  const bool exists = ::stat(FTarget.c_str(), &existing) == 0;
  // Never a device or a pipe replaced by a regular file (through a link, as root, /dev/null).
  if (exists && S_ISDIR(existing.st_mode)) return refuse(QString::fromStdString(SystemReason(EISDIR)));
  if (exists && !S_ISREG(existing.st_mode)) return refuse(QStringLiteral("it is not a regular file"));
  if (exists && ::faccessat(AT_FDCWD, FTarget.c_str(), W_OK, AT_EACCESS) != 0) {
    const int error = errno;
    return refuse(
        error == EROFS
            ? folderReason(error)
            : QStringLiteral("the file is not writable (%1)").arg(QString::fromStdString(SystemReason(error))));
  }
  FFd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  // File systems without unnamed files: a hidden one beside the target.
  if (FFd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    const std::string base = Encoded(target.fileName());
    for (int attempt = 0; attempt < 100 && FFd < 0; ++attempt) {
      FNamed = FreshName(dir, base);
      FFd = ::open(FNamed.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
      if (FFd < 0 && errno != EEXIST) break;
    }
    if (FFd < 0) FNamed.clear();
  }
  if (FFd < 0) return refuse(folderReason(errno));
  // The replaced file's permissions stay; a new file gets the process's (0666 less the umask).
  if (exists) ::fchmod(FFd, existing.st_mode & 0777);
  FFailed = false;
  FBuffer.clear();
  FBufferAt = FEnd = 0;
  return QIODevice::open(AMode);
}

qint64 TSaveFile::readData(char*, qint64) { return -1; }

qint64 TSaveFile::writeData(const char* AData, qint64 ASize) {
  if (FFailed || FFd < 0) return -1;
  const qint64 at = pos();
  const auto size = static_cast<size_t>(ASize);
  // A seek back (a TIFF header written last) or a full buffer sends what is buffered first.
  if (!FBuffer.empty() &&
      (at != FBufferAt + static_cast<qint64>(FBuffer.size()) || FBuffer.size() + size > BufferBytes) && !Flush())
    return -1;
  if (size >= BufferBytes) {
    if (!WriteAt(AData, size, at)) return -1;
  } else {
    if (FBuffer.empty()) FBufferAt = at;
    if (FBuffer.capacity() < BufferBytes) FBuffer.reserve(BufferBytes);
    FBuffer.insert(FBuffer.end(), AData, AData + size);
  }
  FEnd = std::max(FEnd, at + ASize);
  return ASize;
}

bool TSaveFile::Flush() {
  if (!WriteAt(FBuffer.data(), FBuffer.size(), FBufferAt)) return false;
  FBuffer.clear();
  return true;
}

bool TSaveFile::WriteAt(const char* AData, size_t ASize, qint64 AAt) {
  off_t at = AAt;
  while (ASize > 0) {
    const ssize_t n = ::pwrite(FFd, AData, ASize, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(n < 0 ? errno : EIO);
    AData += n, ASize -= static_cast<size_t>(n), at += n;
  }
  return true;
}

bool TSaveFile::Fail(int AErrno) {
  FFailed = true;
  setErrorString(QString::fromStdString(SystemReason(AErrno)));
  return false;
}

bool TSaveFile::Commit() {
  if (FFd < 0) {
    setErrorString(QStringLiteral("the file is not open"));
    return false;
  }
  bool ok = !FFailed && Flush();
  // A file system that cannot sync this file (EINVAL) has nothing to sync.
  if (ok && ::fdatasync(FFd) != 0 && errno != EINVAL) ok = Fail(errno);
  if (ok && FNamed.empty()) {
    // The unnamed file gets a name through the process's link to it, then takes the target's.
    const std::string self = "/proc/self/fd/" + std::to_string(FFd);
    const std::string dir = FTarget.substr(0, FTarget.rfind('/'));
    const std::string base = FTarget.substr(FTarget.rfind('/') + 1);
    int linked = -1;
    for (int attempt = 0; attempt < 100 && linked != 0; ++attempt) {
      FNamed = FreshName(dir, base);
      linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, FNamed.c_str(), AT_SYMLINK_FOLLOW);
      // Without /proc: the descriptor itself, which needs a capability not every process has.
      if (linked != 0 && errno == ENOENT) linked = ::linkat(FFd, "", AT_FDCWD, FNamed.c_str(), AT_EMPTY_PATH);
      if (linked != 0 && errno != EEXIST) break;
    }
    if (linked != 0) {
      FNamed.clear();
      ok = Fail(errno);
    }
  }
  const int fd = std::exchange(FFd, -1);
  if (::close(fd) != 0 && errno != EINTR && ok) ok = Fail(errno);
  if (ok && ::rename(FNamed.c_str(), FTarget.c_str()) != 0) ok = Fail(errno);
  if (ok) FNamed.clear();
  Discard();
  return ok;
}

void TSaveFile::close() { Discard(); }

void TSaveFile::Discard() {
  if (FFd >= 0) ::close(std::exchange(FFd, -1));
  if (!FNamed.empty()) ::unlink(FNamed.c_str());
  FNamed.clear();
  FBuffer = {};
  if (isOpen()) QIODevice::close();
}

}  // namespace lumaret
