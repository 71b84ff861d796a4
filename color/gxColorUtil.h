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
  // Eight sub-tables of 256 entries: R->Y, G->Y, B->Y (+ half), R->Cb, G->Cb,
  // B->Cb and R->Cr (shared), G->Cr, B->Cr.
  std::array<int32_t, 8 * 256> RGBToYCbCrTable;
  std::array<int32_t, 256> CrToR, CbToB, CrToG, CbToG;
  std::array<int32_t, 768> RangeLimitStorage;  // index v + 255 for v = -255..512
  int32_t RangeLimit(int32_t AV) const { return RangeLimitStorage[static_cast<size_t>(AV + 255)]; }
};

// The tables, built on the first call (thread-safe static initialisation).
const TColorTables& ColorTables();

uint8_t RGBToY(TRGB24 APixel);
// B in bits 0-7, G in bits 8-15, R in bits 16-23; bits 24-31 are ignored.
uint8_t RGBToY(uint32_t APackedPixel);
void RGBToYCbCr(int32_t AR, int32_t AG, int32_t AB, uint8_t& AY, uint8_t& ACb, uint8_t& ACr);
void YCbCrToRGB(int32_t AY, int32_t ACb, int32_t ACr, uint8_t& AR, uint8_t& AG, uint8_t& AB);

}  // namespace lumaret
