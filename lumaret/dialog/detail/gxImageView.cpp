/*
 * Draws a picture either fitted or through a zoom view, and turns mouse, wheel and key input into
 * changes of that view. An empty FView means fitted; zooming, panning and resizing all pass their
 * result to SetView, which stores it, repaints and emits ViewChanged. Two separate flags, one for
 * the mouse and one for Space, decide whether painting uses the original. Widget positions are
 * logical, while views and areas are in device pixels, so positions are multiplied by the device
 * pixel ratio on the way in.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

#include <lumaret/dialog/detail/gxImageView.h>

namespace lumaret {
namespace {

// Drops the decimal when it would round to zero: 0.6667 gives "66.7", 1.0002 gives "100".
QString Percent(double AZoom) {
  const double pct = AZoom * 100;
  return QString::number(pct, 'f', std::abs(pct - std::round(pct)) < 0.05 ? 0 : 1);
}

}  // namespace

TgxImageView::TgxImageView(QWidget* AParent) : QWidget(AParent) {
  setFocusPolicy(Qt::StrongFocus);
  FHoldTimer.setSingleShot(true);
  FHoldTimer.setInterval(HoldDelayMs);
  connect(&FHoldTimer, &QTimer::timeout, this, [this] { SetHeld(FHeldByMouse, true); });
}

// Requests no repaint itself, unlike SetZoomedPicture while zoomed.
void TgxImageView::SetPicture(const QImage& APicture) {
  FPicture = APicture;
  UpdateDescription();
}

void TgxImageView::SetZoomedPicture(const QImage& APicture) {
  FZoomed = APicture;
  if (Zoomed()) update();
}

QSize TgxImageView::DeviceSize(qreal ARatio) const {
  return QSize(static_cast<int>(width() * ARatio), static_cast<int>(height() * ARatio));
}

QSize TgxImageView::AreaSize() const { return DeviceSize(devicePixelRatioF()); }

QRectF TgxImageView::PictureRect() const {
  if (FPicture.isNull()) return QRectF();
  const qreal ratio = FPicture.devicePixelRatio();
  const QSize area = DeviceSize(ratio);
  QSize shown = FPicture.size();
  // Only shrinks: a 400 x 300 picture in a 200 x 200 area becomes 200 x 150, with its corner at
  // (0, 25).
  if (shown.width() > area.width() || shown.height() > area.height()) shown.scale(area, Qt::KeepAspectRatio);
  const QPoint corner((area.width() - shown.width()) / 2, (area.height() - shown.height()) / 2);
  return QRectF(QPointF(corner) / ratio, QSizeF(shown) / ratio);
}

TPictureRegion TgxImageView::ShownRegion() const {
  if (!FView) return {};
  const QSize area = AreaSize();
  return lumaret::ShownRegion(*FView, FPictureSize.width(), FPictureSize.height(), area.width(), area.height());
}

void TgxImageView::ZoomTo(double AZoom, QPointF APoint) {
  const QSize area = AreaSize();
  // An empty picture size or area leaves nothing to zoom, so the view falls back to fitted, just
  // as a zoom of 0 asks.
  if (AZoom <= 0 || FPictureSize.isEmpty() || area.isEmpty()) {
    SetView(std::nullopt);
    return;
  }
  const qreal ratio = devicePixelRatioF();
  // From the fit, the fitted picture's place tells which picture point is under APoint.
  TZoomView from;
  if (FView) {
    from = *FView;
  } else {
    const QRectF fitted = PictureRect();
    // The zoom actually on screen: a picture 2000 pixels wide, fitted into 500 device pixels,
    // starts from 0.25.
    from.Zoom = fitted.isEmpty() ? FitZoom(FPictureSize.width(), FPictureSize.height(), area.width(), area.height())
                                 : fitted.width() * ratio / FPictureSize.width();
    from = ClampView(from, FPictureSize.width(), FPictureSize.height(), area.width(), area.height(), PreviewZoomRules);
    // Set after ClampView so that the drawn corner has the last word; otherwise the point under
    // the pointer could differ from the one the user sees there.
    if (!fitted.isEmpty()) from.Left = std::lround(fitted.x() * ratio), from.Top = std::lround(fitted.y() * ratio);
  }
  SetView(ZoomAbout(from, AZoom, APoint.x() * ratio, APoint.y() * ratio, FPictureSize.width(), FPictureSize.height(),
                    area.width(), area.height(), PreviewZoomRules));
}

void TgxImageView::StepZoom(int ADirection, QPointF APoint) {
  const QSize area = AreaSize();
  const double fit = FitZoom(FPictureSize.width(), FPictureSize.height(), area.width(), area.height());
  const double zoom = FView ? FView->Zoom : fit;
  const double next =
      NextZoomStep(zoom, fit, ADirection, FPictureSize.width(), FPictureSize.height(), PreviewZoomRules);
  if (next != zoom) ZoomTo(next, APoint);
}

void TgxImageView::SetView(std::optional<TZoomView> AView) {
  // An unchanged view causes no repaint and no signal, so callers may pass the same view again
  // freely.
  if (AView == FView) return;
  // Stored before the signal goes out, so that slots reading View() or ShownRegion() get the new
  // state.
  FView = AView;
  UpdateDescription();
  update();
  emit ViewChanged();
}

void TgxImageView::PanBy(QPointF ADevice) {
  if (!FView) return;
  const QSize area = AreaSize();
  TZoomView next = *FView;
  // Positive values move the picture right and down, which reveals what lies to its left and
  // above.
  next.Left += std::lround(ADevice.x());
  next.Top += std::lround(ADevice.y());
  SetView(ClampView(next, FPictureSize.width(), FPictureSize.height(), area.width(), area.height(), PreviewZoomRules));
}

// AFlag is FHeldByMouse or FHeldByKey. With both held, releasing one keeps the original showing
// until the other is released too.
void TgxImageView::SetHeld(bool& AFlag, bool AValue) {
  if (AFlag == AValue) return;
  AFlag = AValue;
  UpdateDescription();
  // Paints at once instead of queueing, so the swap follows the press directly.
  repaint();
}

// Depends on the view, the held flags, the control's size and the fitted picture, so it is called
// wherever one of these changes. With neither a view nor a picture the previous text stays.
void TgxImageView::UpdateDescription() {
  const QString what =
      ShowingOriginal() ? QStringLiteral("The original picture") : QStringLiteral("The filtered picture");
  if (FView) {
    const TPictureRegion r = ShownRegion();
    setAccessibleDescription(QStringLiteral("%1 at %2 %, showing %3, %4, %5 x %6 of the picture")
                                 .arg(what, Percent(FView->Zoom))
                                 .arg(r.X)
                                 .arg(r.Y)
                                 .arg(r.Width)
                                 .arg(r.Height));
  } else if (!FPicture.isNull()) {
    setAccessibleDescription(
        QStringLiteral("%1, %2 x %3 pixels").arg(what).arg(FPicture.width()).arg(FPicture.height()));
  }
}

void TgxImageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!FView) {
    const QRectF target = PictureRect();
    if (target.isEmpty()) return;
    // An original of another size would not match the fitted place, so the filtered picture is
    // shown instead.
    const QImage& shown = ShowingOriginal() && FOriginalPicture.size() == FPicture.size() ? FOriginalPicture : FPicture;
    // Smoothing is used only when the picture is really scaled; at equal sizes it would be wasted.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != shown.deviceIndependentSize());
    painter.drawImage(target, shown);
    return;
  }
  const QImage& shown = ShowingOriginal() && !FZoomedOriginal.isNull() ? FZoomedOriginal : FZoomed;
  const TPictureRegion r = ShownRegion();
  if (shown.isNull() || r.Width <= 0 || r.Height <= 0) return;
  // In device pixels: at 100 % the shown pixels are the picture's, one for one.
  const qreal ratio = devicePixelRatioF();
  painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
  const double z = FView->Zoom;
  const TZoomRect place = PlaceOf(*FView, r);
  const QRectF target(place.X, place.Y, place.Width, place.Height);
  const bool fullSize = shown.size() == FPictureSize;
  const double sx = static_cast<double>(shown.width()) / FPictureSize.width();
  const double sy = static_cast<double>(shown.height()) / FPictureSize.height();
  const QRectF source(static_cast<double>(r.X) * sx, static_cast<double>(r.Y) * sy, static_cast<double>(r.Width) * sx,
                      static_cast<double>(r.Height) * sy);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, z < 1 || !fullSize);
  painter.drawImage(target, shown, source);
}

void TgxImageView::resizeEvent(QResizeEvent* AEvent) {
  QWidget::resizeEvent(AEvent);
  // The fitted place is computed afresh at each paint, so it needs no adjustment here.
  if (!FView) return;
  const QSize area = AreaSize();
  SetView(
      ClampView(*FView, FPictureSize.width(), FPictureSize.height(), area.width(), area.height(), PreviewZoomRules));
  // The region shown can change with the size even when the clamped view does not, and SetView
  // then returns early.
  UpdateDescription();
}

void TgxImageView::mousePressEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton) return QWidget::mousePressEvent(AEvent);
  FPressed = true;
  FPanning = false;
  FPressPos = FLastPos = AEvent->position();
  FHoldTimer.start();
}

void TgxImageView::mouseMoveEvent(QMouseEvent* AEvent) {
  if (!FPressed) return QWidget::mouseMoveEvent(AEvent);
  const QPointF pos = AEvent->position();
  // Small jitter during a press stays a hold. Once the threshold is passed, the first pan covers
  // the whole way from the press position. Fitted pictures never pan.
  if (!FPanning && FView && (pos - FPressPos).manhattanLength() >= QApplication::startDragDistance()) {
    FPanning = true;
    FHoldTimer.stop();  // a drag is no hold; a hold that already shows keeps showing
    FLastPos = FPressPos;
  }
  if (FPanning) {
    PanBy((pos - FLastPos) * devicePixelRatioF());
    FLastPos = pos;
  }
}

void TgxImageView::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(AEvent);
  FPressed = FPanning = false;
  // A release before the delay ends cancels the pending hold, so a quick click never shows the
  // original.
  FHoldTimer.stop();
  SetHeld(FHeldByMouse, false);
}

void TgxImageView::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(AEvent);
  // Ends the press, so that moving before the second release does not pan the new view.
  FPressed = false;
  FHoldTimer.stop();
  ZoomTo(FView ? 0.0 : 1.0, AEvent->position());
}

void TgxImageView::wheelEvent(QWheelEvent* AEvent) {
  // Fine wheels and touchpads send fractions of a step, collected here: four events of 30 make one
  // step of 120, and a single 300 makes two and leaves 60.
  FWheelDelta += AEvent->angleDelta().y();
  AEvent->accept();
  while (std::abs(FWheelDelta) >= QWheelEvent::DefaultDeltasPerStep) {
    const int direction = FWheelDelta > 0 ? 1 : -1;
    FWheelDelta -= direction * QWheelEvent::DefaultDeltasPerStep;
    StepZoom(direction, AEvent->position());
  }
}

void TgxImageView::keyPressEvent(QKeyEvent* AEvent) {
  const QSize area = AreaSize();
  // An eighth of the shorter side, at least 16 device pixels: 800 x 600 gives 75, 100 x 100 gives
  // 16.
  const double panStep = std::max(16, std::min(area.width(), area.height()) / 8);
  switch (AEvent->key()) {
    case Qt::Key_Plus:
    // The plus key without Shift on many keyboards.
    case Qt::Key_Equal: StepZoom(1, rect().center()); break;
    case Qt::Key_Minus: StepZoom(-1, rect().center()); break;
    case Qt::Key_0: ZoomTo(0.0); break;
    case Qt::Key_1: ZoomTo(1.0); break;
    case Qt::Key_Left: PanBy(QPointF(panStep, 0)); break;
    case Qt::Key_Right: PanBy(QPointF(-panStep, 0)); break;
    case Qt::Key_Up: PanBy(QPointF(0, panStep)); break;
    case Qt::Key_Down: PanBy(QPointF(0, -panStep)); break;
    case Qt::Key_Space:
      if (!AEvent->isAutoRepeat()) SetHeld(FHeldByKey, true);
      break;
    // Returns before the accept below, so the base class decides whether the key travels on to the
    // parent.
    default: QWidget::keyPressEvent(AEvent); return;
  }
  AEvent->accept();
}

void TgxImageView::keyReleaseEvent(QKeyEvent* AEvent) {
  // A held key may send repeated release events; acting on them would make the picture flicker.
  if (AEvent->key() == Qt::Key_Space && !AEvent->isAutoRepeat()) {
    SetHeld(FHeldByKey, false);
    return;
  }
  QWidget::keyReleaseEvent(AEvent);
}

void TgxImageView::focusOutEvent(QFocusEvent* AEvent) {
  QWidget::focusOutEvent(AEvent);
  // The release of Space would go to whichever widget has the focus next, leaving the original
  // stuck on screen.
  SetHeld(FHeldByKey, false);
}

}  // namespace lumaret
