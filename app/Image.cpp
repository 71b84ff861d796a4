/*
 * Draws a picture either at the top left in its own size or fitted to the widget, where it can
 * also be zoomed and panned. Without FView, DestRect gives the fitted place; with it, its zoom and
 * its offsets in device pixels do. Wheel, double click, drag and scroll bars change FView and call
 * UpdateView, which settles the bars, clamps the view and sets cursor and accessible text. Qt's
 * positions are logical pixels, so they are multiplied by the device pixel ratio on the way in and
 * divided by it for painting.
 */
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
#include <utility>

namespace lumaret {
namespace {

constexpr int WheelStepAngle = 120;  // one notch of a wheel, in eighths of a degree
constexpr int ScrollLine = 20;       // a scroll bar's arrow step, in pixels of the control

// A QImage over a part of the bitmap's own pixels, valid while the bitmap is not resized.
QImage PartView(const TBitmap& ABitmap, const QRect& APart) {
  const QImage::Format format = ABitmap.PixelFormat() == pf24bit ? QImage::Format_BGR888 : QImage::Format_RGB32;
  // The stride stays that of the whole bitmap, so a part needs no copy: in a 24-bit bitmap the
  // part at x 10, y 2 starts 2 rows and 30 bytes in. The QImage does not own the pixels.
  const uint8_t* first =
      ABitmap.Bits() + APart.y() * ABitmap.BytesPerRow() + APart.x() * BytesPerPixel(ABitmap.PixelFormat());
  return QImage(first, APart.width(), APart.height(), static_cast<qsizetype>(ABitmap.BytesPerRow()), format);
}

QImage BitmapView(const TBitmap& ABitmap) { return PartView(ABitmap, QRect(0, 0, ABitmap.Width(), ABitmap.Height())); }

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
  // A bar counts how far the picture is pushed out to the left or top, so its value is the offset
  // negated: value 120 is Left -120.
  connect(FHorzBar, &QScrollBar::valueChanged, this, [this](int AValue) {
    if (FView) PanTo(-AValue, FView->Top);
  });
  connect(FVertBar, &QScrollBar::valueChanged, this, [this](int AValue) {
    if (FView) PanTo(FView->Left, -AValue);
  });
  UpdateView();
}

TDestRect TImage::DestRect() const {
  if (FMode == imTopLeft) return {0, 0, FPicture->Width(), FPicture->Height()};
  return ProportionalDestRect(FPicture->Width(), FPicture->Height(), width(), height());
}

void TImage::SetPicture(std::shared_ptr<const TBitmap> APicture) {
  // FPicture is never left null: an empty bitmap stands for no picture, and the other methods use
  // it unchecked.
  FPicture = APicture ? std::move(APicture) : std::make_shared<const TBitmap>();
  Invalidate();
}

void TImage::SetPicture(TBitmap APicture) { SetPicture(std::make_shared<const TBitmap>(std::move(APicture))); }

void TImage::Invalidate() {
  const QSize size(FPicture->Width(), FPicture->Height());
  // New pixels in the same size keep the zoom and position; another size makes the old offsets
  // meaningless and returns to the fit.
  if (size != FLaidOutSize) {
    FLaidOutSize = size;
    FView.reset();
  }
  UpdateView();
  update();
}

double TImage::FitZoom() const {
  const TDestRect r = DestRect();
  if (FPicture->Empty() || r.Width <= 0 || r.Height <= 0) return 0;
  // Device pixels per picture pixel: a picture 2000 wide drawn 500 logical pixels wide is 0.25 at
  // a ratio of 1 and 0.5 at a ratio of 2.
  return devicePixelRatioF() * std::min(double(r.Width) / FPicture->Width(), double(r.Height) / FPicture->Height());
}

double TImage::Zoom() const {
  if (FPicture->Empty()) return 0;
  return FView ? FView->Zoom : FitZoom();
}

QPointF TImage::PictureAt(const QPointF& APos) const {
  if (!FView) {
    const TDestRect r = DestRect();
    if (r.Width <= 0 || r.Height <= 0) return {};
    return {(APos.x() - r.Left) * FPicture->Width() / r.Width, (APos.y() - r.Top) * FPicture->Height() / r.Height};
  }
  const double dpr = devicePixelRatioF();
  const TZoomPoint at = lumaret::PictureAt(*FView, APos.x() * dpr, APos.y() * dpr);
  return {at.X, at.Y};
}

QRect TImage::ShownRegion() const {
  const QRect whole(0, 0, FPicture->Width(), FPicture->Height());
  if (!FView || FPicture->Empty()) return whole;
  const QSize view = ViewDeviceSize();
  const TPictureRegion r =
      lumaret::ShownRegion(*FView, FPicture->Width(), FPicture->Height(), view.width(), view.height());
  return QRect(static_cast<int>(r.X), static_cast<int>(r.Y), static_cast<int>(r.Width), static_cast<int>(r.Height));
}

QRect TImage::ViewRect() const {
  if (FMode != imFitCentred) return rect();
  const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // isHidden tells whether the bar itself was hidden; isVisible would be false for both bars as
  // long as the window is not shown.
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
  FView.reset();
  UpdateView();
  update();
}

void TImage::ZoomToActualPixels() { ZoomAbout(1, QRectF(ViewRect()).center()); }

void TImage::StepZoom(bool AIn, const QPointF& AAbout) {
  if (!Zoomable()) return;
  const double current = Zoom();
  const double next =
      NextZoomStep(current, FitZoom(), AIn ? 1 : -1, FPicture->Width(), FPicture->Height(), WindowZoomRules);
  if (next == current) return;
  if (next == 0) {
    if (FView) ZoomToFit();
  } else {
    ZoomAbout(next, AAbout);
  }
}

void TImage::ZoomAbout(double AZoom, const QPointF& APos) {
  // Written as a negation so that NaN is turned away too.
  if (!Zoomable() || !(AZoom > 0)) return;
  const double dpr = devicePixelRatioF(), x = APos.x() * dpr, y = APos.y() * dpr;
  if (FView) {
    FView = Rezoom(*FView, AZoom, x, y, FPicture->Width(), FPicture->Height());
  } else {
    // Read while FView is still empty, since PictureAt takes its fitted branch then: the picture
    // point under APos is the one the first view is built around.
    const QPointF at = PictureAt(APos);
    FView = ViewAt(AZoom, x, y, {at.x(), at.y()}, FPicture->Width(), FPicture->Height());
  }
  FLaidOutSize = QSize(FPicture->Width(), FPicture->Height());
  UpdateView();
  update();
}

void TImage::PanTo(int64_t ALeft, int64_t ATop) {
  if (!FView) return;
  FView->Left = ALeft;
  FView->Top = ATop;
  UpdateView();
  update();
}

// The order matters: which bars show sets the room left for the picture, that size clamps the
// view, and the clamped view gives the bars their range and value. To be called after a change of
// picture, view or widget size; PanTo relies on the clamp and stores its offsets unchecked.
void TImage::UpdateView() {
  if (FMode != imFitCentred) return;
  const bool zoomed = Zoomable() && FView;
  const double dpr = devicePixelRatioF();
  const double zoom = FView ? FView->Zoom : 1;
  const double contentWidth = FPicture->Width() * zoom, contentHeight = FPicture->Height() * zoom;
  bool horz = false, vert = false;
  if (zoomed) {
    // A bar takes room from the other direction, which may then need its own bar.
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    horz = contentWidth > width() * dpr;
    vert = contentHeight > height() * dpr;
    // At a ratio of 1 with bars 16 thick, take a widget of 400 x 300 and a content of 410 x 290:
    // the width needs a bar, which leaves 284 of the height, so 290 needs one too.
    if (horz && !vert) vert = contentHeight > (height() - extent) * dpr;
    if (vert && !horz) horz = contentWidth > (width() - extent) * dpr;
    FHorzBar->setGeometry(0, height() - extent, width() - (vert ? extent : 0), extent);
    FVertBar->setGeometry(width() - extent, 0, extent, height() - (horz ? extent : 0));
  }
  // Before ViewDeviceSize, which reads from the bars' hidden state how much room they take.
  FHorzBar->setVisible(horz);
  FVertBar->setVisible(vert);

  if (zoomed) {
    const QSize view = ViewDeviceSize();
    FView = ClampView(*FView, FPicture->Width(), FPicture->Height(), view.width(), view.height(), WindowZoomRules);
    const auto place = [this, dpr](QScrollBar* ABar, int32_t APicture, int AView, int64_t AOffset) {
      // setRange and setValue would otherwise report through valueChanged to PanTo, which calls
      // back here with the bars half set.
      const QSignalBlocker blocker(ABar);
      ABar->setRange(0, static_cast<int>(PanExtent(FView->Zoom, APicture, AView, WindowZoomRules)));
      ABar->setPageStep(AView);
      ABar->setSingleStep(static_cast<int>(std::lround(ScrollLine * dpr)));
      ABar->setValue(static_cast<int>(-AOffset));
    };
    place(FHorzBar, FPicture->Width(), view.width(), FView->Left);
    place(FVertBar, FPicture->Height(), view.height(), FView->Top);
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
    description = !FView ? QStringLiteral("The whole picture, scaled to fit at %1 %").arg(PercentText(Zoom()))
                         : QStringLiteral("The picture at %1 %, showing %2, %3, %4 x %5 of the picture")
                               .arg(PercentText(FView->Zoom))
                               .arg(shown.x())
                               .arg(shown.y())
                               .arg(shown.width())
                               .arg(shown.height());
  }
  // UpdateView runs on each move of a drag, and Qt notifies assistive tools from these setters, so
  // unchanged text is not set again.
  if (accessibleName() != name) setAccessibleName(name);
  if (accessibleDescription() != description) setAccessibleDescription(description);
}

void TImage::paintEvent(QPaintEvent* AEvent) {
  if (FPicture->Empty()) return;
  if (!FView || FMode == imTopLeft) {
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
  // right() and bottom() of a QRect name the last pixel, so 1 is added: 100 pixels from 0 end at
  // 99, and the edge is 100.
  const TPictureRegion r =
      RegionUnder(*FView, FPicture->Width(), FPicture->Height(), exposed.left() * dpr, exposed.top() * dpr,
                  (exposed.right() + 1) * dpr, (exposed.bottom() + 1) * dpr, 1);
  if (r.Width <= 0 || r.Height <= 0) return;
  const TZoomRect place = PlaceOf(*FView, r);
  const QRectF target(place.X / dpr, place.Y / dpr, place.Width / dpr, place.Height / dpr);
  QPainter painter(this);
  // The extra pixels at the sides can make the target larger than the exposed part; the clip holds
  // the painting inside it.
  painter.setClipRect(exposed);
  // Enlarged pixels stay sharp squares; a reduced picture is smoothed as the fit is.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, FView->Zoom < 1);
  painter.drawImage(target, PartView(*FPicture, QRect(static_cast<int>(r.X), static_cast<int>(r.Y),
                                                      static_cast<int>(r.Width), static_cast<int>(r.Height))));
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
  // Fine wheels send less than a notch at a time, so the rest is carried over: three turns of 50
  // make 150, one step, and leave 30.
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
  if (FView && FView->Zoom == 1) {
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
  // Pannable implies a view, as UpdateView shows a bar only while FView is set.
  FDragView = *FView;
  setCursor(Qt::ClosedHandCursor);
}

void TImage::mouseMoveEvent(QMouseEvent* AEvent) {
  if (!FDragging) {
    QWidget::mouseMoveEvent(AEvent);
    return;
  }
  // Measured from the press and not from the last move, so rounding does not add up, and after a
  // drag past the limit the picture meets the pointer again on the way back. At a ratio of 1.5 a
  // move of 3 gives 4.5, rounded to 5.
  const QPointF moved = (AEvent->position() - QPointF(FDragStart)) * devicePixelRatioF();
  const QPoint by = moved.toPoint();
  PanTo(FDragView.Left + by.x(), FDragView.Top + by.y());
}

void TImage::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (!FDragging || AEvent->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(AEvent);
    return;
  }
  FDragging = false;
  // Brings the open hand back, as FDragging is now false.
  UpdateView();
}

}  // namespace lumaret
