#pragma once
// The platform's errors: one exception type carrying the message exactly as the
// system shows it to the user.
#include <stdexcept>
#include <string>

namespace lumaret {

inline constexpr const char* kScanLineOutOfRange = "Scan line index out of range";
inline constexpr const char* kFloatDivideByZero = "Floating point division by zero";
inline constexpr const char* kInvalidFloatOperation = "Invalid floating point operation";

class EPlatformError : public std::runtime_error {
 public:
  explicit EPlatformError(const std::string& AMessage) : std::runtime_error(AMessage) {}
};

}  // namespace lumaret
