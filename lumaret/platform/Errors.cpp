/*
 * Asks the system why a path cannot be read or replaced, answering with an errno value, or 0 when
 * nothing is found in the way.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <lumaret/platform/Errors.h>

namespace lumaret {
namespace {

// 0 when this process (its effective ids) may access APath as AMode asks, else errno.
int AccessError(const std::string& APath, int AMode) {
  return faccessat(AT_FDCWD, APath.c_str(), AMode, AT_EACCESS) == 0 ? 0 : errno;
}

}  // namespace

int ReadOpenError(const std::string& APath) {
  const int fd = open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info {};
  // A read-only open succeeds on a folder too, so the descriptor's type has to be checked.
  const bool folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  close(fd);
  return folder ? EISDIR : 0;
}

int ReplaceOpenError(const std::string& APath) {
  struct stat info {};
  if (stat(APath.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (const int error = AccessError(APath, W_OK)) return error;
  }
  std::string folder = std::filesystem::path(APath).parent_path().string();
  // A bare name such as "a.png" has an empty parent path, which means the current folder.
  if (folder.empty()) folder = ".";
  if (stat(folder.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  // Adding or renaming an entry needs both write and search permission on the folder.
  return AccessError(folder, W_OK | X_OK);
}

}  // namespace lumaret
