#pragma once
// The number rules of the system, in one place.
//
//   rule            meaning                                         here
//   Round(x)        nearest integer, halves to even (2.5->2, 3.5->4) Round(long double)
//   Trunc(x)        toward zero                                      Trunc(long double)
//   a div b         integer division truncating toward zero          C++ '/' on integers
//   x >> n          sign-preserving (floor of x / 2^n)               C++20 '>>' on signed
//   real arithmetic 80-bit extended, 64-bit significand              long double
//   single, double  rounded to float / double where stored           StoreSingle, StoreDouble
//   x / 0.0         raises "Floating point division by zero"         DivideChecked
//   MulDiv(a,b,c)   a*b/c with 64-bit product, rounded to nearest    MulDiv
//   clamp           an integer limited to 0..255                     ClampByte
#include <cmath>
#include <cstdint>
#include <limits>

#include <lumaret/platform/Errors.h>

namespace lumaret {

static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the x87 80-bit extended format (64-bit significand)");
static_assert(-7 >> 1 == -4, "right shift of a signed value must be arithmetic");
static_assert(-7 / 2 == -3, "integer division must truncate toward zero");

using Extended = long double;

// Round to nearest, halves to even. Values beyond 64 bits raise the platform's error.
inline int64_t Round(Extended AValue) {
  const Extended r = std::nearbyintl(AValue);  // default rounding mode: to nearest even
  if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L)) throw EPlatformError(InvalidFloatOperation);
  return static_cast<int64_t>(r);
}

inline int64_t Trunc(Extended AValue) {
  const Extended r = std::truncl(AValue);
  if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L)) throw EPlatformError(InvalidFloatOperation);
  return static_cast<int64_t>(r);
}

// A value declared single or double is rounded to it where it is stored.
inline float StoreSingle(Extended AValue) { return static_cast<float>(AValue); }
inline double StoreDouble(Extended AValue) { return static_cast<double>(AValue); }

// Real division with the zero divisor not masked.
inline Extended DivideChecked(Extended ANumerator, Extended ADenominator) {
  if (ADenominator == 0.0L) throw EPlatformError(FloatDivideByZero);
  return ANumerator / ADenominator;
}

constexpr int ClampByte(int AValue) { return AValue < 0 ? 0 : (AValue > 255 ? 255 : AValue); }

// a * b / c with a 64-bit intermediate, rounded to nearest with halves away from zero;
// -1 when c is 0 or the result does not fit 32 bits.
constexpr int32_t MulDiv(int32_t ANumber, int32_t ANumerator, int32_t ADenominator) {
  if (ADenominator == 0) return -1;
  const int64_t p = static_cast<int64_t>(ANumber) * ANumerator;
  const bool negative = (p < 0) != (ADenominator < 0);
  const uint64_t up = p < 0 ? static_cast<uint64_t>(-p) : static_cast<uint64_t>(p);
  const uint64_t uc = ADenominator < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(ADenominator))
                                       : static_cast<uint64_t>(ADenominator);
  const uint64_t q = (up + uc / 2) / uc;
  if (q > (negative ? 2147483648ULL : 2147483647ULL)) return -1;
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(q)) : static_cast<int32_t>(q);
}

}  // namespace lumaret
