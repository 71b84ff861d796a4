#pragma once
// Zoom and pan of a picture view, without a window: the preview dialog's and the main
// window's. A zoom is the number of device pixels per picture pixel (1 = actual pixels, at
// most MaxZoom); the picture's top-left corner lies at a whole device pixel of the view's
// area, so that at zoom 1 every picture pixel covers exactly one device pixel. A picture
// narrower or lower than the area is centred in it; a larger one always covers the area
// (panning stops at its edges).
#include <cstdint>
#include <span>

namespace lumaret {

inline constexpr double MaxZoom = 8.0;

// What one kind of view does its own way.
struct TZoomRules {
  // The zoom steps, ascending, up to MaxZoom.
  std::span<const double> Steps;
  // Where panning stops at the far edge of a picture whose extent ends inside a device
  // pixel: false keeps the area covered (that pixel is cut); true goes on to the extent
  // rounded up to whole device pixels, the range a scroll bar has.
  bool WholePixelEnd = false;
};
// The preview dialog's: steps from 12.5 %, panned by dragging.
extern const TZoomRules PreviewZoomRules;
// The main window's: steps from 1/32 (a large picture's fit), panned with scroll bars too.
extern const TZoomRules WindowZoomRules;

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

// A point of the picture in picture pixels, or a rectangle of the area in device pixels.
struct TZoomPoint {
  double X = 0, Y = 0;
};
struct TZoomRect {
  double X = 0, Y = 0, Width = 0, Height = 0;
};

// The zoom of the fitted preview: the area's width over the picture's, at most 1 (the fit
// never enlarges); 1 for an empty picture or area.
double FitZoom(int32_t APictureWidth, int32_t APictureHeight, int32_t AAreaWidth, int32_t AAreaHeight);
// The largest zoom for a picture: MaxZoom, or less where the picture would span more than
// 2^30 device pixels (so that offsets and scroll ranges stay well inside int).
double LargestZoom(int32_t APictureWidth, int32_t APictureHeight);
// The next zoom step above (ADirection > 0) or below (< 0) AZoom among AFitZoom and the
// steps from the smaller of AFitZoom and 1 to the larger of AFitZoom and LargestZoom; AZoom
// where there is none; 0 in place of AFitZoom, meaning the fitted view. Below a zoom at
// AFitZoom lies the fitted view.
double NextZoomStep(double AZoom, double AFitZoom, int ADirection, int32_t APictureWidth, int32_t APictureHeight,
                    const TZoomRules& ARules);
// How many device pixels a view at AZoom pans along one axis: 0 where the picture is
// centred, else from its near edge at the area's to its far edge at the area's.
int64_t PanExtent(double AZoom, int32_t APicture, int32_t AArea, const TZoomRules& ARules);
// AView with its corner limited: centred on each axis where the picture is smaller than the
// area, else covering it.
TZoomView ClampView(TZoomView AView, int32_t APictureWidth, int32_t APictureHeight, int32_t AAreaWidth,
                    int32_t AAreaHeight, const TZoomRules& ARules);
// The picture point under the area's device point (AX, AY).
TZoomPoint PictureAt(const TZoomView& AView, double AX, double AY);
// The view at AZoom (at most LargestZoom) that puts the picture point APoint under the
// area's device point (AX, AY), not clamped: the way from a fit that scales each axis its
// own way.
TZoomView ViewAt(double AZoom, double AX, double AY, TZoomPoint APoint, int32_t APictureWidth, int32_t APictureHeight);
// AView at AZoom (at most LargestZoom) with the picture point under the area's device point
// (AX, AY) kept there, not clamped.
TZoomView Rezoom(const TZoomView& AView, double AZoom, double AX, double AY, int32_t APictureWidth,
                 int32_t APictureHeight);
// Rezoom, clamped.
TZoomView ZoomAbout(const TZoomView& AView, double AZoom, double AX, double AY, int32_t APictureWidth,
                    int32_t APictureHeight, int32_t AAreaWidth, int32_t AAreaHeight, const TZoomRules& ARules);
// The picture pixels under the area's device rectangle from (AX0, AY0) to (AX1, AY1),
// AMargin more on each side, within the picture.
TPictureRegion RegionUnder(const TZoomView& AView, int32_t APictureWidth, int32_t APictureHeight, double AX0,
                           double AY0, double AX1, double AY1, int AMargin);
// The picture pixels the whole area shows.
TPictureRegion ShownRegion(const TZoomView& AView, int32_t APictureWidth, int32_t APictureHeight, int32_t AAreaWidth,
                           int32_t AAreaHeight);
// Where the picture pixels ARegion lie in the area, in device pixels.
TZoomRect PlaceOf(const TZoomView& AView, const TPictureRegion& ARegion);

}  // namespace lumaret
