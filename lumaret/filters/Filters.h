#pragma once
// The filter library: in-place operations on 24-bit bitmaps (pf24bit, pixels B, G, R; the
// format is not checked). Every filter takes the bitmap first and its settings after it,
// changes the bitmap in place and returns nothing. Apart from Convolve3x3's kernel index,
// every value of a setting's type is taken: the ranges below say what values do, not what
// is refused. "Row stepping" filters take rows 0 and 1 once and raise EPlatformError "Scan
// line index out of range" on a bitmap of fewer than two rows, before any pixel changes;
// the others take any size, an empty bitmap included, unless said otherwise. Besides
// std::bad_alloc, only the errors named below are raised.
#include <array>
#include <cstdint>

#include <lumaret/platform/Bitmap.h>
#include <lumaret/platform/Colors.h>
#include <lumaret/platform/PixelTypes.h>

namespace lumaret {

// ---------------------------------------------------------------- box blur (BoxBlur.cpp)
// Running-sum box blur: rows first (window 2h-1), then columns (window 2v-1), each pass
// repeated AIterations times. Edge pixels repeat outward. A radius of 0 or below skips its
// pass, radius 1 leaves it unchanged, AIterations <= 0 skips both; row stepping all the
// same, unless both radii are 0. Beyond radius 65536 the fixed-point factor 65536 / (2r-1)
// rounds to 0 and the pass makes every byte 0. Memory grows with the radii: the column pass
// keeps 2v rows of a block of up to 4096 bytes on each thread.
void BoxBlur(TBitmap& ABitmap, int32_t AHorizontal, int32_t AVertical, int32_t AIterations);

// ------------------------------------------------- tone and colour curves (ToneCurves.cpp)
// Brightness a gain in 256ths (256 neutral); contrast the steepness of a curve about level
// 170, from flat at -100 to steepest at 100 (0 neutral; 100 taken as 99; outside -100..100
// the slope follows the cosine's period, inverting the curve where it is negative);
// saturation each channel's distance from the pixel's average in 256ths (255 and 256
// neutral, 0 gray, negative inverts). Row stepping.
void BrightnessContrastSaturation(TBitmap& ABitmap, int32_t ABrightness, int32_t AContrast, int32_t ASaturation);
// Exposure curve: levels brighten for a positive AValue, darken for a negative one, 0 and
// NaN neutral; +infinity takes levels 1..255 to 255, -infinity levels 0..254 to 0. Row
// stepping.
void Exposure(TBitmap& ABitmap, float AValue);
// Mode 0 hybrid, 1 average, 2 lightness; another mode changes nothing. Row stepping (for
// every mode).
void Grayscale(TBitmap& ABitmap, uint8_t AMode);
// Every channel through the sine curve ACount times; 0 or below changes nothing, and the
// curve settles after at most 255 passes, so a larger count costs no more.
void SplitLight(TBitmap& ABitmap, int32_t ACount);
// Luma through the sine curve, colour differences scaled by AAmount / 100 (0 gray, negative
// inverts; a scaled difference is held within -256..256).
void SplitColor(TBitmap& ABitmap, int32_t AAmount);

// --------------------------------------------- histogram equalisation family (Histogram.cpp)
using THistogram = std::array<uint32_t, 256>;
using TLevelWeights = std::array<float, 256>;

void HistogramRGB(const TBitmap& ABitmap, THistogram& AHistR, THistogram& AHistG, THistogram& AHistB);
void HistogramY(const TBitmap& ABitmap, THistogram& AHist);
// Running sums stored as single; ASource and ADest may be the same array.
void CumulativeSum(const TLevelWeights& ASource, TLevelWeights& ADest);
// Per-channel equalisation with counts raised to AExponent before summing; an exponent of 0
// or below, or NaN, changes nothing.
void AutoAdjust(TBitmap& ABitmap, float AExponent);
// The same on the luma, keeping Cb and Cr.
void AutoAdjustY(TBitmap& ABitmap, float AExponent);
// Luma stretched to 0..255; raises EPlatformError "Floating point division by zero",
// unchanged, when every pixel has the same luma (not for an empty bitmap, left as it is).
void AutoContrast(TBitmap& ABitmap);

// ---------------------------------------------------- spatial effects (SpatialEffects.cpp)
// Blocks of ASize x ASize take their top-left pixel's colour (ASize <= 1: unchanged). For
// ASize > 1 a bitmap without rows raises "Scan line index out of range"; one row is fine.
void Mosaic(TBitmap& ABitmap, int32_t ASize);
// Average of four samples at distance ADistance, in place in raster order; a sample beyond
// the edge falls back to the pixel's own row or column (above, left) or the mirrored one
// (below, right). ADistance <= 0 changes nothing, on any size; otherwise row stepping.
void SplitBlur(TBitmap& ABitmap, int32_t ADistance);
// Each pixel, in place column by column, copied from a random source less than AAmount
// away in each direction (a source outside the picture leaves the pixel), from the
// program-wide generator: three draws per pixel whatever the amount, so AAmount <= 1, which
// moves nothing, still advances it. Row stepping.
void Spray(TBitmap& ABitmap, int32_t AAmount);
// Cyclic shift: columns right by AHorizontal, rows down by AVertical, each modulo the
// picture's size (<= 0: no shift). Any pixel format.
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
// the same size; the same bitmap for both gives a raster-order in-place update. The edge
// pixels are not written; fewer than three rows or columns: nothing is. Raises
// std::out_of_range for another index, std::invalid_argument for bitmaps of two sizes.
void Convolve3x3(const TBitmap& ASource, TBitmap& ADest, int32_t AKernelIndex);
// Blend with a copy blurred by BoxBlur(ARadius, ARadius, 3), then kernels 3, 5, 4, 6 in
// place: BoxBlur's rule for the radius, and its row stepping unless ARadius is 0.
void SoftFilter(TBitmap& ABitmap, int32_t ARadius);

// ------------------------------------------------------- shade gradient (ShadeGradient.cpp)
// Pulls pixels towards AShade, strongest in the middle column and at the top row
// (ATopFirst) or bottom row; fills with ABackground first unless AKeepPixels. Row stepping
// after the fill: a one-row bitmap raises, filled unless AKeepPixels. No rows or columns:
// only the fill.
void DrawShadeGradient(TBitmap& ABitmap, TColor ABackground, TColor AShade, bool ATopFirst, bool AKeepPixels);

}  // namespace lumaret
