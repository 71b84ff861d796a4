#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <lumaret/platform/Environment.h>
#include <lumaret/platform/Parallel.h>

namespace lumaret {
namespace {

std::atomic<int> ForcedThreads{0};
thread_local TWorkObserver* GObserver = nullptr;

int DefaultThreads() {
  static const int count = [] {
    if (const auto n = PositiveFromEnvironment("LUMARET_THREADS", MaxThreadCount)) return static_cast<int>(*n);
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }();
  return count;
}

// Band ABand of ABands over 0..ACount-1 begins here (and ends where band ABand + 1 begins).
ptrdiff_t BandBegin(ptrdiff_t ACount, ptrdiff_t ABand, ptrdiff_t ABands) { return ACount * ABand / ABands; }

// One job at a time: bands are claimed from a shared counter by the caller and the workers.
// A watched job's threads each ask its observer before they claim a band, so that every band
// claimed runs (a wavefront's band may wait for one claimed before it).
struct TJob {
  detail::TBandFunction Function = nullptr;
  void* Context = nullptr;
  ptrdiff_t Count = 0, Bands = 0;
  TWorkObserver* Observer = nullptr;
  std::atomic<ptrdiff_t> Next{0};
  std::atomic<bool> Stopped{false};
  std::mutex ErrorMutex;
  std::exception_ptr Error;

  void Work() {
    for (;;) {
      if (Observer && Observer->StopRequested()) {
        Stopped.store(true, std::memory_order_relaxed);
        return;
      }
      const ptrdiff_t band = Next.fetch_add(1);
      if (band >= Bands) return;
      try {
        Function(Context, BandBegin(Count, band, Bands), BandBegin(Count, band + 1, Bands));
      } catch (...) {
        const std::lock_guard<std::mutex> lock(ErrorMutex);
        if (!Error) Error = std::current_exception();
      }
    }
  }
};

class TPool {
 public:
  ~TPool() {
    {
      const std::lock_guard<std::mutex> lock(FMutex);
      FStop = true;
    }
    FWake.notify_all();
    for (std::thread& t : FThreads) t.join();
  }

  // Runs AJob on the caller and AHelpers workers; false when the pool is taken.
  bool Run(TJob& AJob, int AHelpers) {
    std::unique_lock<std::mutex> user(FUser, std::try_to_lock);
    if (!user.owns_lock()) return false;
    {
      std::unique_lock<std::mutex> lock(FMutex);
      // A new worker starts from the generation before this job's, so it takes this job too.
      while (static_cast<int>(FThreads.size()) < AHelpers) {
        const int index = static_cast<int>(FThreads.size());
        FThreads.emplace_back([this, index, seen = FGeneration] { WorkerLoop(index, seen); });
      }
      FJob = &AJob;
      FHelpers = AHelpers;
      FActive = 0;
      ++FGeneration;
    }
    FWake.notify_all();
    AJob.Work();
    // Every band is claimed: waits for the workers that took the job, and closes it to those
    // that have not (on a busy machine a worker may get its core long after it was woken).
    std::unique_lock<std::mutex> lock(FMutex);
    FDone.wait(lock, [this] { return FActive == 0; });
    FJob = nullptr;
    return true;
  }

 private:
  void WorkerLoop(int AIndex, uint64_t ASeen) {
    const int index = AIndex;
    uint64_t seen = ASeen;
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
      FWake.wait(lock, [&] { return FStop || FGeneration != seen; });
      if (FStop) return;
      seen = FGeneration;
      if (index >= FHelpers || !FJob) continue;  // not needed for this job, or it is over
      TJob* job = FJob;
      ++FActive;
      lock.unlock();
      job->Work();
      lock.lock();
      if (--FActive == 0) FDone.notify_one();
    }
  }

  std::mutex FUser;   // held by the caller of the running job
  std::mutex FMutex;  // guards everything below
  std::condition_variable FWake, FDone;
  std::vector<std::thread> FThreads;
  TJob* FJob = nullptr;
  uint64_t FGeneration = 0;
  int FHelpers = 0, FActive = 0;
  bool FStop = false;
};

TPool& Pool() {
  static TPool pool;
  return pool;
}

}  // namespace

int ThreadCount() {
  const int forced = ForcedThreads.load(std::memory_order_relaxed);
  return forced > 0 ? forced : DefaultThreads();
}

void SetThreadCount(int ACount) {
  ForcedThreads.store(std::clamp(ACount, 0, MaxThreadCount), std::memory_order_relaxed);
}

