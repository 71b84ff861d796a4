/*
 * Paints a picture centred in a widget, working out its rectangle afresh at each paint, so a
 * resize leaves no stale layout.
 */
#include <QPainter>

#include <lumaret/dialog/gxImageView.h>

namespace lumaret {

TgxImageView::TgxImageView(QWidget* AParent) : QWidget(AParent) {}

void TgxImageView::SetPicture(const QImage& APicture) { FPicture = APicture; }

QRect TgxImageView::PictureRect() const {
  if (FPicture.isNull()) return QRect();
  QSize shown = FPicture.size();
  // A 1000 x 500 picture in a 400 x 400 control becomes 400 x 200, placed at (0, 100).
  if (shown.width() > width() || shown.height() > height()) shown.scale(size(), Qt::KeepAspectRatio);
  return QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

void TgxImageView::paintEvent(QPaintEvent*) {
  const QRect target = PictureRect();
  if (target.isEmpty()) return;
  QPainter painter(this);
  // Smoothing is needed only when the picture is shrunk.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != FPicture.size());
  painter.drawImage(target, FPicture);
}

}  // namespace lumaret
