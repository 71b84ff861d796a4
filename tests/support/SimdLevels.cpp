/*
 * Reads the wanted vector level from the environment and sets it against the processor's highest;
 * an empty result from MissingSimdLevel means the run goes ahead.
 */
#include "tests/support/SimdLevels.h"

#include <cstdlib>

namespace lumaret::test {

std::optional<TSimdLevel> AskedSimdLevel() {
  const char* asked = std::getenv("LUMARET_SIMD");
  return asked == nullptr ? std::nullopt : SimdLevelNamed(asked);
}

std::optional<std::string> MissingSimdLevel() {
  const std::optional<TSimdLevel> asked = AskedSimdLevel();
  // Levels compare by rank, lowest first.
  if (!asked || *asked <= SupportedSimdLevel()) return std::nullopt;
  return std::string("this processor lacks ") + SimdLevelName(*asked) + "; its highest level is " +
         SimdLevelName(SupportedSimdLevel());
}

}  // namespace lumaret::test
