#include "app/Image.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace lumaret {
namespace {

// The zoom steps between the smallest fit and 800 %, in device pixels per picture pixel.
constexpr double ZoomSteps[] = {1.0 / 32, 1.0 / 24, 1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 3, 1.0 / 2,
                                2.0 / 3,  1,        1.5,      2,        3,       4,       6,       8};
constexpr double LargestStep = ZoomSteps[std::size(ZoomSteps) - 1];
// The most device pixels that a zoomed picture spans, so that offsets and scroll bar ranges
// stay well inside int.
constexpr double MaxExtent = double{1 << 30};
// Two zooms this close count as one (the fit is computed, the steps are not).
constexpr double SameZoom = 1e-9;
constexpr int WheelStepAngle = 120;  // one notch of a wheel, in eighths of a degree
constexpr int ScrollLine = 20;       // a scroll bar's arrow step, in pixels of the control

// A QImage over a part of the bitmap's own pixels, valid while the bitmap is not resized.
QImage PartView(const TBitmap& ABitmap, const QRect& APart) {
  const QImage::Format format = ABitmap.PixelFormat() == pf24bit ? QImage::Format_BGR888 : QImage::Format_RGB32;
  const uint8_t* first =
      ABitmap.Bits() + APart.y() * ABitmap.BytesPerRow() + APart.x() * BytesPerPixel(ABitmap.PixelFormat());
  return QImage(first, APart.width(), APart.height(), static_cast<qsizetype>(ABitmap.BytesPerRow()), format);
}

QImage BitmapView(const TBitmap& ABitmap) { return PartView(ABitmap, QRect(0, 0, ABitmap.Width(), ABitmap.Height())); }

// One zoom step in or out from ACurrent: the next of ZoomSteps or AFit, within the range
// from the smaller of AFit and 100 % to the larger of AFit and AMax; ACurrent at the range's
// end.
double NextZoom(double ACurrent, double AFit, double AMax, bool AIn) {
  const double lo = std::min(AFit, 1.0), hi = std::max(AFit, AMax);
  double next = ACurrent;
  const auto consider = [&](double AZoom) {
    if (AZoom < lo || AZoom > hi) return;
    const bool beyond = AIn ? AZoom > ACurrent * (1 + SameZoom) : AZoom < ACurrent * (1 - SameZoom);
    const bool nearer = next == ACurrent || (AIn ? AZoom < next : AZoom > next);
    if (beyond && nearer) next = AZoom;
  };
  for (const double zoom : ZoomSteps) consider(zoom);
  consider(AFit);
  return next;
}

// The offset along one axis of a picture AContent device pixels long in a view of AView:
// centred when it fits, else no gap at either end.
int ClampedOffset(int AOffset, double AContent, int AView) {
  if (AContent <= AView) return static_cast<int>(std::floor((AView - AContent) / 2));
  return std::clamp(AOffset, AView - static_cast<int>(std::ceil(AContent)), 0);
}

// The picture pixels from AFrom to ATo (device positions along one axis, AOffset being the
// picture's start), one more at each end, within 0 to ALength.
std::pair<int, int> PixelSpan(double AFrom, double ATo, int AOffset, double AZoom, int ALength) {
  const double first = std::floor((AFrom - AOffset) / AZoom) - 1, last = std::ceil((ATo - AOffset) / AZoom) + 1;
  return {static_cast<int>(std::clamp(first, 0.0, double(ALength))),
          static_cast<int>(std::clamp(last, 0.0, double(ALength)))};
}

// 45.7, 6.25, 100, 1370.
QString PercentText(double AZoom) {
  const double percent = AZoom * 100;
  return percent >= 100 ? QString::number(std::lround(percent)) : QString::number(percent, 'g', 3);
}

}  // namespace

