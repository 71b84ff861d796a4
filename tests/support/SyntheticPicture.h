#pragma once
// The seeded synthetic picture shared by the tests and the benchmarks: smooth gradients,
// blocks of flat colour with hard edges, and noise. Platform code only (no gtest), so that
// the benchmarks link it too.
#include <cstdint>

#include <lumaret/platform/Bitmap.h>

namespace lumaret::test {

// The scale of the picture's detail: blocks of BlockWidth x BlockHeight pixels, a third of
// them flat (blue EdgeBlue, red EdgeRed), and noise of NoiseLevels levels centred on 0.
struct TSyntheticDetail {
  int BlockWidth, BlockHeight;
  int NoiseLevels;
  int EdgeBlue, EdgeRed;
};
// Small blocks for the tests' small pictures: every few pixels an edge.
constexpr TSyntheticDetail FineDetail{7, 5, 24, 200, 40};
// Photo-sized blocks for the benchmarks' large pictures.
constexpr TSyntheticDetail PhotoDetail{64, 48, 16, 180, 60};

// A pf24bit picture of AWidth x AHeight, the same bytes for the same arguments everywhere.
TBitmap MakeSynthetic(int AWidth, int AHeight, uint32_t ASeed, const TSyntheticDetail& ADetail = FineDetail);

}  // namespace lumaret::test
