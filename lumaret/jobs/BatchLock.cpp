#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <lumaret/jobs/BatchLock.h>
#include <lumaret/platform/Errors.h>

namespace lumaret {
namespace {

// The lock file that a terminating signal removes; empty when none.
char SignalPath[4096] = {};

extern "C" void RemoveLockAndEnd(int ASignal) {
  if (SignalPath[0]) ::unlink(SignalPath);
  std::signal(ASignal, SIG_DFL);
  std::raise(ASignal);
}

std::string ReadHolder(int AFile) {
  char text[512] = {};
  const ssize_t n = ::pread(AFile, text, sizeof text - 1, 0);
  std::string holder(text, n > 0 ? static_cast<size_t>(n) : 0);
  while (!holder.empty() && (holder.back() == '\n' || holder.back() == '\0')) holder.pop_back();
  return holder;
}

bool SameFile(int AFile, const std::string& APath) {
  struct stat open {
  }, named{};
  return ::fstat(AFile, &open) == 0 && ::stat(APath.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

}  // namespace

TBatchLock::TBatchLock(const std::string& ADir) : FPath(ADir + "/" + BatchLockName) {
  // A holder that ends removes the file after dropping the lock: a file locked here but no
  // longer under its name was removed meanwhile, and the name is tried again.
  for (;;) {
    const int file = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) throw EPlatformError("cannot make the lock file " + FPath + ": " + std::strerror(errno));
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      const std::string holder = ReadHolder(file);
      ::close(file);
      if (error != EWOULDBLOCK) throw EPlatformError("cannot lock " + FPath + ": " + std::strerror(error));
      throw EPlatformError("the output folder " + ADir + " is in use by another batch (" +
                           (holder.empty() ? std::string("its lock file ") + FPath : holder) +
                           "); wait for it to end or choose another --output-dir");
    }
    if (!SameFile(file, FPath)) {
      ::close(file);
      continue;
    }
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string holder = "process " + std::to_string(::getpid()) + " on " + host + "\n";
    if (::ftruncate(file, 0) != 0 || ::pwrite(file, holder.data(), holder.size(), 0) < 0) {
      // The lock holds without the text; only the message of a second batch lacks it.
    }
    FFile = file;
    return;
  }
}

TBatchLock::~TBatchLock() { Release(); }

void TBatchLock::Release() {
  if (FFile < 0) return;
  if (FPath == SignalPath) SignalPath[0] = '\0';
  ::unlink(FPath.c_str());
  ::close(FFile);
  FFile = -1;
}

void TBatchLock::RemoveOnSignals() {
  if (FFile < 0 || FPath.size() >= sizeof SignalPath) return;
  std::memcpy(SignalPath, FPath.c_str(), FPath.size() + 1);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, RemoveLockAndEnd);
}

}  // namespace lumaret