TImage::TImage(TMode AMode, QWidget* AParent)
    : QWidget(AParent), FMode(AMode), FPicture(std::make_shared<const TBitmap>()) {
  if (FMode != imFitCentred) return;
  FHorzBar = new QScrollBar(Qt::Horizontal, this);
  FVertBar = new QScrollBar(Qt::Vertical, this);
  for (QScrollBar* bar : {FHorzBar, FVertBar}) {
    bar->setFocusPolicy(Qt::NoFocus);  // the window's tab order stays that of its buttons
    bar->hide();
  }
  connect(FHorzBar, &QScrollBar::valueChanged, this, [this](int AValue) { PanTo(QPoint(-AValue, FOffset.y())); });
  connect(FVertBar, &QScrollBar::valueChanged, this, [this](int AValue) { PanTo(QPoint(FOffset.x(), -AValue)); });
  UpdateView();
}

TDestRect TImage::DestRect() const {
  if (FMode == imTopLeft) return {0, 0, FPicture->Width(), FPicture->Height()};
  return ProportionalDestRect(FPicture->Width(), FPicture->Height(), width(), height());
}

void TImage::SetPicture(std::shared_ptr<const TBitmap> APicture) {
  FPicture = APicture ? std::move(APicture) : std::make_shared<const TBitmap>();
  Invalidate();
}

void TImage::SetPicture(TBitmap APicture) { SetPicture(std::make_shared<const TBitmap>(std::move(APicture))); }

void TImage::Invalidate() {
  const QSize size(FPicture->Width(), FPicture->Height());
  if (size != FLaidOutSize) {
    FLaidOutSize = size;
    FFitted = true;
  }
  UpdateView();
  update();
}

double TImage::FitZoom() const {
  const TDestRect r = DestRect();
  if (FPicture->Empty() || r.Width <= 0 || r.Height <= 0) return 0;
  return devicePixelRatioF() * std::min(double(r.Width) / FPicture->Width(), double(r.Height) / FPicture->Height());
}

double TImage::Zoom() const {
  if (FPicture->Empty()) return 0;
  return FFitted ? FitZoom() : FZoom;
}

QPointF TImage::PictureAt(const QPointF& APos) const {
  if (FFitted) {
    const TDestRect r = DestRect();
    if (r.Width <= 0 || r.Height <= 0) return {};
    return {(APos.x() - r.Left) * FPicture->Width() / r.Width, (APos.y() - r.Top) * FPicture->Height() / r.Height};
  }
  const double dpr = devicePixelRatioF();
  return {(APos.x() * dpr - FOffset.x()) / FZoom, (APos.y() * dpr - FOffset.y()) / FZoom};
}

QRect TImage::ShownRegion() const {
  const QRect whole(0, 0, FPicture->Width(), FPicture->Height());
  if (FFitted || FPicture->Empty()) return whole;
  const QSize view = ViewDeviceSize();
  const double left = std::floor(-FOffset.x() / FZoom), top = std::floor(-FOffset.y() / FZoom);
  const double right = std::ceil((view.width() - FOffset.x()) / FZoom);
  const double bottom = std::ceil((view.height() - FOffset.y()) / FZoom);
  const auto within = [](double AValue, int ALength) {
    return static_cast<int>(std::clamp(AValue, 0.0, double(ALength)));
  };
  const int x0 = within(left, whole.width()), y0 = within(top, whole.height());
  return QRect(x0, y0, within(right, whole.width()) - x0, within(bottom, whole.height()) - y0);
}

QRect TImage::ViewRect() const {
  if (FMode != imFitCentred) return rect();
  const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  return QRect(0, 0, width() - (FVertBar->isHidden() ? 0 : extent), height() - (FHorzBar->isHidden() ? 0 : extent));
}

QSize TImage::ViewDeviceSize() const {
  const QRect view = ViewRect();
  const double dpr = devicePixelRatioF();
  return QSize(static_cast<int>(std::lround(view.width() * dpr)), static_cast<int>(std::lround(view.height() * dpr)));
}

bool TImage::Pannable() const { return FMode == imFitCentred && (!FHorzBar->isHidden() || !FVertBar->isHidden()); }

