#include <QPainter>

#include <lumaret/dialog/detail/gxImageView.h>

namespace lumaret {

TgxImageView::TgxImageView(QWidget* AParent) : QWidget(AParent) {}

void TgxImageView::SetPicture(const QImage& APicture) { FPicture = APicture; }

QSize TgxImageView::DeviceSize(qreal ARatio) const {
  return QSize(static_cast<int>(width() * ARatio), static_cast<int>(height() * ARatio));
}

QRectF TgxImageView::PictureRect() const {
  if (FPicture.isNull()) return QRectF();
  const qreal ratio = FPicture.devicePixelRatio();
  const QSize area = DeviceSize(ratio);
  QSize shown = FPicture.size();
  if (shown.width() > area.width() || shown.height() > area.height()) shown.scale(area, Qt::KeepAspectRatio);
  const QPoint corner((area.width() - shown.width()) / 2, (area.height() - shown.height()) / 2);
  return QRectF(QPointF(corner) / ratio, QSizeF(shown) / ratio);
}

void TgxImageView::paintEvent(QPaintEvent*) {
  const QRectF target = PictureRect();
  if (target.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != FPicture.deviceIndependentSize());
  painter.drawImage(target, FPicture);
}

}  // namespace lumaret
