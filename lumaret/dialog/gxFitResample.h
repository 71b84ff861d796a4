#pragma once
// Fit and resample: the size a picture takes inside a box (never enlarged), where the
// window draws a picture in its client area (enlarged as well), and bilinear resampling of a
// 24-bit bitmap in 15-bit fixed point.
#include <cstdint>

#include <lumaret/platform/Bitmap.h>

namespace lumaret {

struct TFitSize {
  int32_t Width = 0;
  int32_t Height = 0;
  bool operator==(const TFitSize&) const = default;
};

// Keeps the proportions, truncating; a picture strictly smaller than the box in both
// directions keeps its size. Accepts any values and never divides by zero.
TFitSize ScaleToFit(int32_t AWidth, int32_t AHeight, int32_t AMaxWidth, int32_t AMaxHeight);

struct TDestRect {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TDestRect&) const = default;
};

// Where a picture of APictureWidth x APictureHeight is drawn in a client area of
// AClientWidth x AClientHeight: scaled to fit (enlarged as well as shrunk) keeping its
// proportions, sizes truncated, and centred (offsets truncated). Empty for an empty picture;
// a negative client side counts as 0.
TDestRect ProportionalDestRect(int32_t APictureWidth, int32_t APictureHeight, int32_t AClientWidth,
                               int32_t AClientHeight);

// Fills ADest (already at the wanted size) from ASource by bilinear interpolation; one
// step, taken from the widths, serves both directions. A destination below 2 x 2 becomes
// a same-size resample of the source. Both bitmaps must be pf24bit. Raises "Scan line
// index out of range" for a source below 2 x 2. Any size is exact: positions are 64-bit,
// and rows past the source's last row repeat it.
void ResampleBilinear(const TBitmap& ASource, TBitmap& ADest);

// The preview pipeline of the dialog, without a window.
//
// RescaleToFit: the working copy AImg becomes APicture scaled to fit an area of
// AAreaWidth x AAreaHeight (ScaleToFit, then ResampleBilinear); APicture is first set to
// pf24bit in place. Returns false and leaves AImg as it was when the fit is below 2 x 2;
// a resample that throws leaves AImg as it was too.
bool RescaleToFit(TBitmap& APicture, int32_t AAreaWidth, int32_t AAreaHeight, TBitmap& AImg);
// MakePreviewCopy: the bitmap handed to the host's filter, a fresh pf24bit bitmap sized
// by ScaleToFit(AImg, area) and resampled from a copy of AImg (normally a near copy at the
// same size). Empty when AImg is below 2 x 2: there is nothing to preview.
TBitmap MakePreviewCopy(const TBitmap& AImg, int32_t AAreaWidth, int32_t AAreaHeight);

}  // namespace lumaret
