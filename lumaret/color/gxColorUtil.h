#pragma once
// Fixed-point conversion between R, G, B and Y, Cb, Cr (full range, chroma centred on
// 128) with 16 fraction bits, through tables filled once before first use.
// All three conversions are pure and thread-safe once the tables exist.
#include <array>
#include <cstddef>
#include <cstdint>

#include <lumaret/platform/PixelTypes.h>

namespace lumaret {

struct TColorTables {
  // Sums carry 16 fraction bits.
  static constexpr int FractionBits = 16;
  // Eight sub-tables of 256 entries: R->Y, G->Y, B->Y (+ half), R->Cb, G->Cb,
  // B->Cb and R->Cr (shared), G->Cr, B->Cr.
  static constexpr size_t RToY = 0 * 256, GToY = 1 * 256, BToY = 2 * 256, RToCb = 3 * 256, GToCb = 4 * 256,
                          BToCbRToCr = 5 * 256, GToCr = 6 * 256, BToCr = 7 * 256;
  std::array<int32_t, 8 * 256> RGBToYCbCrTable;
  std::array<int32_t, 256> CrToR, CbToB, CrToG, CbToG;
  std::array<int32_t, 768> RangeLimitStorage;  // index v + 255 for v = -255..512
  int32_t RangeLimit(int32_t AV) const { return RangeLimitStorage[static_cast<size_t>(AV + 255)]; }

  // Y, Cb and Cr of levels already in 0..255 (no clamping, for per-pixel loops that hold
  // the tables): every sum lies in 0..16777215, so each result is a level.
  uint8_t Luma(size_t AR, size_t AG, size_t AB) const {
    const int32_t* t = RGBToYCbCrTable.data();
    return static_cast<uint8_t>((t[RToY + AR] + t[GToY + AG] + t[BToY + AB]) >> FractionBits);
  }
  uint8_t Cb(size_t AR, size_t AG, size_t AB) const {
    const int32_t* t = RGBToYCbCrTable.data();
    return static_cast<uint8_t>((t[RToCb + AR] + t[GToCb + AG] + t[BToCbRToCr + AB]) >> FractionBits);
  }
  uint8_t Cr(size_t AR, size_t AG, size_t AB) const {
    const int32_t* t = RGBToYCbCrTable.data();
    return static_cast<uint8_t>((t[BToCbRToCr + AR] + t[GToCr + AG] + t[BToCr + AB]) >> FractionBits);
  }
  // R, G and B of a level AY and chroma levels in 0..255, each held to 0..255.
  void ToRGB(int32_t AY, size_t ACb, size_t ACr, uint8_t& AR, uint8_t& AG, uint8_t& AB) const {
    AR = static_cast<uint8_t>(RangeLimit(AY + CrToR[ACr]));
    AG = static_cast<uint8_t>(RangeLimit(AY + ((CbToG[ACb] + CrToG[ACr]) >> FractionBits)));
    AB = static_cast<uint8_t>(RangeLimit(AY + CbToB[ACb]));
  }
};

// The tables, built on the first call (thread-safe static initialisation).
const TColorTables& ColorTables();

uint8_t RGBToY(TRGB24 APixel);
// B in bits 0-7, G in bits 8-15, R in bits 16-23; bits 24-31 are ignored.
uint8_t RGBToY(uint32_t APackedPixel);
void RGBToYCbCr(int32_t AR, int32_t AG, int32_t AB, uint8_t& AY, uint8_t& ACb, uint8_t& ACr);
void YCbCrToRGB(int32_t AY, int32_t ACb, int32_t ACr, uint8_t& AR, uint8_t& AG, uint8_t& AB);

}  // namespace lumaret
