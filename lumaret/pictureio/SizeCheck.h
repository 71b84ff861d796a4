#pragma once
// The memory limit's check of a picture's size, as every reader takes it: called with the
// size the file states before any pixel memory is allocated; it throws to refuse the picture.
#include <cstdint>
#include <functional>

namespace lumaret {

using TSizeCheck = std::function<void(int64_t AWidth, int64_t AHeight)>;

}  // namespace lumaret
