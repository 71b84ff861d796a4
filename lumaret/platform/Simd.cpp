#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <lumaret/platform/Environment.h>
#include <lumaret/platform/Simd.h>

namespace lumaret {
namespace {

#if LUMARET_HAS_X86_SIMD && defined(__SSE2__)
// AVX-512 F, BW, DQ, VL and VBMI reported by the processor, and the system saving the SSE, AVX and
// all three AVX-512 parts of the register state (XCR0 bits 1-2 and 5-7) on a switch.
bool HasAvx512() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) return false;
  unsigned xcr0Low = 0, xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
  constexpr unsigned SavedState = 0x6 | 0xE0;
  if ((xcr0Low & SavedState) != SavedState) return false;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned Ebx = bit_AVX512F | bit_AVX512BW | bit_AVX512DQ | bit_AVX512VL;
  return (ebx & Ebx) == Ebx && (ecx & bit_AVX512VBMI) != 0;
}
#endif

TSimdLevel Detected() {
#if LUMARET_HAS_X86_SIMD && defined(__SSE2__)
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return TSimdLevel::Sse2;
  return HasAvx512() ? TSimdLevel::Avx512 : TSimdLevel::Avx2;
#else
  return TSimdLevel::Scalar;
#endif
}

TSimdLevel Clamped(TSimdLevel ALevel) {
  const TSimdLevel top = SupportedSimdLevel();
  return static_cast<int>(ALevel) > static_cast<int>(top) ? top : ALevel;
}

TSimdLevel AtStart() {
  static const TSimdLevel level = [] {
    if (const auto text = EnvironmentText("LUMARET_SIMD"))
      if (const auto named = SimdLevelNamed(*text)) return Clamped(*named);
    return SupportedSimdLevel();
  }();
  return level;
}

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
  return "scalar";
}

std::optional<TSimdLevel> SimdLevelNamed(std::string_view AName) {
  for (const TSimdLevel level : SimdLevels)
    if (AName == SimdLevelName(level)) return level;
  return std::nullopt;
}

}  // namespace lumaret
