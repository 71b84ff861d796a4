#pragma once
// The filter library: in-place operations on 24-bit bitmaps (pf24bit, pixels B, G, R).
// Every filter takes the bitmap first and its settings after it, changes the bitmap in
// place and returns nothing. "Row stepping" filters take rows 0 and 1 once and raise
// "Scan line index out of range" on a bitmap of fewer than two rows, before any pixel
// changes; "row asking" filters ask for each row and take any size.
#include <array>
#include <cstdint>

#include <lumaret/platform/Bitmap.h>
#include <lumaret/platform/Colors.h>
#include <lumaret/platform/PixelTypes.h>

namespace lumaret {

// ---------------------------------------------------------------- box blur (BoxBlur.cpp)
// Running-sum box blur: rows first (window 2h-1), then columns (window 2v-1), each pass
// repeated AIterations times. Edge pixels repeat outward. Row stepping. Radii up to 100.
void BoxBlur(TBitmap& ABitmap, int32_t AHorizontal, int32_t AVertical, int32_t AIterations);

// ------------------------------------------------- tone and colour curves (ToneCurves.cpp)
// Brightness 0..512 (256 neutral), contrast -100..100 (0 neutral), saturation 0..512
// (255 and 256 neutral). Row stepping.
void BrightnessContrastSaturation(TBitmap& ABitmap, int32_t ABrightness, int32_t AContrast, int32_t ASaturation);
// Exposure curve for AValue -255..512 (0 neutral). Row stepping.
void Exposure(TBitmap& ABitmap, float AValue);
// Mode 0 hybrid, 1 average, 2 lightness. Row stepping.
void Grayscale(TBitmap& ABitmap, uint8_t AMode);
// Every channel through the sine curve ACount times (0..10). Row asking.
void SplitLight(TBitmap& ABitmap, int32_t ACount);
// Luma through the sine curve, colour differences scaled by AAmount / 100 (0..255). Row asking.
void SplitColor(TBitmap& ABitmap, int32_t AAmount);

// --------------------------------------------- histogram equalisation family (Histogram.cpp)
using THistogram = std::array<uint32_t, 256>;
using TLevelWeights = std::array<float, 256>;

void HistogramRGB(const TBitmap& ABitmap, THistogram& AHistR, THistogram& AHistG, THistogram& AHistB);
void HistogramY(const TBitmap& ABitmap, THistogram& AHist);
// Running sums stored as single; ASource and ADest may be the same array.
void CumulativeSum(const TLevelWeights& ASource, TLevelWeights& ADest);
// Per-channel equalisation with counts raised to AExponent (> 0) before summing.
void AutoAdjust(TBitmap& ABitmap, float AExponent);
// The same on the luma, keeping Cb and Cr.
void AutoAdjustY(TBitmap& ABitmap, float AExponent);
// Luma stretched to 0..255; raises "Floating point division by zero", unchanged, when
// every pixel has the same luma.
void AutoContrast(TBitmap& ABitmap);

// ---------------------------------------------------- spatial effects (SpatialEffects.cpp)
// Blocks of ASize x ASize take their top-left pixel's colour (ASize <= 1: unchanged). Row asking.
void Mosaic(TBitmap& ABitmap, int32_t ASize);
// Average of four samples at distance ADistance, in place in raster order. Row stepping.
void SplitBlur(TBitmap& ABitmap, int32_t ADistance);
// Random displacement up to AAmount, column by column, from the program-wide generator
// (three draws per pixel). Row stepping.
void Spray(TBitmap& ABitmap, int32_t AAmount);
// Cyclic shift: columns right by AHorizontal, rows down by AVertical (<= 0: no shift).
void Roll(TBitmap& ABitmap, int32_t AHorizontal, int32_t AVertical);

// ------------------------------------------- kernel convolution and soft filter (Kernels.cpp)
// Nine weights row by row (top row = the row above the pixel), then the divisor.
struct TKernel3x3 {
  int32_t W[9];
  int32_t Divisor;
};
constexpr int KernelCount = 20;
// Kernels 1..20 at indices 0..19.
extern const std::array<TKernel3x3, KernelCount> KernelTable;
// Filters the interior of ASource with kernel AKernelIndex (1..20) into ADest, which has
// the same size; the same bitmap for both gives a raster-order in-place update. Raises
// std::out_of_range for another index.
void Convolve3x3(const TBitmap& ASource, TBitmap& ADest, int32_t AKernelIndex);
// Blend with a box-blurred copy, then kernels 3, 5, 4, 6 in place.
void SoftFilter(TBitmap& ABitmap, int32_t ARadius);

// ------------------------------------------------------- shade gradient (ShadeGradient.cpp)
// Pulls pixels towards AShade, strongest in the middle column and at the top row
// (ATopFirst) or bottom row; fills with ABackground first unless AKeepPixels. Row stepping.
void DrawShadeGradient(TBitmap& ABitmap, TColor ABackground, TColor AShade, bool ATopFirst, bool AKeepPixels);

}  // namespace lumaret
