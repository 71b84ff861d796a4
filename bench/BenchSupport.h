#pragma once
// Pictures for the benchmarks: a seeded photo-like synthetic picture of any size.
#include <cstdint>

#include "platform/Bitmap.h"

namespace lumaret::bench {

TBitmap SyntheticPhoto(int AWidth, int AHeight, uint32_t ASeed = 1);

}  // namespace lumaret::bench
