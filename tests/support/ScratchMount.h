#pragma once
// A small file system of a test's own: a tmpfs mounted on a fresh folder under the temporary
// directory and unmounted at the end, for what only a real file system shows (a full disk, a
// read-only folder). Mounting takes root, as the tests have in CI; Why() says what failed
// otherwise, for the test to skip with.
#include <cstddef>
#include <string>

namespace lumaret::test {

class TScratchMount {
 public:
  // AKilobytes of room; the root folder is writable by root only (mode 0755).
  explicit TScratchMount(size_t AKilobytes);
  ~TScratchMount();
  TScratchMount(const TScratchMount&) = delete;
  TScratchMount& operator=(const TScratchMount&) = delete;

  bool Mounted() const { return FMounted; }
  const std::string& Why() const { return FWhy; }
  const std::string& Root() const { return FRoot; }
  std::string Path(const std::string& AName) const { return FRoot + "/" + AName; }

  // Takes the free room with a file AName until the system says the disk is full.
  void Fill(const std::string& AName = "filler");
  // Makes the whole file system read-only; false when the system refuses.
  bool MakeReadOnly();

 private:
  std::string FRoot, FWhy, FOptions;
  bool FMounted = false;
};

}  // namespace lumaret::test
