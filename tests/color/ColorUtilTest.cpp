/*
 * Checks the integer conversion between RGB and YCbCr against fixed examples, the lookup tables
 * and a second calculation in wide arithmetic. The two helpers gather the byte outputs into a
 * TTriple, so one comparison covers three channels and a mismatch prints both triples. Inputs stay
 * int, which lets levels outside 0 to 255 reach the functions under test.
 */
#include <gtest/gtest.h>

#include <lumaret/color/gxColorUtil.h>

using namespace lumaret;

namespace {
struct TTriple {
  // Held as int because a uint8_t streams as a character, which would make a failed comparison
  // unreadable.
  int A, B, C;
  bool operator==(const TTriple&) const = default;
};
std::ostream& operator<<(std::ostream& os, const TTriple& t) { return os << t.A << "," << t.B << "," << t.C; }

TTriple ToYCbCr(int r, int g, int b) {
  uint8_t y, cb, cr;
  RGBToYCbCr(r, g, b, y, cb, cr);
  return {y, cb, cr};
}
TTriple ToRGB(int y, int cb, int cr) {
  uint8_t r, g, b;
  YCbCrToRGB(y, cb, cr, r, g, b);
  return {r, g, b};
}
}  // namespace

TEST(YCbCr, WorkedConversionsBothWays) {
  struct Case {
    const char* name;
    TTriple rgb, ycc, back;
  } cases[] = {
      {"white", {255, 255, 255}, {255, 128, 128}, {255, 255, 255}},
      {"black", {0, 0, 0}, {0, 128, 128}, {0, 0, 0}},
      {"red", {255, 0, 0}, {76, 85, 255}, {254, 0, 0}},
      {"green", {0, 255, 0}, {150, 44, 21}, {0, 255, 1}},
      {"blue", {0, 0, 255}, {29, 255, 107}, {0, 0, 254}},
      {"brown", {128, 64, 32}, {79, 101, 163}, {128, 63, 31}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToYCbCr(c.rgb.A, c.rgb.B, c.rgb.C), c.ycc) << c.name;
    // The way back starts from the table's YCbCr, not from the result above. Rounding loss is part
    // of the expectation: red has Y 76 and Cr 255, and 76 + 178 = 254.
    EXPECT_EQ(ToRGB(c.ycc.A, c.ycc.B, c.ycc.C), c.back) << c.name;
  }
}

TEST(YCbCr, BackConversionClampsThroughRangeLimit) {
  EXPECT_EQ(ToRGB(255, 128, 255), (TTriple{255, 164, 255}));  // red 433 -> 255
  EXPECT_EQ(ToRGB(0, 255, 0), (TTriple{0, 48, 225}));         // red -179 -> 0
  const TColorTables& t = ColorTables();
  EXPECT_EQ(t.CrToR[0], -179);  // floor shift, not truncation toward zero
  EXPECT_EQ(t.CrToR[255], 178);
  EXPECT_EQ(t.CbToB[0], -227);
  EXPECT_EQ(t.CbToB[255], 225);
  EXPECT_EQ(t.RangeLimit(-255), 0);
  EXPECT_EQ(t.RangeLimit(-1), 0);
  EXPECT_EQ(t.RangeLimit(200), 200);
  EXPECT_EQ(t.RangeLimit(256), 255);
  EXPECT_EQ(t.RangeLimit(512), 255);
}

TEST(YCbCr, GreysRoundTripExactly) {
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(ToYCbCr(v, v, v), (TTriple{v, 128, 128})) << v;
    EXPECT_EQ(ToRGB(v, 128, 128), (TTriple{v, v, v})) << v;
  }
}

// Against the formulas in 64-bit arithmetic with floor shifts, over a lattice of the colour
// cube that includes both ends of every channel.
TEST(YCbCr, AgreesWithWideFixedPointReference) {
  // Division truncates toward zero, so the negative branch rounds the magnitude up: -1 gives
  // -(65536 / 65536) = -1, where plain division gives 0.
  auto shr16 = [](long long v) { return v >= 0 ? v / 65536 : -((-v + 65535) / 65536); };
  auto clamp = [](long long v) { return static_cast<int>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
  for (int r = 0; r < 256; r += 3)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 3) {
        // The luma weights add up to 65536 and each chroma row to 0, so a grey keeps its level and
        // gets 128 twice.
        const long long y = shr16(19595LL * r + 38470LL * g + 7471LL * b + 32768);
        // 8421375 is 128 * 65536 + 32767. One more would take pure blue to 16777216 and so to Cb
        // 256, past a byte; this bias keeps it at 255.
        const long long cb = shr16(-11059LL * r - 21709LL * g + 32768LL * b + 8421375);
        const long long cr = shr16(32768LL * r - 27439LL * g - 5329LL * b + 8421375);
        ASSERT_EQ(ToYCbCr(r, g, b), (TTriple{int(y), int(cb), int(cr)})) << r << "," << g << "," << b;
        EXPECT_EQ(RGBToY(TRGB24{uint8_t(b), uint8_t(g), uint8_t(r)}), y);
        const long long x = r - 128, z = b - 128;  // r as Cr, b as Cb
        const TTriple back{clamp(g + shr16(91881 * x + 32768)), clamp(g + shr16(-22554 * z + 32768 - 46802 * x)),
                           clamp(g + shr16(116130 * z + 32768))};
        ASSERT_EQ(ToRGB(g, b, r), back) << "Y" << g << " Cb" << b << " Cr" << r;
      }
}

TEST(RGBToY, PackedPixelIgnoresTheTopByte) {
  // B in bits 0-7, G in 8-15, R in 16-23: pure red has luma 76.
  EXPECT_EQ(RGBToY(0x00FF0000u), 76);
  EXPECT_EQ(RGBToY(0xFFFF0000u), 76);
  EXPECT_EQ(RGBToY(0xA5000000u), 0);
  EXPECT_EQ(RGBToY(0x7F804020u), RGBToY(TRGB24{0x20, 0x40, 0x80}));
}

TEST(YCbCr, LevelsOutsideTheRangeAreTakenAsTheNearestLevel) {
  // A plain cast to a byte would wrap instead: -5 to 251, 300 to 44.
  EXPECT_EQ(ToYCbCr(-5, 300, 1000), ToYCbCr(0, 255, 255));
  EXPECT_EQ(ToRGB(-1000, 999, -7), ToRGB(0, 255, 0));
}
