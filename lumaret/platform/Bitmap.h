#pragma once
// TBitmap: a device-independent bitmap. Rows are padded to a multiple of four bytes and
// reached through ScanLine(y), row 0 being the top row; asking for a row outside
// 0..Height-1 raises "Scan line index out of range". Filters that step rows take rows 0
// and 1 (StepRows) and so fail on a bitmap of fewer than two rows before touching a pixel.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <lumaret/platform/Canvas.h>
#include <lumaret/platform/PixelTypes.h>

namespace lumaret {

enum TPixelFormat : uint8_t {
  pf24bit,  // B, G, R
  pf32bit,  // B, G, R, A (alpha kept, 255 for converted pixels)
};

constexpr int BytesPerPixel(TPixelFormat AFormat) { return AFormat == pf32bit ? 4 : 3; }

class TBitmap {
 public:
  TBitmap();
  TBitmap(int AWidth, int AHeight, TPixelFormat AFormat = pf24bit);
  TBitmap(const TBitmap& AOther);
  TBitmap& operator=(const TBitmap& AOther);
  TBitmap(TBitmap&& AOther) noexcept;
  TBitmap& operator=(TBitmap&& AOther) noexcept;
  ~TBitmap() = default;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }
  TPixelFormat PixelFormat() const { return FFormat; }

  // Size changes keep the pixels of the overlapping top-left area; new pixels are black.
  // Negative sizes count as 0.
  void SetWidth(int AWidth) { SetSize(AWidth, FHeight); }
  void SetHeight(int AHeight) { SetSize(FWidth, AHeight); }
  void SetSize(int AWidth, int AHeight);
  // Converts the pixels in place (24 -> 32 adds alpha 255; 32 -> 24 drops alpha).
  void SetPixelFormat(TPixelFormat AFormat);

  // Becomes a copy of the other bitmap: size, pixel format and pixels.
  void Assign(const TBitmap& AOther) { *this = AOther; }
  // Becomes an empty bitmap (0 x 0), keeping its pixel format.
  void Clear() { SetSize(0, 0); }

  // Address of row y; raises "Scan line index out of range" outside 0..Height-1.
  uint8_t* ScanLine(int AY);
  const uint8_t* ScanLine(int AY) const;

  // Padded size of one row in bytes.
  ptrdiff_t BytesPerRow() const { return FStride; }
  // The whole pixel buffer (BytesPerRow() * Height() bytes, top row first).
  uint8_t* Bits() { return FData.get(); }
  const uint8_t* Bits() const { return FData.get(); }

  TCanvas& Canvas() { return FCanvas; }

 private:
  static ptrdiff_t StrideFor(int AWidth, TPixelFormat AFormat);

  int FWidth = 0;
  int FHeight = 0;
  TPixelFormat FFormat = pf24bit;
  ptrdiff_t FStride = 0;
  std::unique_ptr<uint8_t[]> FData;
  TCanvas FCanvas;
};

// Row stepping: the address of row 0 and the row distance (row 1 minus row 0), taken once.
// Needs at least two rows; raises "Scan line index out of range" otherwise.
struct TRowStepping {
  uint8_t* Row0;
  ptrdiff_t Distance;
  uint8_t* Row(int AY) const { return Row0 + static_cast<ptrdiff_t>(AY) * Distance; }
};
TRowStepping StepRows(TBitmap& ABitmap);

}  // namespace lumaret
