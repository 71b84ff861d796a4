/*
 * Copies pictures between TBitmap and QImage through Format_BGR888, whose byte order matches the
 * bitmap's, so no channels are swapped.
 */
#include "platform/qt/BitmapQt.h"

#include <QPainter>
#include <cstring>

namespace lumaret {

QImage ToQImage(const TBitmap& ABitmap) {
  if (ABitmap.Empty()) return QImage();
  QImage image(ABitmap.Width(), ABitmap.Height(), QImage::Format_BGR888);
  const int bpp = BytesPerPixel(ABitmap.PixelFormat());
  for (int y = 0; y < ABitmap.Height(); ++y) {
    const uint8_t* s = ABitmap.ScanLine(y);
    uchar* d = image.scanLine(y);
    if (bpp == 3) {
      std::memcpy(d, s, static_cast<size_t>(ABitmap.Width()) * 3);
    } else {
      // Drops the fourth byte of each 4-byte pixel.
      for (int x = 0; x < ABitmap.Width(); ++x) d[x * 3] = s[x * 4], d[x * 3 + 1] = s[x * 4 + 1], d[x * 3 + 2] = s[x * 4 + 2];
    }
  }
  return image;
}

TBitmap FromQImage(const QImage& AImage) {
  if (AImage.isNull()) return TBitmap();
  QImage image = AImage;
  if (image.hasAlphaChannel()) {
    // The 24-bit result has no alpha, so transparency is blended onto white first.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    image = flat;
  }
  image = image.convertToFormat(QImage::Format_BGR888);
  TBitmap bitmap(image.width(), image.height(), pf24bit);
  // Copied by row because QImage pads rows to 4 bytes: width 5 gives 15 pixel bytes in 16.
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(bitmap.ScanLine(y), image.constScanLine(y), static_cast<size_t>(image.width()) * 3);
  return bitmap;
}

}  // namespace lumaret