void TImage::ZoomIn() { StepZoom(true, QRectF(ViewRect()).center()); }
void TImage::ZoomOut() { StepZoom(false, QRectF(ViewRect()).center()); }

void TImage::ZoomToFit() {
  if (!Zoomable()) return;
  FFitted = true;
  UpdateView();
  update();
}

void TImage::ZoomToActualPixels() { ZoomAbout(1, QRectF(ViewRect()).center()); }

void TImage::StepZoom(bool AIn, const QPointF& AAbout) {
  if (!Zoomable()) return;
  const double fit = FitZoom(), current = Zoom();
  const double largest = std::min(LargestStep, MaxExtent / std::max(FPicture->Width(), FPicture->Height()));
  const double next = NextZoom(current, fit, largest, AIn);
  if (next == current) return;
  if (next == fit) {
    ZoomToFit();
  } else {
    ZoomAbout(next, AAbout);
  }
}

void TImage::ZoomAbout(double AZoom, const QPointF& APos) {
  if (!Zoomable() || !(AZoom > 0)) return;
  AZoom = std::min(AZoom, MaxExtent / std::max(FPicture->Width(), FPicture->Height()));
  const QPointF at = PictureAt(APos);
  const double dpr = devicePixelRatioF();
  FLaidOutSize = QSize(FPicture->Width(), FPicture->Height());
  FFitted = false;
  FZoom = AZoom;
  FOffset = QPoint(static_cast<int>(std::lround(APos.x() * dpr - at.x() * AZoom)),
                   static_cast<int>(std::lround(APos.y() * dpr - at.y() * AZoom)));
  UpdateView();
  update();
}

void TImage::PanTo(const QPoint& AOffset) {
  if (FFitted) return;
  FOffset = AOffset;
  UpdateView();
  update();
}

