#pragma once
// The vector instruction level that the filters' fast forms use, chosen once per process.
// SSE2 is the x86-64 baseline and the floor of every build; AVX2 forms are compiled per
// function (LUMARET_TARGET_AVX2) and taken only when the processor reports AVX2. Every level
// gives the same bits: the levels differ in speed only.
//   LUMARET_SIMD=scalar|sse2|avx2   forces a level at start; a level above what the
//                                   processor has is clamped to the highest it has, an
//                                   unknown name is ignored.
//   SetSimdLevel(level)             the same for tests and benchmarks.

namespace lumaret {

enum class TSimdLevel : int { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// The level in force: SetSimdLevel's, else LUMARET_SIMD's, else the highest supported.
TSimdLevel SimdLevel();
// The highest level this processor and build can run.
TSimdLevel SupportedSimdLevel();
// Forces ALevel for the whole process, clamped to SupportedSimdLevel(); returns the level
// now in force.
TSimdLevel SetSimdLevel(TSimdLevel ALevel);
// Back to the level chosen at start (LUMARET_SIMD or the highest supported).
void ResetSimdLevel();
// "scalar", "sse2" or "avx2".
const char* SimdLevelName(TSimdLevel ALevel);

inline bool UseSse2() { return SimdLevel() >= TSimdLevel::Sse2; }
inline bool UseAvx2() { return SimdLevel() >= TSimdLevel::Avx2; }

}  // namespace lumaret

// Compiles one function for AVX2 (without FMA: the build keeps -ffp-contract=off and the
// filters' arithmetic is integer). Only called after UseAvx2(); lambdas inside such a
// function do not inherit the target, so AVX2 kernels are written without them.
#if defined(__x86_64__) || defined(__i386__)
#define LUMARET_HAS_X86_SIMD 1
#define LUMARET_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define LUMARET_HAS_X86_SIMD 0
#define LUMARET_TARGET_AVX2
#endif
