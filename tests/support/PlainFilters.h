#pragma once
// Plain forms of the filters, written straight from their rules: pixel by pixel, no tables,
// vectors or threads. The family tests and the fast-form tests both compare against these.
// Each works in place like its filter and raises what the filter raises for the settings the
// tests pass (noted where that is narrower than the filter's range).
#include <array>
#include <cstdint>
#include <vector>

#include <lumaret/platform/Bitmap.h>

namespace lumaret::test {

// Every line the clamped window of 2r - 1 pixels times the nearest integer to 65536 / n,
// AIterations times, rows before columns. Raises on fewer than two rows unless both radii
// are 0.
void PlainBoxBlur(TBitmap& ABitmap, int AHorizontal, int AVertical, int AIterations);

void PlainBrightnessContrastSaturation(TBitmap& ABitmap, int32_t ABrightness, int32_t AContrast, int32_t ASaturation);
void PlainExposure(TBitmap& ABitmap, float AValue);
// Mode 0 hybrid, 1 average, 2 lightness.
void PlainGrayscale(TBitmap& ABitmap, int AMode);
void PlainSplitLight(TBitmap& ABitmap, int ACount);
// Every division by 100 in extended precision, then Round.
void PlainSplitColor(TBitmap& ABitmap, int32_t AAmount);

// The equalisation mapping of a list of levels: weights count^AExponent and their running
// sums as singles, level v to Trunc((255 / total) * sum[v]). Exponents whose weights stay
// finite.
std::array<int, 256> PlainEqualisation(const std::vector<int>& ALevels, float AExponent);
// Each channel through its own mapping; the luma through the luma's mapping with Cb and Cr
// kept. Exponents of 0 or below leave the picture.
void PlainAutoAdjust(TBitmap& ABitmap, float AExponent);
void PlainAutoAdjustY(TBitmap& ABitmap, float AExponent);
void PlainAutoContrast(TBitmap& ABitmap);

void PlainMosaic(TBitmap& ABitmap, int ASize);
// new P(x, y) = old P((x - a) mod W, (y - b) mod H); negative shifts are 0.
void PlainRoll(TBitmap& ABitmap, int AHorizontal, int AVertical);
// Pixel by pixel in raster order, each sum of what ASource holds at that moment: the same
// bitmap for both is the in-place update. Kernels 1..20.
void PlainConvolve3x3(const TBitmap& ASource, TBitmap& ADest, int AKernel);
void PlainSoftFilter(TBitmap& ABitmap, int ARadius);
// Columns outer, rows inner, three draws per pixel from a generator seeded with ASeed;
// copies from the current contents when the source lies inside. Returns the generator's
// next draw of 0..2^30-1 after the walk.
int32_t PlainSpray(TBitmap& ABitmap, int32_t AAmount, uint64_t ASeed);

// The four weights in 15-bit fixed point from the one step of the widths, per pixel.
TBitmap PlainResample(const TBitmap& ASource, int AWidth, int AHeight);

}  // namespace lumaret::test
