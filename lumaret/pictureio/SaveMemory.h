#pragma once
// How much memory a save may take beyond what the process holds before it: three times the
// picture's bytes and a headroom of 256 MB (LUMARET_SAVE_HEADROOM_MB sets another). Writers
// size their work to it (how many tiles they encode at once, how large a frame is); a type
// whose encoder needs more is refused before anything is written. Kept free of Qt.
#include <cstdint>

#include <lumaret/platform/Bitmap.h>

namespace lumaret {

uint64_t SaveMemoryBound(const TBitmap& ABitmap);
// The headroom alone, in bytes.
uint64_t SaveMemoryHeadroom();

}  // namespace lumaret
