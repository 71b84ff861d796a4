#pragma once
// The vector instruction level that the filters' fast forms use, chosen once per process.
// SSE2 is the x86-64 baseline and the floor of every build; AVX2 and AVX-512 forms are
// compiled per function (LUMARET_TARGET_AVX2, LUMARET_TARGET_AVX512) and taken only when the
// processor reports them. AVX-512 here means F, BW, DQ, VL and VBMI together (the byte
// permutes over 64 bytes, 64-bit multiplies) with the zmm state saved by the system; it
// includes AVX2, so a filter without an AVX-512 form runs its AVX2 one there. Every level
// gives the same bits: the levels differ in speed only.
//   LUMARET_SIMD=scalar|sse2|avx2|avx512   forces a level at start; a level above what the
//                                          processor has is clamped to the highest it has,
//                                          an unknown name is ignored.
//   SetSimdLevel(level)                    the same for tests and benchmarks.

#include <optional>
#include <string_view>

namespace lumaret {

enum class TSimdLevel : int { Scalar = 0, Sse2 = 1, Avx2 = 2, Avx512 = 3 };

// Every level, lowest first.
inline constexpr TSimdLevel SimdLevels[] = {TSimdLevel::Scalar, TSimdLevel::Sse2, TSimdLevel::Avx2, TSimdLevel::Avx512};

// The level in force: SetSimdLevel's, else LUMARET_SIMD's, else the highest supported.
TSimdLevel SimdLevel();
// The highest level this processor and build can run.
TSimdLevel SupportedSimdLevel();
// Forces ALevel for the whole process, clamped to SupportedSimdLevel(); returns the level
// now in force.
TSimdLevel SetSimdLevel(TSimdLevel ALevel);
// Back to the level chosen at start (LUMARET_SIMD or the highest supported).
void ResetSimdLevel();
// "scalar", "sse2", "avx2" or "avx512".
const char* SimdLevelName(TSimdLevel ALevel);
// The level whose SimdLevelName is AName, if any.
std::optional<TSimdLevel> SimdLevelNamed(std::string_view AName);

inline bool UseSse2() { return SimdLevel() >= TSimdLevel::Sse2; }
inline bool UseAvx2() { return SimdLevel() >= TSimdLevel::Avx2; }
inline bool UseAvx512() { return SimdLevel() >= TSimdLevel::Avx512; }

}  // namespace lumaret

// Compile one function for AVX2 or for AVX-512 (F, BW, DQ, VL, VBMI), both without FMA: the build
// keeps -ffp-contract=off and the filters' arithmetic is integer. Only called after UseAvx2()
// or UseAvx512(); lambdas inside such a function do not inherit the target, so these kernels
// are written without them.
#if defined(__x86_64__) || defined(__i386__)
#define LUMARET_HAS_X86_SIMD 1
#define LUMARET_TARGET_AVX2 __attribute__((target("avx2")))
#define LUMARET_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")))
#else
#define LUMARET_HAS_X86_SIMD 0
#define LUMARET_TARGET_AVX2
#define LUMARET_TARGET_AVX512
#endif
