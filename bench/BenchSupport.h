#pragma once
// Pictures for the benchmarks: a seeded photo-like synthetic picture of any size, or a
// picture file named by the environment.
#include <cstdint>
#include <string>

#include <lumaret/platform/Bitmap.h>

namespace lumaret::bench {

// The tests' synthetic picture with photo-sized detail.
TBitmap SyntheticPhoto(int AWidth, int AHeight, uint32_t ASeed = 1);

// A binary PPM (P6, maxval 255) as a pf24bit bitmap; throws std::runtime_error otherwise.
TBitmap ReadPPM(const std::string& APath);

// The picture named by LUMARET_BENCH_PICTURE (a P6 PPM) when set, else SyntheticPhoto of
// the given size and seed.
TBitmap BenchPicture(int AWidth, int AHeight, uint32_t ASeed);

}  // namespace lumaret::bench
