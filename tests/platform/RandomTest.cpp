#include <gtest/gtest.h>

#include <set>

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
