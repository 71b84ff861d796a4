/*
 * Turns zoom requests and pan offsets into a clamped view, and maps between area device pixels and
 * picture pixels. FitZoom and NextZoomStep choose a zoom, Rezoom or ViewAt derives the corner that
 * goes with it, and ClampView then limits that corner, so clamping comes last. RegionUnder and
 * PlaceOf work from a finished view, giving the pixels to draw and where they land. The functions
 * keep no state: the view passes by value or const reference, and the rules carry what differs
 * between the two kinds of view.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include <lumaret/dialog/gxPreviewZoom.h>

namespace lumaret {
namespace {

constexpr std::array<double, 12> PreviewSteps{0.125, 0.25, 1.0 / 3, 0.5, 2.0 / 3, 1, 1.5, 2, 3, 4, 6, MaxZoom};
constexpr std::array<double, 17> WindowSteps{1.0 / 32, 1.0 / 24, 1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6,
                                             1.0 / 4,  1.0 / 3,  1.0 / 2,  2.0 / 3,  1,       1.5,
                                             2,        3,        4,        6,        MaxZoom};
// The smallest zoom a view may have.
constexpr double SmallestZoom = 0.125 / 64;
// The most device pixels that a zoomed picture spans.
constexpr double MaxExtent = double{1 << 30};
// Two zooms this close, relatively, count as one (the fit is computed, the steps are not).
constexpr double ZoomTolerance = 1e-9;

// A picture that fits is centred whatever ALeft is, with floor keeping the corner on a whole
// device pixel: extent 100 in an area of 301 gives 100.
int64_t ClampAxis(int64_t ALeft, double AZoom, int32_t APicture, int32_t AArea, const TZoomRules& ARules) {
  const double extent = static_cast<double>(APicture) * AZoom;
  if (extent <= AArea) return static_cast<int64_t>(std::floor((AArea - extent) / 2));
  // PanExtent is not negative here, so the bounds are in the order std::clamp requires.
  return std::clamp(ALeft, -PanExtent(AZoom, APicture, AArea, ARules), int64_t{0});
}

// The whole picture pixels under the device pixels AFrom to ATo on one axis, AMargin more at
// each end, within the picture.
void AxisUnder(int64_t ALeft, double AZoom, int32_t APicture, double AFrom, double ATo, int AMargin, int64_t& AFirst,
               int64_t& ACount) {
  // Floor and ceil take in partly covered pixels: with ALeft -10, zoom 4 and device pixels 0 to
  // 10, first is 2 and end is 5.
  const auto first = static_cast<int64_t>(std::floor((AFrom - static_cast<double>(ALeft)) / AZoom)) - AMargin;
  const auto end = static_cast<int64_t>(std::ceil((ATo - static_cast<double>(ALeft)) / AZoom)) + AMargin;
  AFirst = std::clamp<int64_t>(first, 0, APicture);
  // Both ends are clamped before subtracting, so a span wholly off the picture yields a count of
  // 0.
  ACount = std::clamp<int64_t>(end, 0, APicture) - AFirst;
}

}  // namespace

// Steps is a span over the array, not a copy, so the arrays need static storage.
const TZoomRules PreviewZoomRules{PreviewSteps, false};
const TZoomRules WindowZoomRules{WindowSteps, true};

double FitZoom(int32_t APictureWidth, int32_t APictureHeight, int32_t AAreaWidth, int32_t AAreaHeight) {
  if (APictureWidth <= 0 || APictureHeight <= 0 || AAreaWidth <= 0 || AAreaHeight <= 0) return 1.0;
  return std::min(
      {1.0, static_cast<double>(AAreaWidth) / APictureWidth, static_cast<double>(AAreaHeight) / APictureHeight});
}

double LargestZoom(int32_t APictureWidth, int32_t APictureHeight) {
  const int32_t longest = std::max(APictureWidth, APictureHeight);
  // A longest side of 2^28 pixels, for example, is limited to zoom 4.
  return longest > 0 ? std::min(MaxZoom, MaxExtent / longest) : MaxZoom;
}

double NextZoomStep(double AZoom, double AFitZoom, int ADirection, int32_t APictureWidth, int32_t APictureHeight,
                    const TZoomRules& ARules) {
  const bool in = ADirection > 0;
  // Widening the range to include AFitZoom lets the fit pass the range test in consider, even when
  // it is above 1.
  const double lo = std::min(AFitZoom, 1.0), hi = std::max(AFitZoom, LargestZoom(APictureWidth, APictureHeight));
  double next = AZoom;
  const auto consider = [&](double AStep) {
    if (AStep < lo || AStep > hi) return;
    // Without the tolerance, a fit computed a rounding error away from a step would cost a zoom
    // step that changes nothing visible.
    const bool beyond = in ? AStep > AZoom * (1 + ZoomTolerance) : AStep < AZoom * (1 - ZoomTolerance);
    // While next still equals AZoom, no candidate has been found, so the first one beyond is
    // taken.
    const bool nearer = next == AZoom || (in ? AStep < next : AStep > next);
    if (beyond && nearer) next = AStep;
  };
  for (const double step : ARules.Steps) consider(step);
  consider(AFitZoom);
  if (!in && next == AZoom && std::abs(AZoom - AFitZoom) <= AFitZoom * ZoomTolerance) next = AFitZoom;
  return next == AFitZoom ? 0.0 : next;
}

int64_t PanExtent(double AZoom, int32_t APicture, int32_t AArea, const TZoomRules& ARules) {
  const double extent = static_cast<double>(APicture) * AZoom;
  if (extent <= AArea) return 0;
  // With extent 100.5 and area 60, the first form gives 41 and the second 40.
  return ARules.WholePixelEnd ? static_cast<int64_t>(std::ceil(extent)) - AArea
                              : -static_cast<int64_t>(std::ceil(AArea - extent));
}

TZoomView ClampView(TZoomView AView, int32_t APictureWidth, int32_t APictureHeight, int32_t AAreaWidth,
                    int32_t AAreaHeight, const TZoomRules& ARules) {
  // The zoom is limited first because both axes compute their extent from it; LargestZoom is not
  // applied here.
  AView.Zoom = std::clamp(AView.Zoom, SmallestZoom, MaxZoom);
  AView.Left = ClampAxis(AView.Left, AView.Zoom, APictureWidth, AAreaWidth, ARules);
  AView.Top = ClampAxis(AView.Top, AView.Zoom, APictureHeight, AAreaHeight, ARules);
  return AView;
}

TZoomPoint PictureAt(const TZoomView& AView, double AX, double AY) {
  return {(AX - static_cast<double>(AView.Left)) / AView.Zoom, (AY - static_cast<double>(AView.Top)) / AView.Zoom};
}

TZoomView ViewAt(double AZoom, double AX, double AY, TZoomPoint APoint, int32_t APictureWidth, int32_t APictureHeight) {
  const double zoom = std::min(AZoom, LargestZoom(APictureWidth, APictureHeight));
  return {zoom, std::lround(AX - APoint.X * zoom), std::lround(AY - APoint.Y * zoom)};
}

TZoomView Rezoom(const TZoomView& AView, double AZoom, double AX, double AY, int32_t APictureWidth,
                 int32_t APictureHeight) {
  const double zoom = std::min(AZoom, LargestZoom(APictureWidth, APictureHeight));
  // Scaling the distance from corner to anchor avoids computing the picture point: Left -100, AX
  // 50 and zoom 1 to 2 give -250. AView.Zoom must not be 0.
  const double ratio = zoom / AView.Zoom;
  return {zoom, std::lround(AX - (AX - static_cast<double>(AView.Left)) * ratio),
          std::lround(AY - (AY - static_cast<double>(AView.Top)) * ratio)};
}

TZoomView ZoomAbout(const TZoomView& AView, double AZoom, double AX, double AY, int32_t APictureWidth,
                    int32_t APictureHeight, int32_t AAreaWidth, int32_t AAreaHeight, const TZoomRules& ARules) {
  // Near an edge the clamp can shift the anchored point away from (AX, AY).
  return ClampView(Rezoom(AView, AZoom, AX, AY, APictureWidth, APictureHeight), APictureWidth, APictureHeight,
                   AAreaWidth, AAreaHeight, ARules);
}

TPictureRegion RegionUnder(const TZoomView& AView, int32_t APictureWidth, int32_t APictureHeight, double AX0,
                           double AY0, double AX1, double AY1, int AMargin) {
  TPictureRegion r;
  AxisUnder(AView.Left, AView.Zoom, APictureWidth, AX0, AX1, AMargin, r.X, r.Width);
  AxisUnder(AView.Top, AView.Zoom, APictureHeight, AY0, AY1, AMargin, r.Y, r.Height);
  return r;
}

TPictureRegion ShownRegion(const TZoomView& AView, int32_t APictureWidth, int32_t APictureHeight, int32_t AAreaWidth,
                           int32_t AAreaHeight) {
  return RegionUnder(AView, APictureWidth, APictureHeight, 0, 0, AAreaWidth, AAreaHeight, 0);
}

TZoomRect PlaceOf(const TZoomView& AView, const TPictureRegion& ARegion) {
  const double z = AView.Zoom;
  // Nothing is rounded or cut to the area: Left -10, zoom 4, X 2 and Width 3 give -2 and 12.
  return {static_cast<double>(AView.Left) + static_cast<double>(ARegion.X) * z,
          static_cast<double>(AView.Top) + static_cast<double>(ARegion.Y) * z, static_cast<double>(ARegion.Width) * z,
          static_cast<double>(ARegion.Height) * z};
}

}  // namespace lumaret
