#pragma once
// The lock of a batch's output folder, so that a second batch does not write into a folder
// that a running one holds: the file DIR/.lumaret-batch.lock, locked (flock) while a
// TBatchLock lives and holding its process id and host name for the message. The system
// drops the lock whenever the process ends, so the file of a process that died is taken
// over by the next batch. No Qt.
#include <string>

namespace lumaret {

inline constexpr const char* BatchLockName = ".lumaret-batch.lock";

class TBatchLock {
 public:
  // Locks ADir's lock file, made when missing; EPlatformError when another batch holds it
  // (naming its process and host) or the file cannot be made.
  explicit TBatchLock(const std::string& ADir);
  // Release().
  ~TBatchLock();
  TBatchLock(const TBatchLock&) = delete;
  TBatchLock& operator=(const TBatchLock&) = delete;

  // Removes the lock file and drops the lock; nothing when released already.
  void Release();
  const std::string& Path() const { return FPath; }

  // Until this lock is released, SIGINT, SIGTERM and SIGHUP remove its file before ending
  // the process as they would (for a program, not a host with signal handlers of its own).
  void RemoveOnSignals();

 private:
  std::string FPath;
  int FFile = -1;
};

}  // namespace lumaret
