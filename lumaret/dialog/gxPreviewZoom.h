#pragma once
// Zoom and pan of the preview, without a window. A zoom is the number of device pixels per
// picture pixel (1 = actual pixels, at most MaxZoom); the picture's top-left corner lies at
// a whole device pixel of the preview area, so that at zoom 1 every picture pixel covers
// exactly one device pixel. A picture narrower or lower than the area is centred in it;
// a larger one always covers the area (panning stops at its edges).
#include <cstdint>

namespace lumaret {

inline constexpr double MaxZoom = 8.0;

struct TZoomView {
  double Zoom = 1.0;
  int64_t Left = 0, Top = 0;  // the picture's top-left corner in the area's device pixels
  bool operator==(const TZoomView&) const = default;
};

// The part of the picture that the area shows: whole picture pixels, partly shown ones
// included.
struct TPictureRegion {
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const TPictureRegion&) const = default;
};

// The zoom of the fitted preview: the area's width over the picture's, at most 1 (the fit
// never enlarges); 1 for an empty picture or area.
double FitZoom(int32_t APictureWidth, int32_t APictureHeight, int32_t AAreaWidth, int32_t AAreaHeight);
// The next zoom step above (ADirection > 0) or below (< 0) AZoom: 12.5 % to 800 %. Below,
// 0 when the step would not be larger than AFitZoom, meaning the fitted preview.
double NextZoomStep(double AZoom, double AFitZoom, int ADirection);
// AView with its corner limited: centred on each axis where the picture is smaller than the
// area, else covering it.
TZoomView ClampView(TZoomView AView, int32_t APictureWidth, int32_t APictureHeight, int32_t AAreaWidth,
                    int32_t AAreaHeight);
// AView at the zoom AZoom with the picture point under the area's device point (AX, AY)
// kept there, clamped.
TZoomView ZoomAbout(const TZoomView& AView, double AZoom, double AX, double AY, int32_t APictureWidth,
                    int32_t APictureHeight, int32_t AAreaWidth, int32_t AAreaHeight);
TPictureRegion ShownRegion(const TZoomView& AView, int32_t APictureWidth, int32_t APictureHeight, int32_t AAreaWidth,
                           int32_t AAreaHeight);

}  // namespace lumaret
