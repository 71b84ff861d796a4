#pragma once
// TColor: red in bits 0-7, green in bits 8-15, blue in bits 16-23. A value with the top
// bit set names a system colour, resolved to its current RGB value by ColorToRGB.
#include <cstdint>

namespace lumaret {

using TColor = uint32_t;

constexpr TColor RGBColor(uint8_t AR, uint8_t AG, uint8_t AB) {
  return static_cast<TColor>(AR) | (static_cast<TColor>(AG) << 8) | (static_cast<TColor>(AB) << 16);
}
constexpr uint8_t GetRValue(TColor AColor) { return static_cast<uint8_t>(AColor & 0xFF); }
constexpr uint8_t GetGValue(TColor AColor) { return static_cast<uint8_t>((AColor >> 8) & 0xFF); }
constexpr uint8_t GetBValue(TColor AColor) { return static_cast<uint8_t>((AColor >> 16) & 0xFF); }

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clGray = 0x808080;
constexpr TColor SystemColorFlag = 0x80000000;
constexpr TColor clWindowText = SystemColorFlag | 8;
constexpr TColor clWindow = SystemColorFlag | 5;
constexpr TColor clBtnFace = SystemColorFlag | 15;

constexpr bool IsSystemColor(TColor AColor) { return (AColor & SystemColorFlag) != 0; }

// Resolves a system colour to its current RGB value; an RGB value comes back unchanged
// (bits 24-30 cleared). Unknown system colours resolve to black.
TColor ColorToRGB(TColor AColor);

// Sets the current RGB value of a system colour (a GUI host takes them from its theme).
void SetSystemColor(TColor ASystemColor, TColor ARGB);

}  // namespace lumaret
