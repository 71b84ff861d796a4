#include "app/Image.h"

#include <QImage>
#include <QPainter>

namespace lumaret {
namespace {

// A QImage over the bitmap's own pixels, valid while the bitmap is not resized.
QImage BitmapView(const TBitmap& ABitmap) {
  const QImage::Format format = ABitmap.PixelFormat() == pf24bit ? QImage::Format_BGR888 : QImage::Format_RGB32;
  return QImage(ABitmap.Bits(), ABitmap.Width(), ABitmap.Height(), static_cast<qsizetype>(ABitmap.BytesPerRow()),
                format);
}

}  // namespace

TImage::TImage(TMode AMode, QWidget* AParent) : QWidget(AParent), FMode(AMode) {}

TDestRect TImage::DestRect() const {
  if (FMode == imTopLeft) return {0, 0, FPicture.Width(), FPicture.Height()};
  return ProportionalDestRect(FPicture.Width(), FPicture.Height(), width(), height());
}

void TImage::paintEvent(QPaintEvent*) {
  if (FPicture.Empty()) return;
  const TDestRect r = DestRect();
  if (r.Width <= 0 || r.Height <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(r.Left, r.Top, r.Width, r.Height), BitmapView(FPicture));
}

}  // namespace lumaret
