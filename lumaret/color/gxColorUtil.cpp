/*
 * Fills one set of lookup tables with weights scaled by 2^16, then converts a colour by adding
 * table entries and shifting right by 16, so the per-pixel work needs no multiplication. The
 * public functions fetch the shared tables through ColorTables() and leave the arithmetic to the
 * table type's own methods. Levels that arrive as signed integers are clamped first, because those
 * methods index without checks.
 */
#include <lumaret/color/gxColorUtil.h>

namespace lumaret {

namespace {

// Weights are the JFIF coefficients times 2^16, rounded to nearest.
constexpr int ScaleShift = TColorTables::FractionBits;
constexpr int32_t Half = 1 << (ScaleShift - 1);  // 32768
constexpr int32_t YR = 19595;                    // 0.299 * 65536
constexpr int32_t YG = 38470;                    // 0.587 * 65536
constexpr int32_t YB = 7471;                     // 0.114 * 65536 (YR + YG + YB == 65536)
// The two negative weights of each chroma sum to -32768 and cancel CHalf, so a grey pixel leaves
// just ChromaOffset, which shifts down to exactly 128.
constexpr int32_t CbR = -11059;                  // -0.16874 * 65536
constexpr int32_t CbG = -21709;                  // -0.33126 * 65536
constexpr int32_t CHalf = 32768;                 // 0.5 * 65536: B to Cb and R to Cr
constexpr int32_t CrG = -27439;                  // -0.41869 * 65536
constexpr int32_t CrB = -5329;                   // -0.08131 * 65536
// Chroma centre 128 plus a rounding of one half less one unit, so the top chroma is 255.
constexpr int32_t ChromaOffset = (128 << ScaleShift) + Half - 1;  // 8421375
static_assert(YR + YG + YB == 1 << ScaleShift);
static_assert(ChromaOffset == 8421375);

constexpr int32_t CrToRWeight = 91881;   // 1.402 * 65536
constexpr int32_t CbToBWeight = 116130;  // 1.772 * 65536
constexpr int32_t CrToGWeight = -46802;  // -0.71414 * 65536
constexpr int32_t CbToGWeight = -22554;  // -0.34414 * 65536

TColorTables BuildColorTables() {
  using T = TColorTables;
  constexpr size_t RToY = T::RToY, GToY = T::GToY, BToY = T::BToY, RToCb = T::RToCb, GToCb = T::GToCb,
                   BToCbRToCr = T::BToCbRToCr, GToCr = T::GToCr, BToCr = T::BToCr;
  TColorTables t{};
  for (int32_t i = 0; i < 256; ++i) {
    const size_t u = static_cast<size_t>(i);
    t.RGBToYCbCrTable[RToY + u] = YR * i;
    t.RGBToYCbCrTable[GToY + u] = YG * i;
    // The rounding half sits in one of the three Y tables only, so each sum is rounded once.
    t.RGBToYCbCrTable[BToY + u] = YB * i + Half;
    t.RGBToYCbCrTable[RToCb + u] = CbR * i;
    t.RGBToYCbCrTable[GToCb + u] = CbG * i;
    // Pure blue gives 32768 * 255 + 8421375 = 16777215, which shifts to 255; one unit more would
    // give 256 and wrap to 0 as a byte.
    t.RGBToYCbCrTable[BToCbRToCr + u] = CHalf * i + ChromaOffset;
    t.RGBToYCbCrTable[GToCr + u] = CrG * i;
    t.RGBToYCbCrTable[BToCr + u] = CrB * i;
  }
  for (int32_t i = 0; i < 256; ++i) {
    const size_t u = static_cast<size_t>(i);
    const int32_t x = i - 128;
    // Arithmetic shifts: floor division, so CrToR[0] is -179, not -178.
    t.CrToR[u] = (CrToRWeight * x + Half) >> ScaleShift;
    t.CbToB[u] = (CbToBWeight * x + Half) >> ScaleShift;
    // Kept unshifted: ToRGB adds this to CbToG before shifting, so the two parts of G are rounded
    // together, once.
    t.CrToG[u] = CrToGWeight * x;
    t.CbToG[u] = CbToGWeight * x + Half;
  }
  // Y plus a chroma term runs from -227 (0 + CbToB[0]) to 480 (255 + CbToB[255]), inside this
  // range.
  for (int32_t v = -255; v <= 512; ++v)
    t.RangeLimitStorage[static_cast<size_t>(v + 255)] = v < 0 ? 0 : (v > 255 ? 255 : v);
  return t;
}

// Levels outside 0..255 would index past the tables; they are taken as the nearest level.
inline size_t Level(int32_t AValue) { return static_cast<size_t>(AValue < 0 ? 0 : (AValue > 255 ? 255 : AValue)); }

}  // namespace

const TColorTables& ColorTables() {
  static const TColorTables tables = BuildColorTables();
  return tables;
}

uint8_t RGBToY(TRGB24 APixel) { return ColorTables().Luma(APixel.R, APixel.G, APixel.B); }

uint8_t RGBToY(uint32_t APackedPixel) {
  return ColorTables().Luma((APackedPixel >> 16) & 0xFF, (APackedPixel >> 8) & 0xFF, APackedPixel & 0xFF);
}

void RGBToYCbCr(int32_t AR, int32_t AG, int32_t AB, uint8_t& AY, uint8_t& ACb, uint8_t& ACr) {
  const TColorTables& t = ColorTables();
  const size_t r = Level(AR), g = Level(AG), b = Level(AB);
  AY = t.Luma(r, g, b);
  ACb = t.Cb(r, g, b);
  ACr = t.Cr(r, g, b);
}

void YCbCrToRGB(int32_t AY, int32_t ACb, int32_t ACr, uint8_t& AR, uint8_t& AG, uint8_t& AB) {
  const TColorTables& t = ColorTables();
  // AY is clamped as well, since it forms part of the RangeLimit index.
  t.ToRGB(static_cast<int32_t>(Level(AY)), Level(ACb), Level(ACr), AR, AG, AB);
}

}  // namespace lumaret
