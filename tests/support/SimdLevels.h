#pragma once
// The test programs that CTest runs once per vector level (LUMARET_SIMD, see
// tests/filters/CMakeLists.txt): the level a run asks for, and why a run at a level this
// processor lacks skips (it would only repeat the highest level's run).
#include <optional>
#include <string>

#include <lumaret/platform/Simd.h>

namespace lumaret::test {

// The level LUMARET_SIMD names, if it names one.
std::optional<TSimdLevel> AskedSimdLevel();

// Why the run skips, when LUMARET_SIMD names a level above SupportedSimdLevel():
//   if (const auto why = MissingSimdLevel()) GTEST_SKIP() << *why;
std::optional<std::string> MissingSimdLevel();

}  // namespace lumaret::test
