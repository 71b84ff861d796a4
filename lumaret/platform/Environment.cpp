#include <algorithm>
#include <cstdlib>

#include <lumaret/platform/Environment.h>

namespace lumaret {

uint64_t MegabytesFromEnvironment(const char* AName, uint64_t ADefaultMB) {
  constexpr uint64_t MB = uint64_t{1} << 20;
  constexpr uint64_t MaxMB = uint64_t{1} << 40;
  const uint64_t fallback = std::min(ADefaultMB, MaxMB) * MB;
  const char* text = std::getenv(AName);
  if (!text || text[0] < '0' || text[0] > '9') return fallback;
  char* end = nullptr;
  const unsigned long long mb = std::strtoull(text, &end, 10);
  if (*end != '\0' || mb == 0) return fallback;
  return std::min<uint64_t>(mb, MaxMB) * MB;
}

}  // namespace lumaret
