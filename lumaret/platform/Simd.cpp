/*
 * Picks the vector instruction level for the process. The processor's best level is detected once
 * and caps both the environment's choice and a level set at run time. SimdLevel prefers the
 * run-time level, then the environment's, then the detected one.
 */
#include <atomic>

#include <lumaret/platform/Environment.h>
#include <lumaret/platform/Simd.h>

namespace lumaret {
namespace {

TSimdLevel Detected() {
#if LUMARET_HAS_X86_SIMD && defined(__SSE2__)
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return TSimdLevel::Sse2;
  // AVX-512 F, BW, DQ, VL and VBMI: reported only where the system also saves the three
  // AVX-512 parts of the register state on a switch (XCR0), as for AVX.
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512vbmi");
  return avx512 ? TSimdLevel::Avx512 : TSimdLevel::Avx2;
#else
  return TSimdLevel::Scalar;
#endif
}

// Compares enumerator values, so they must rise with capability.
TSimdLevel Clamped(TSimdLevel ALevel) {
  const TSimdLevel top = SupportedSimdLevel();
  return static_cast<int>(ALevel) > static_cast<int>(top) ? top : ALevel;
}

// Evaluated once, so later changes to the variable have no effect; an unknown name falls back to
// the supported level.
TSimdLevel AtStart() {
  static const TSimdLevel level = [] {
    if (const auto text = EnvironmentText("LUMARET_SIMD"))
      if (const auto named = SimdLevelNamed(*text)) return Clamped(*named);
    return SupportedSimdLevel();
  }();
  return level;
}

// Marks that no level is forced, so no enumerator may have this value.
constexpr int Unset = -1;
std::atomic<int> Forced{Unset};

}  // namespace

TSimdLevel SupportedSimdLevel() {
  static const TSimdLevel level = Detected();
  return level;
}

TSimdLevel SimdLevel() {
  const int forced = Forced.load(std::memory_order_relaxed);
  return forced == Unset ? AtStart() : static_cast<TSimdLevel>(forced);
}

// Returns the level really in force: asking for Avx512 where Avx2 is the best gives Avx2.
TSimdLevel SetSimdLevel(TSimdLevel ALevel) {
  const TSimdLevel level = Clamped(ALevel);
  Forced.store(static_cast<int>(level), std::memory_order_relaxed);
  return level;
}

void ResetSimdLevel() { Forced.store(Unset, std::memory_order_relaxed); }

const char* SimdLevelName(TSimdLevel ALevel) {
  switch (ALevel) {
    case TSimdLevel::Scalar: return "scalar";
    case TSimdLevel::Sse2: return "sse2";
    case TSimdLevel::Avx2: return "avx2";
    case TSimdLevel::Avx512: return "avx512";
  }
  // Reached only by a value cast from outside the enumerators.
  return "scalar";
}

// Matches exactly, so "AVX2" finds nothing.
std::optional<TSimdLevel> SimdLevelNamed(std::string_view AName) {
  for (const TSimdLevel level : SimdLevels)
    if (AName == SimdLevelName(level)) return level;
  return std::nullopt;
}

}  // namespace lumaret
