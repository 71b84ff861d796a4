/*
 * Draws filled rectangles, outlines and copied areas straight into the pixels of the bitmap that
 * owns the canvas. Fills and outlines go through PutPixel, which clips each pixel; CopyRect clips
 * the destination first, then skips whatever falls outside the source. Colours are stored in B, G,
 * R order.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include <lumaret/platform/Bitmap.h>
#include <lumaret/platform/Canvas.h>

namespace lumaret {
namespace {

void PutPixel(TBitmap& ABitmap, int AX, int AY, TColor ARGB) {
  // Dropping outside pixels lets an outline run partly off the bitmap, and keeps ScanLine from
  // throwing.
  if (AX < 0 || AY < 0 || AX >= ABitmap.Width() || AY >= ABitmap.Height()) return;
  uint8_t* p = ABitmap.ScanLine(AY) + static_cast<ptrdiff_t>(AX) * BytesPerPixel(ABitmap.PixelFormat());
  p[0] = GetBValue(ARGB);
  p[1] = GetGValue(ARGB);
  p[2] = GetRValue(ARGB);
  if (ABitmap.PixelFormat() == pf32bit) p[3] = 255;
}

void FillArea(TBitmap& ABitmap, int AX1, int AY1, int AX2, int AY2, TColor AColor) {
  const TColor rgb = ColorToRGB(AColor);
  const int x1 = std::max(AX1, 0), y1 = std::max(AY1, 0);
  const int x2 = std::min(AX2, ABitmap.Width()), y2 = std::min(AY2, ABitmap.Height());
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x) PutPixel(ABitmap, x, y, rgb);
}

}  // namespace

void TCanvas::FillRect(const TRect& ARect) {
  FillArea(*FOwner, ARect.Left, ARect.Top, ARect.Right, ARect.Bottom, Brush.Color);
}

void TCanvas::Rectangle(int AX1, int AY1, int AX2, int AY2) {
  if (Pen.Style == psClear) {
    FillArea(*FOwner, AX1, AY1, AX2 - 1, AY2 - 1, Brush.Color);
    return;
  }
  // Rectangle(0, 0, 10, 10) fills columns and rows 1..8 here; the outline below then takes 0 and
  // 9.
  FillArea(*FOwner, AX1 + 1, AY1 + 1, AX2 - 1, AY2 - 1, Brush.Color);
  const TColor pen = ColorToRGB(Pen.Color);
  for (int x = AX1; x < AX2; ++x) PutPixel(*FOwner, x, AY1, pen), PutPixel(*FOwner, x, AY2 - 1, pen);
  for (int y = AY1; y < AY2; ++y) PutPixel(*FOwner, AX1, y, pen), PutPixel(*FOwner, AX2 - 1, y, pen);
}

void TCanvas::CopyRect(const TRect& ADest, const TCanvas& ACanvas, const TRect& ASource) {
  const TBitmap& src = *ACanvas.FOwner;
  TBitmap& dst = *FOwner;
  // Empty or inverted rectangles copy nothing, which also keeps the scaling divisions below from
  // dividing by zero.
  if (ADest.Width() <= 0 || ADest.Height() <= 0 || ASource.Width() <= 0 || ASource.Height() <= 0) return;
  // Copying within one bitmap reads from a snapshot so overlapping areas stay correct.
  TBitmap snapshot;
  const TBitmap* from = &src;
  if (&src == &dst) {
    // Copies the whole bitmap, not just ASource, so a small copy within a large picture still
    // needs memory for a second one.
    snapshot = src;
    from = &snapshot;
  }
  const int sbpp = BytesPerPixel(from->PixelFormat());
  const int dbpp = BytesPerPixel(dst.PixelFormat());
  const int dx1 = std::max(ADest.Left, 0), dy1 = std::max(ADest.Top, 0);
  const int dx2 = std::min(ADest.Right, dst.Width()), dy2 = std::min(ADest.Bottom, dst.Height());
  const bool sameSize = ADest.Width() == ASource.Width() && ADest.Height() == ASource.Height();
  for (int y = dy1; y < dy2; ++y) {
    // Scaling rounds down: 2 source rows stretched over 4 give offsets 0, 0, 1, 1. The product is
    // taken in 64 bits because two int sizes can overflow 32.
    const int64_t sy = sameSize ? ASource.Top + (y - ADest.Top)
                                : ASource.Top + static_cast<int64_t>(y - ADest.Top) * ASource.Height() / ADest.Height();
    // Destination rows without a source row keep their old pixels.
    if (sy < 0 || sy >= from->Height()) continue;
    const uint8_t* srow = from->ScanLine(static_cast<int>(sy));
    uint8_t* drow = dst.ScanLine(y);
    if (sameSize && sbpp == dbpp) {
      // Pixel for pixel: one block copy of the part that lies inside both bitmaps.
      const int shift = ASource.Left - ADest.Left;
      // Limits x so that x + shift stays within 0..Width-1 of the source. With ASource.Left 5,
      // ADest.Left 2 and a source 10 wide, shift is 3 and x ends before 7, so the last column read
      // is 9.
      const int x1 = std::max(dx1, -shift), x2 = std::min(dx2, from->Width() - shift);
      if (x2 > x1)
        std::memcpy(drow + static_cast<ptrdiff_t>(x1) * dbpp, srow + static_cast<ptrdiff_t>(x1 + shift) * sbpp,
                    static_cast<size_t>(x2 - x1) * dbpp);
      continue;
    }
    for (int x = dx1; x < dx2; ++x) {
      const int64_t sx = sameSize
                             ? ASource.Left + (x - ADest.Left)
                             : ASource.Left + static_cast<int64_t>(x - ADest.Left) * ASource.Width() / ADest.Width();
      if (sx < 0 || sx >= from->Width()) continue;
      const uint8_t* s = srow + sx * sbpp;
      uint8_t* d = drow + static_cast<ptrdiff_t>(x) * dbpp;
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
      // Alpha is copied between 32-bit bitmaps; pixels from a 24-bit source become opaque.
      if (dbpp == 4) d[3] = sbpp == 4 ? s[3] : 255;
    }
  }
}

}  // namespace lumaret
