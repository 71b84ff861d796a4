#include <algorithm>
#include <array>
#include <cmath>

#include <lumaret/dialog/gxPreviewZoom.h>

namespace lumaret {
namespace {

constexpr std::array<double, 12> ZoomSteps{0.125, 0.25, 1.0 / 3, 0.5, 2.0 / 3, 1, 1.5, 2, 3, 4, 6, MaxZoom};
// Zooms closer than this count as equal (a fit zoom computed from sizes, a step's third).
constexpr double ZoomTolerance = 1e-9;

int64_t ClampAxis(int64_t ALeft, double AZoom, int32_t APicture, int32_t AArea) {
  const double extent = static_cast<double>(APicture) * AZoom;
  if (extent <= AArea) return static_cast<int64_t>(std::floor((AArea - extent) / 2));
  return std::clamp(ALeft, static_cast<int64_t>(std::ceil(AArea - extent)), int64_t{0});
}

// The whole picture pixels from the first one the area shows to the last, on one axis.
void ShownAxis(int64_t ALeft, double AZoom, int32_t APicture, int32_t AArea, int64_t& AFirst, int64_t& ACount) {
  const auto first = static_cast<int64_t>(std::floor(static_cast<double>(-ALeft) / AZoom));
  const auto end = static_cast<int64_t>(std::ceil(static_cast<double>(AArea - ALeft) / AZoom));
  AFirst = std::clamp<int64_t>(first, 0, APicture);
  ACount = std::clamp<int64_t>(end, 0, APicture) - AFirst;
}

}  // namespace

double FitZoom(int32_t APictureWidth, int32_t APictureHeight, int32_t AAreaWidth, int32_t AAreaHeight) {
  if (APictureWidth <= 0 || APictureHeight <= 0 || AAreaWidth <= 0 || AAreaHeight <= 0) return 1.0;
  return std::min(
      {1.0, static_cast<double>(AAreaWidth) / APictureWidth, static_cast<double>(AAreaHeight) / APictureHeight});
}

double NextZoomStep(double AZoom, double AFitZoom, int ADirection) {
  if (ADirection > 0) {
    for (double step : ZoomSteps)
      if (step > AZoom + ZoomTolerance) return step;
    return MaxZoom;
  }
  for (auto it = ZoomSteps.rbegin(); it != ZoomSteps.rend(); ++it)
    if (*it < AZoom - ZoomTolerance) return *it > AFitZoom + ZoomTolerance ? *it : 0.0;
  return 0.0;
}

TZoomView ClampView(TZoomView AView, int32_t APictureWidth, int32_t APictureHeight, int32_t AAreaWidth,
                    int32_t AAreaHeight) {
  AView.Zoom = std::clamp(AView.Zoom, ZoomSteps.front() / 64, MaxZoom);
  AView.Left = ClampAxis(AView.Left, AView.Zoom, APictureWidth, AAreaWidth);
  AView.Top = ClampAxis(AView.Top, AView.Zoom, APictureHeight, AAreaHeight);
  return AView;
}

TZoomView ZoomAbout(const TZoomView& AView, double AZoom, double AX, double AY, int32_t APictureWidth,
                    int32_t APictureHeight, int32_t AAreaWidth, int32_t AAreaHeight) {
  const double ratio = AZoom / AView.Zoom;
  TZoomView next{AZoom, static_cast<int64_t>(std::lround(AX - (AX - static_cast<double>(AView.Left)) * ratio)),
                 static_cast<int64_t>(std::lround(AY - (AY - static_cast<double>(AView.Top)) * ratio))};
  return ClampView(next, APictureWidth, APictureHeight, AAreaWidth, AAreaHeight);
}

TPictureRegion ShownRegion(const TZoomView& AView, int32_t APictureWidth, int32_t APictureHeight, int32_t AAreaWidth,
                           int32_t AAreaHeight) {
  TPictureRegion r;
  ShownAxis(AView.Left, AView.Zoom, APictureWidth, AAreaWidth, r.X, r.Width);
  ShownAxis(AView.Top, AView.Zoom, APictureHeight, AAreaHeight, r.Y, r.Height);
  return r;
}

}  // namespace lumaret
