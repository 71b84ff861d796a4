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

}  // namespace
}  // namespace lumaret
