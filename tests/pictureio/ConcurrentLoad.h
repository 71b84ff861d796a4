#pragma once
// Loading from several threads at once: each thread loads the pictures in turn, and every
// load must give the pixels the picture gives when loaded alone.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <future>
#include <utility>
#include <vector>

#include <lumaret/pictureio/PictureIO.h>

#include "tests/support/BitmapFixtures.h"

namespace lumaret::test {

using TEncodedPictures = std::vector<std::pair<QString, QByteArray>>;  // extension, bytes

inline bool LoadsAlikeOnThreads(const TEncodedPictures& AInputs, int AThreads = 8, int ARounds = 10) {
  std::vector<uint64_t> expected;
  for (const auto& [ext, bytes] : AInputs) expected.push_back(PixelHash(LoadPictureFromBytes(bytes, ext)));
  std::vector<std::future<bool>> runs;
  for (int t = 0; t < AThreads; ++t)
    runs.push_back(std::async(std::launch::async, [&AInputs, &expected, t, ARounds] {
      bool same = true;
      for (int round = 0; round < ARounds; ++round) {
        const size_t k = size_t(t + round) % AInputs.size();
        same = same && PixelHash(LoadPictureFromBytes(AInputs[k].second, AInputs[k].first)) == expected[k];
      }
      return same;
    }));
  bool all = true;
  for (auto& run : runs) all = run.get() && all;
  return all;
}

}  // namespace lumaret::test
