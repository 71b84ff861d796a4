#pragma once
// Work split over threads for loops whose result cannot depend on the split: bands of rows
// (or columns, or blocks) that each write only their own pixels. One process-wide pool of
// std::threads, sized by the hardware; LUMARET_THREADS=N in the environment, or
// SetThreadCount(N), limits it (1: everything on the calling thread).
#include <atomic>
#include <cstddef>
#include <type_traits>

namespace lumaret {

// The most threads a count may ask for: a larger LUMARET_THREADS or SetThreadCount counts
// as this.
constexpr int MaxThreadCount = 1024;
// Threads that ParallelFor uses, at least 1: SetThreadCount's value when set, else
// LUMARET_THREADS when it is a positive number (PositiveFromEnvironment, capped at
// MaxThreadCount), else the hardware's thread count.
int ThreadCount();
// Overrides the thread count for the whole process (tests, benchmarks); 0 (or below)
// restores the default above.
void SetThreadCount(int ACount);

namespace detail {
using TBandFunction = void (*)(void* AContext, ptrdiff_t ABegin, ptrdiff_t AEnd);
void RunBands(ptrdiff_t ACount, ptrdiff_t AGrain, TBandFunction AFunction, void* AContext);
}  // namespace detail

// Calls AFunction(begin, end) for consecutive bands covering 0..ACount-1, each of at least
// AGrain items (the last may be shorter), on up to ThreadCount() threads including the
// caller; returns when every band is done. The first exception thrown by a band is
// rethrown here after the others finished. A call made while the pool is busy (from a band,
// or from another thread) runs all its bands on its own thread.
template <class Function>
void ParallelFor(ptrdiff_t ACount, ptrdiff_t AGrain, Function&& AFunction) {
  if (ACount <= 0) return;
  using TFunction = std::remove_reference_t<Function>;
  detail::RunBands(
      ACount, AGrain,
      [](void* AContext, ptrdiff_t ABegin, ptrdiff_t AEnd) { (*static_cast<TFunction*>(AContext))(ABegin, AEnd); },
      const_cast<void*>(static_cast<const void*>(&AFunction)));
}

// For wavefronts, where a band waits for another band's progress: returns once AProgress
// is at least ANeed. A short spin, then asleep until PublishProgress stores a new value: on a
// busy machine the core goes to others (the thread being waited for may itself be waiting for
// one) and the waiter runs again as soon as the progress is published, where a poll would
// wake late or give its core away again and again. Only wait for work that was claimed
// earlier in the same job, so that the job always moves on.
void WaitForProgress(const std::atomic<int>& AProgress, int ANeed);
// Stores AValue (release) and wakes whoever waits on AProgress.
void PublishProgress(std::atomic<int>& AProgress, int AValue);

}  // namespace lumaret
