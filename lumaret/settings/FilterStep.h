#pragma once
// One step of a picture's filtering: the group whose filter ran with the stored settings
// (FilterGroup and its mode among them), and the seed of the random draws when one was
// set. A picture's steps since it was opened say how to make it again. No Qt.
#include <cstdint>
#include <optional>
#include <vector>

#include <lumaret/settings/FilterSettings.h>

namespace lumaret {

struct TFilterStep {
  TFilterSettings Settings;
  // The picture's seed as lumaret-filter's --seed gives it: the step runs under
  // TRandomSeedScope(PictureSeed(*Seed, the input's file name)).
  std::optional<uint64_t> Seed;
  bool operator==(const TFilterStep&) const = default;
};

using TFilterSteps = std::vector<TFilterStep>;

}  // namespace lumaret
