#pragma once
// Sizes given in the environment, for the memory limits that a user may change.
#include <cstdint>

namespace lumaret {

// The whole number of megabytes (MiB) in environment variable AName, as bytes; ADefaultMB
// when the variable is unset, empty, zero, negative or not a plain decimal number. Values
// are capped at 2^40 MB, far from overflowing the byte count.
uint64_t MegabytesFromEnvironment(const char* AName, uint64_t ADefaultMB);

}  // namespace lumaret
