/*
 * Works out a save's memory allowance from the bitmap's stride times its height, widened to 64
 * bits before multiplying, plus a headroom the environment can change.
 */
#include <lumaret/pictureio/SaveMemory.h>
#include <lumaret/platform/Environment.h>

namespace lumaret {

uint64_t SaveMemoryHeadroom() {
  constexpr uint64_t HeadroomMB = 256;
  return MegabytesFromEnvironment("LUMARET_SAVE_HEADROOM_MB", HeadroomMB);
}

uint64_t SaveMemoryBound(const TBitmap& ABitmap) {
  const auto bytes = static_cast<uint64_t>(ABitmap.BytesPerRow()) * static_cast<uint64_t>(ABitmap.Height());
  return 3 * bytes + SaveMemoryHeadroom();
}

}  // namespace lumaret
