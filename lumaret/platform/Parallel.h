#pragma once
// Work split over threads for loops whose result cannot depend on the split: bands of rows
// (or columns, or blocks) that each write only their own pixels. One process-wide pool of
// std::threads, sized by the hardware; LUMARET_THREADS=N in the environment, or
// SetThreadCount(N), limits it (1: everything on the calling thread). Work that a user
// waits for can be watched and stopped between its bands (TWorkObserver below).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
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

// ---- Work that can be watched and stopped ------------------------------------------------
// While a TWorkObserver watches a thread (TObservedWork), every ParallelFor called there asks
// it before each band whether to stop; once it says so, no further band starts and the call
// throws ECancelled when the bands under way are done. Work between bands asks through
// CheckCancelled and tells how far it is through ReportProgress. Unwatched, these cost one
// thread-local read. Work that stops this way leaves its output half made: it runs on data
// that is dropped when it stops.

// The work was stopped at its observer's request.
class ECancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "Cancelled"; }
};

class TWorkObserver {
 public:
  virtual ~TWorkObserver() = default;
  // Whether the work is to stop; once true, true for good. Called from the pool's threads
  // too, so it is thread-safe and cheap.
  virtual bool StopRequested() = 0;
  // The fraction 0..1 of the work done, reported from the watched thread.
  virtual void Progress(double AFraction) = 0;
};

// AObserver watches the calling thread while the object lives (the one before it after).
class TObservedWork {
 public:
  explicit TObservedWork(TWorkObserver& AObserver);
  ~TObservedWork();
  TObservedWork(const TObservedWork&) = delete;
  TObservedWork& operator=(const TObservedWork&) = delete;

 private:
  TWorkObserver* FPrevious;
};

// Throws ECancelled when the calling thread's observer asks to stop.
void CheckCancelled();
// Reports AFraction (clamped to 0..1) to the calling thread's observer, then CheckCancelled.
void ReportProgress(double AFraction);

namespace detail {
using TBandFunction = void (*)(void* AContext, ptrdiff_t ABegin, ptrdiff_t AEnd);
void RunBands(ptrdiff_t ACount, ptrdiff_t AGrain, TBandFunction AFunction, void* AContext);
}  // namespace detail

// Calls AFunction(begin, end) for consecutive bands covering 0..ACount-1, each of at least
// AGrain items (the last may be shorter), on up to ThreadCount() threads including the
// caller; returns when every band is done. The first exception thrown by a band is
// rethrown here after the others finished. A call made while the pool is busy (from a band,
// or from another thread) runs all its bands on its own thread. A watched call may stop
// between bands with ECancelled (above).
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
// Spins until AProgress is at least ANeed or ALimit has passed; whether it got there. For a
// waiter that can do the awaited work itself when the thread doing it is held up.
bool PollForProgress(const std::atomic<int>& AProgress, int ANeed, std::chrono::nanoseconds ALimit);
// Stores AValue (release) and wakes whoever waits on AProgress.
void PublishProgress(std::atomic<int>& AProgress, int AValue);

}  // namespace lumaret
