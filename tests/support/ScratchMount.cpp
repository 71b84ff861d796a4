/*
 * Builds the mount in two steps, folder then tmpfs, and records how far it got: FRoot is set once
 * the folder exists, FMounted once the mount holds. The destructor undoes just those steps, in
 * reverse.
 */
#include "tests/support/ScratchMount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace lumaret::test {

TScratchMount::TScratchMount(size_t AKilobytes) : FOptions("size=" + std::to_string(AKilobytes) + "k,mode=0755") {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumaret-mount-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so pattern then holds the real folder name.
  if (!::mkdtemp(pattern.data())) {
    FWhy = std::string("no folder to mount on: ") + std::strerror(errno);
    return;
  }
  FRoot = pattern;
  if (::mount("tmpfs", FRoot.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, FOptions.c_str()) != 0) {
    FWhy = std::string("a tmpfs cannot be mounted here (") + std::strerror(errno) + "): the test needs root";
    return;
  }
  FMounted = true;
}

TScratchMount::~TScratchMount() {
  // MNT_DETACH detaches the mount even while files on it are open; rmdir would fail on a folder
  // still mounted on.
  if (FMounted) ::umount2(FRoot.c_str(), MNT_DETACH);
  if (!FRoot.empty()) ::rmdir(FRoot.c_str());
}

void TScratchMount::Fill(const std::string& AName) {
  const int fd = ::open(Path(AName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Pages while they fit, then single bytes into the last one.
  const std::vector<char> block(4096, 'x');
  for (size_t size : {block.size(), size_t{1}})
    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  ::close(fd);
}

bool TScratchMount::MakeReadOnly() {
  // A remount replaces the old flags, so nosuid and nodev are passed again.
  return FMounted &&
         ::mount("tmpfs", FRoot.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, FOptions.c_str()) == 0;
}

}  // namespace lumaret::test
