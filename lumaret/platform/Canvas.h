#pragma once
// TCanvas: the drawing surface of one bitmap, with the few operations the filters use.
#include <cstdint>

#include <lumaret/platform/Colors.h>

namespace lumaret {

class TBitmap;

enum TPenStyle : uint8_t { psSolid, psClear };

struct TPen {
  TColor Color = clBlack;
  TPenStyle Style = psSolid;
};

struct TBrush {
  TColor Color = clWhite;
};

// Right and bottom are exclusive.
struct TRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};

class TCanvas {
 public:
  explicit TCanvas(TBitmap* AOwner) : FOwner(AOwner) {}
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TPen Pen;
  TBrush Brush;

  // Fills the inside with the brush colour. A solid pen also draws the one-pixel outline
  // of (X1, Y1)..(X2 - 1, Y2 - 1); a clear pen draws none and the fill then leaves out the
  // right column and the bottom row, so it covers X1..X2-2 by Y1..Y2-2.
  void Rectangle(int AX1, int AY1, int AX2, int AY2);
  // Fills the rectangle with the brush colour.
  void FillRect(const TRect& ARect);
  // Copies ASource of ACanvas into ADest of this canvas, pixel for pixel when the sizes
  // are equal (nearest pixel otherwise). Both rectangles are clipped to their bitmaps.
  void CopyRect(const TRect& ADest, const TCanvas& ACanvas, const TRect& ASource);

 private:
  friend class TBitmap;
  TBitmap* FOwner;
};

}  // namespace lumaret