void TImage::UpdateView() {
  if (FMode != imFitCentred) return;
  const bool zoomed = Zoomable() && !FFitted;
  const double dpr = devicePixelRatioF();
  const double contentWidth = FPicture->Width() * FZoom, contentHeight = FPicture->Height() * FZoom;
  bool horz = false, vert = false;
  if (zoomed) {
    // A bar takes room from the other direction, which may then need its own bar.
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    horz = contentWidth > width() * dpr;
    vert = contentHeight > height() * dpr;
    if (horz && !vert) vert = contentHeight > (height() - extent) * dpr;
    if (vert && !horz) horz = contentWidth > (width() - extent) * dpr;
    FHorzBar->setGeometry(0, height() - extent, width() - (vert ? extent : 0), extent);
    FVertBar->setGeometry(width() - extent, 0, extent, height() - (horz ? extent : 0));
  }
  FHorzBar->setVisible(horz);
  FVertBar->setVisible(vert);

  if (zoomed) {
    const QSize view = ViewDeviceSize();
    FOffset = QPoint(ClampedOffset(FOffset.x(), contentWidth, view.width()),
                     ClampedOffset(FOffset.y(), contentHeight, view.height()));
    const auto place = [dpr](QScrollBar* ABar, double AContent, int AView, int AOffset) {
      const QSignalBlocker blocker(ABar);
      ABar->setRange(0, std::max(static_cast<int>(std::ceil(AContent)) - AView, 0));
      ABar->setPageStep(AView);
      ABar->setSingleStep(static_cast<int>(std::lround(ScrollLine * dpr)));
      ABar->setValue(-AOffset);
    };
    place(FHorzBar, contentWidth, view.width(), FOffset.x());
    place(FVertBar, contentHeight, view.height(), FOffset.y());
  }

  if (!Pannable()) {
    unsetCursor();
  } else {
    setCursor(FDragging ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
  }

  QString name = QStringLiteral("Picture"), description = QStringLiteral("No picture");
  if (!FPicture->Empty()) {
    name = QStringLiteral("Picture, %1 x %2 pixels").arg(FPicture->Width()).arg(FPicture->Height());
    const QRect shown = ShownRegion();
    description = FFitted ? QStringLiteral("The whole picture, scaled to fit at %1 %").arg(PercentText(Zoom()))
                          : QStringLiteral("The picture at %1 %, showing %2, %3, %4 x %5 of the picture")
                                .arg(PercentText(FZoom))
                                .arg(shown.x())
                                .arg(shown.y())
                                .arg(shown.width())
                                .arg(shown.height());
  }
  if (accessibleName() != name) setAccessibleName(name);
  if (accessibleDescription() != description) setAccessibleDescription(description);
}

void TImage::paintEvent(QPaintEvent* AEvent) {
  if (FPicture->Empty()) return;
  if (FFitted || FMode == imTopLeft) {
    const TDestRect r = DestRect();
    if (r.Width <= 0 || r.Height <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(r.Left, r.Top, r.Width, r.Height), BitmapView(*FPicture));
    return;
  }
  // Zoomed: only the picture pixels under the exposed part of the view, one more on each
  // side so that smoothing samples there as it would in a paint of the whole view.
  const QRect exposed = AEvent->rect() & ViewRect();
  if (exposed.isEmpty()) return;
  const double dpr = devicePixelRatioF();
  const auto [x0, x1] =
      PixelSpan(exposed.left() * dpr, (exposed.right() + 1) * dpr, FOffset.x(), FZoom, FPicture->Width());
  const auto [y0, y1] =
      PixelSpan(exposed.top() * dpr, (exposed.bottom() + 1) * dpr, FOffset.y(), FZoom, FPicture->Height());
  if (x1 <= x0 || y1 <= y0) return;
  const QRectF target((FOffset.x() + x0 * FZoom) / dpr, (FOffset.y() + y0 * FZoom) / dpr, (x1 - x0) * FZoom / dpr,
                      (y1 - y0) * FZoom / dpr);
  QPainter painter(this);
  painter.setClipRect(exposed);
  // Enlarged pixels stay sharp squares; a reduced picture is smoothed as the fit is.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, FZoom < 1);
  painter.drawImage(target, PartView(*FPicture, QRect(x0, y0, x1 - x0, y1 - y0)));
}

void TImage::resizeEvent(QResizeEvent* AEvent) {
  QWidget::resizeEvent(AEvent);
  UpdateView();
}

void TImage::wheelEvent(QWheelEvent* AEvent) {
  if (!Zoomable() || AEvent->angleDelta().y() == 0) {
    QWidget::wheelEvent(AEvent);
    return;
  }
  FWheelAngle += AEvent->angleDelta().y();
  for (; FWheelAngle >= WheelStepAngle; FWheelAngle -= WheelStepAngle) StepZoom(true, AEvent->position());
  for (; FWheelAngle <= -WheelStepAngle; FWheelAngle += WheelStepAngle) StepZoom(false, AEvent->position());
  AEvent->accept();
}

void TImage::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  if (!Zoomable() || AEvent->button() != Qt::LeftButton) {
    QWidget::mouseDoubleClickEvent(AEvent);
    return;
  }
  if (!FFitted && FZoom == 1) {
    ZoomToFit();
  } else {
    ZoomAbout(1, AEvent->position());
  }
}

void TImage::mousePressEvent(QMouseEvent* AEvent) {
  if (FMode != imFitCentred || AEvent->button() != Qt::LeftButton || !Pannable()) {
    QWidget::mousePressEvent(AEvent);
    return;
  }
  FDragging = true;
  FDragStart = AEvent->position().toPoint();
  FDragOffset = FOffset;
  setCursor(Qt::ClosedHandCursor);
}

void TImage::mouseMoveEvent(QMouseEvent* AEvent) {
  if (!FDragging) {
    QWidget::mouseMoveEvent(AEvent);
    return;
  }
  const QPointF moved = (AEvent->position() - QPointF(FDragStart)) * devicePixelRatioF();
  PanTo(FDragOffset + moved.toPoint());
}

void TImage::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (!FDragging || AEvent->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(AEvent);
    return;
  }
  FDragging = false;
  UpdateView();
}

}  // namespace lumaret
