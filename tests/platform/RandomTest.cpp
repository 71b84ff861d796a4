#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <lumaret/platform/Random.h>

using namespace lumaret;

TEST(Random, DrawIsInRangeAndZeroStillSteps) {
  TRandom g(1);
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) {
    const int v = g.Draw(5);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 5);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 5u);
  TRandom a(7), b(7);
  EXPECT_EQ(a.Draw(0), 0);
  b.Next();
  EXPECT_EQ(a.State(), b.State());
}

TEST(Random, SeededProgramGeneratorRepeatsAndLeaseContinuesTheSequence) {
  RandSeed(42);
  const int first = Random(1000), second = Random(1000);
  RandSeed(42);
  {
    TRandomLease lease;
    EXPECT_EQ(lease.Generator().Draw(1000), first);
  }
  EXPECT_EQ(Random(1000), second);
}

// A seed scope gives its thread the seeded sequence, leases included, and leaves the
// program-wide generator and other threads' draws alone.
TEST(Random, SeedScopeIsPrivateToItsThread) {
  TRandom expected(99);
  const int e1 = expected.Draw(1000), e2 = expected.Draw(1000), e3 = expected.Draw(1000);
  RandSeed(42);
  const int programFirst = Random(1000);
  RandSeed(42);
  {
    TRandomSeedScope scope(99);
    EXPECT_EQ(Random(1000), e1);
    {
      TRandomLease lease;
      EXPECT_EQ(lease.Generator().Draw(1000), e2);
    }
    int other = -1;
    std::thread([&other] { other = Random(1000); }).join();
    EXPECT_EQ(other, programFirst);
    EXPECT_EQ(Random(1000), e3);
  }
  RandSeed(42);
  { TRandomSeedScope scope(99); }
  EXPECT_EQ(Random(1000), programFirst);
}
