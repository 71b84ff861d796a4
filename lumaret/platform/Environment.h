#pragma once
// The settings that a user gives in the environment (the LUMARET_ variables), all read
// here: one rule for their text and one for their numbers.
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumaret {

// The text of environment variable AName; nullopt when it is unset.
std::optional<std::string_view> EnvironmentText(const char* AName);

// The whole positive number in environment variable AName, capped at AMax (>= 1); nullopt
// when the variable is unset, empty, zero, or not plain decimal digits (no sign, no spaces).
std::optional<uint64_t> PositiveFromEnvironment(const char* AName, uint64_t AMax);

// The whole number of megabytes (MiB) in environment variable AName, as bytes; ADefaultMB
// when PositiveFromEnvironment finds none. Values are capped at 2^40 MB, far from
// overflowing the byte count.
uint64_t MegabytesFromEnvironment(const char* AName, uint64_t ADefaultMB);

}  // namespace lumaret
