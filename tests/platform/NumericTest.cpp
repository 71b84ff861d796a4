#include <gtest/gtest.h>

#include <cmath>

#include <lumaret/platform/Numeric.h>

using namespace lumaret;

TEST(Round, HalvesGoToTheEvenNeighbour) {
  struct Case {
    long double in;
    int64_t out;
  } cases[] = {{2.5L, 2},
               {3.5L, 4},
               {-0.5L, 0},
               {-74.5L, -74},
               {75.5L, 76},
               {124.5L, 124},
               {-1.5L, -2},
               {0.49999999999999999L, 0},
               {2.5000000000000001L, 3},
               {-2.6L, -3}};
  for (const auto& c : cases) EXPECT_EQ(Round(c.in), c.out) << static_cast<double>(c.in);
}

TEST(Round, KeepsTheExtendedPrecisionOfItsArgument) {
  // 2^53 + 0.5 is not representable in double; in extended it is, and is a half.
  const long double v = 9007199254740992.0L + 0.5L;
  EXPECT_EQ(Round(v), 9007199254740992LL);
  EXPECT_EQ(Round(v + 1.0L), 9007199254740994LL);
}

TEST(Round, OutOfRangeRaisesInvalidOperation) {
  EXPECT_THROW(Round(1e30L), EPlatformError);
  EXPECT_THROW(Round(NAN), EPlatformError);
  EXPECT_THROW(Trunc(-1e30L), EPlatformError);
}

TEST(Trunc, GoesTowardZero) {
  EXPECT_EQ(Trunc(254.9999L), 254);
  EXPECT_EQ(Trunc(-254.9999L), -254);
}

TEST(DivideChecked, ZeroDivisorRaisesThePlatformMessage) {
  try {
    DivideChecked(255.0L, 0.0L);
    FAIL();
  } catch (const EPlatformError& e) {
    EXPECT_STREQ(e.what(), "Floating point division by zero");
  }
}

TEST(MulDiv, AgreesWithWideRoundedDivisionOverSignsAndHalves) {
  EXPECT_EQ(MulDiv(255, 1, 2), 128);
  EXPECT_EQ(MulDiv(255, 1, 3), 85);
  EXPECT_EQ(MulDiv(255, 2, 3), 170);
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
  EXPECT_EQ(MulDiv(2147483647, 2, 1), -1);
  // Invariant: |result| = floor((|a*b| + |c|/2) / |c|), sign of a*b/c.
  for (int a = -40; a <= 40; a += 3)
    for (int b = -40; b <= 40; b += 7)
      for (int c : {-7, -2, -1, 1, 2, 3, 8}) {
        const long long p = static_cast<long long>(a) * b;
        const long long q = (std::llabs(p) + std::llabs(c) / 2) / std::llabs(c);
        const long long expect = ((p < 0) != (c < 0)) ? -q : q;
        EXPECT_EQ(MulDiv(a, b, c), expect) << a << "*" << b << "/" << c;
      }
}

TEST(NumberRules, StorageRoundsToSingleAndDouble) {
  EXPECT_EQ(StoreSingle(0.3L), 0.3f);
  EXPECT_GT(static_cast<double>(StoreSingle(0.3L)), 0.3);  // nearest single lies above 0.3
  EXPECT_EQ(StoreDouble(1.0L / 3.0L), 1.0 / 3.0);
  EXPECT_EQ(ClampByte(-1), 0);
  EXPECT_EQ(ClampByte(256), 255);
  EXPECT_EQ(ClampByte(17), 17);
}
