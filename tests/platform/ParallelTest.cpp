#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include <lumaret/platform/Parallel.h>

namespace lumaret {
namespace {

// Restores the thread setting at the end of a test.
struct TThreadsGuard {
  ~TThreadsGuard() { SetThreadCount(0); }
};

TEST(ParallelFor, CoversEveryIndexOnceInBandsAndPassesTheFirstError) {
  const TThreadsGuard guard;
  for (const int threads : {1, 3, 16}) {
    SetThreadCount(threads);
    EXPECT_EQ(ThreadCount(), threads);
    for (const ptrdiff_t count : {ptrdiff_t{0}, ptrdiff_t{1}, ptrdiff_t{7}, ptrdiff_t{1000}}) {
      std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
      ParallelFor(count, 3, [&](ptrdiff_t ABegin, ptrdiff_t AEnd) {
        EXPECT_LT(ABegin, AEnd);
        // A call from inside a band runs on that band's thread.
        ParallelFor(AEnd - ABegin, 1, [&](ptrdiff_t AB, ptrdiff_t AE) {
          for (ptrdiff_t i = ABegin + AB; i < ABegin + AE; ++i) ++seen[static_cast<size_t>(i)];
        });
      });
      for (const std::atomic<int>& s : seen) ASSERT_EQ(s.load(), 1) << threads << " threads, " << count;
    }
    EXPECT_THROW(ParallelFor(100, 1,
                             [](ptrdiff_t, ptrdiff_t AEnd) {
                               if (AEnd > 50) throw std::runtime_error("band failed");
                             }),
                 std::runtime_error);
  }
  SetThreadCount(0);
  EXPECT_GE(ThreadCount(), 1);
}

TEST(ParallelFor, ThreadCountIsHeldAtItsBound) {
  const TThreadsGuard guard;
  SetThreadCount(MaxThreadCount + 1);
  EXPECT_EQ(ThreadCount(), MaxThreadCount);
}

// Says stop from its AStopAfter-th question on (never when negative); keeps the fractions.
class TCountingObserver : public TWorkObserver {
 public:
  explicit TCountingObserver(int AStopAfter) : FStopAfter(AStopAfter) {}
  bool StopRequested() override {
    const int asked = ++Asked;
    return FStopAfter >= 0 && asked > FStopAfter;
  }
  void Progress(double AFraction) override { Fractions.push_back(AFraction); }
  std::atomic<int> Asked{0};
  std::vector<double> Fractions;

 private:
  const int FStopAfter;
};

TEST(ParallelFor, AWatchedCallAsksBeforeEveryBandAndStopsBetweenBands) {
  const TThreadsGuard guard;
  for (const int threads : {1, 3, 16}) {
    SCOPED_TRACE(threads);
    SetThreadCount(threads);
    const ptrdiff_t count = 1000;
    std::atomic<ptrdiff_t> done{0};
    const auto band = [&](ptrdiff_t ABegin, ptrdiff_t AEnd) { done += AEnd - ABegin; };

    TCountingObserver watching(-1);
    {
      const TObservedWork watched(watching);
      ParallelFor(count, 1, band);
    }
    EXPECT_EQ(done.load(), count);
    EXPECT_GE(watching.Asked.load(), 1);

    // Stopped after the first band: the bands begun end, no other starts.
    done = 0;
    TCountingObserver stopping(1);
    {
      const TObservedWork watched(stopping);
      EXPECT_THROW(ParallelFor(count, 1, band), ECancelled);
      EXPECT_THROW(CheckCancelled(), ECancelled);
    }
    EXPECT_GT(done.load(), 0);
    EXPECT_LT(done.load(), count);
    // Unwatched again: the observer is no longer asked.
    done = 0;
    ParallelFor(count, 1, band);
    EXPECT_EQ(done.load(), count);
    CheckCancelled();
  }
}

TEST(ReportProgress, ReachesTheWatchingObserverClampedAndThenChecks) {
  ReportProgress(0.5);  // unwatched: nothing
  TCountingObserver outer(-1), inner(0);
  const TObservedWork watched(outer);
  ReportProgress(-1);
  ReportProgress(0.25);
  ReportProgress(2);
  EXPECT_EQ(outer.Fractions, (std::vector<double>{0, 0.25, 1}));
  {
    const TObservedWork nested(inner);
    EXPECT_THROW(ReportProgress(0.5), ECancelled);
  }
  EXPECT_EQ(inner.Fractions, std::vector<double>{0.5});
  ReportProgress(0.75);  // the outer observer again
  EXPECT_EQ(outer.Fractions.back(), 0.75);
}

}  // namespace
}  // namespace lumaret