namespace {

// Threads asleep in WaitForProgress: PublishProgress makes a system call only while there are.
std::atomic<int> Sleepers{0};
static_assert(sizeof(std::atomic<int>) == sizeof(int), "the futex waits on the atomic's int");

void SleepWhile(const std::atomic<int>& AProgress, int ASeen) {
#if defined(__linux__)
  // The futex returns at once if the value is no longer ASeen, so no wake is lost.
  ::syscall(SYS_futex, reinterpret_cast<const int*>(&AProgress), FUTEX_WAIT_PRIVATE, ASeen, nullptr, nullptr, 0);
#else
  AProgress.wait(ASeen, std::memory_order_seq_cst);
#endif
}

void WakeAll(std::atomic<int>& AProgress) {
#if defined(__linux__)
  ::syscall(SYS_futex, reinterpret_cast<int*>(&AProgress), FUTEX_WAKE_PRIVATE, std::numeric_limits<int>::max(), nullptr,
            nullptr, 0);
#else
  AProgress.notify_all();
#endif
}

}  // namespace

void WaitForProgress(const std::atomic<int>& AProgress, int ANeed) {
  for (int spins = 0; spins < 64; ++spins) {
    if (AProgress.load(std::memory_order_acquire) >= ANeed) return;
#if defined(__SSE2__)
    _mm_pause();
#endif
  }
  // Asleep until PublishProgress changes the value: the core goes to others, and the wait
  // ends as soon as the progress is published. Sleepers is raised before the value is read
  // again, the value stored before Sleepers is read (both sequentially consistent): either the
  // publisher sees a sleeper, or the sleeper sees the new value.
  Sleepers.fetch_add(1, std::memory_order_seq_cst);
  for (int seen = AProgress.load(std::memory_order_seq_cst); seen < ANeed;
       seen = AProgress.load(std::memory_order_seq_cst))
    SleepWhile(AProgress, seen);
  Sleepers.fetch_sub(1, std::memory_order_relaxed);
}

bool PollForProgress(const std::atomic<int>& AProgress, int ANeed, std::chrono::nanoseconds ALimit) {
  const auto until = std::chrono::steady_clock::now() + ALimit;
  for (;;) {
    // The clock is read once every 16 pauses.
    for (int spins = 0; spins < 16; ++spins) {
      if (AProgress.load(std::memory_order_acquire) >= ANeed) return true;
#if defined(__SSE2__)
      _mm_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= until) return AProgress.load(std::memory_order_acquire) >= ANeed;
  }
}

void PublishProgress(std::atomic<int>& AProgress, int AValue) {
  AProgress.store(AValue, std::memory_order_seq_cst);
  if (Sleepers.load(std::memory_order_seq_cst) > 0) WakeAll(AProgress);
}

TObservedWork::TObservedWork(TWorkObserver& AObserver) : FPrevious(GObserver) { GObserver = &AObserver; }

TObservedWork::~TObservedWork() { GObserver = FPrevious; }

void CheckCancelled() {
  if (GObserver && GObserver->StopRequested()) throw ECancelled();
}

void ReportProgress(double AFraction) {
  if (!GObserver) return;
  GObserver->Progress(std::clamp(AFraction, 0.0, 1.0));
  CheckCancelled();
}

namespace detail {

void RunBands(ptrdiff_t ACount, ptrdiff_t AGrain, TBandFunction AFunction, void* AContext) {
  const ptrdiff_t grain = std::max<ptrdiff_t>(AGrain, 1);
  const ptrdiff_t threads = ThreadCount();
  // A few bands per thread even out threads that the machine slows down.
  const ptrdiff_t bands = std::min<ptrdiff_t>((ACount + grain - 1) / grain, threads * 4);
  TWorkObserver* const observer = GObserver;
  // On this thread alone: in one call, or band by band when watched.
  const auto here = [&] {
    if (!observer) return AFunction(AContext, 0, ACount);
    for (ptrdiff_t band = 0; band < bands; ++band) {
      if (observer->StopRequested()) throw ECancelled();
      AFunction(AContext, BandBegin(ACount, band, bands), BandBegin(ACount, band + 1, bands));
    }
  };
  if (threads <= 1 || bands <= 1) return here();
  TJob job;
  job.Function = AFunction;
  job.Context = AContext;
  job.Count = ACount;
  job.Bands = bands;
  job.Observer = observer;
  const int helpers = static_cast<int>(std::min<ptrdiff_t>(threads, bands) - 1);
  if (!Pool().Run(job, helpers)) return here();  // pool busy: this call's bands on this thread
  if (job.Error) std::rethrow_exception(job.Error);
  if (job.Stopped.load(std::memory_order_relaxed)) throw ECancelled();
}

}  // namespace detail
}  // namespace lumaret
