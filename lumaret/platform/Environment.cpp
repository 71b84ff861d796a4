/*
 * Reads settings from the process environment, treating text that is no usable number as unset so
 * that defaults apply.
 */
#include <algorithm>
#include <cstdlib>

#include <lumaret/platform/Environment.h>

namespace lumaret {

std::optional<std::string_view> EnvironmentText(const char* AName) {
  const char* text = std::getenv(AName);
  if (!text) return std::nullopt;
  // The view points into the environment's own storage and copies nothing, so changing the
  // variable may invalidate it.
  return std::string_view(text);
}

std::optional<uint64_t> PositiveFromEnvironment(const char* AName, uint64_t AMax) {
  const char* text = std::getenv(AName);
  // strtoull alone would take leading spaces and a sign.
  if (!text || text[0] < '0' || text[0] > '9') return std::nullopt;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);  // ULLONG_MAX on overflow
  // For "8x" end stops at the x, so the text is refused.
  if (*end != '\0' || n == 0) return std::nullopt;
  return std::min<uint64_t>(n, AMax);
}

uint64_t MegabytesFromEnvironment(const char* AName, uint64_t ADefaultMB) {
  constexpr uint64_t MB = uint64_t{1} << 20;
  constexpr uint64_t MaxMB = uint64_t{1} << 40;
  return PositiveFromEnvironment(AName, MaxMB).value_or(std::min(ADefaultMB, MaxMB)) * MB;
}

}  // namespace lumaret
