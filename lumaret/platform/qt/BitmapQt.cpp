#include <QPainter>
#include <cstring>

#include <lumaret/platform/ChannelOrder.h>
#include <lumaret/platform/qt/BitmapQt.h>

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
      for (int x = 0; x < ABitmap.Width(); ++x)
        d[x * 3] = s[x * 4], d[x * 3 + 1] = s[x * 4 + 1], d[x * 3 + 2] = s[x * 4 + 2];
    }
  }
  return image;
}

namespace {

// True when some pixel of a 32-bit image with alpha is not fully opaque.
bool HasTransparentPixel(const QImage& AImage) {
  for (int y = 0; y < AImage.height(); ++y) {
    const uchar* s = AImage.constScanLine(y);
    for (int x = 0; x < AImage.width(); ++x)
      if (s[4 * x + 3] != 0xFF) return true;
  }
  return false;
}

// The common formats straight into the bitmap, row by row, without a converted copy of the
// whole picture: 32-bit pixels (B, G, R, A in memory) lose their fourth byte, 24-bit ones are
// copied or swapped. False for any other format.
bool CopyDirect(const QImage& AImage, TBitmap& ABitmap) {
  const QImage::Format format = AImage.format();
  const bool fourBytes = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                         format == QImage::Format_ARGB32_Premultiplied;
  if (!fourBytes && format != QImage::Format_RGB888 && format != QImage::Format_BGR888) return false;
  const int width = AImage.width();
  ABitmap = TBitmap(width, AImage.height(), pf24bit);
  for (int y = 0; y < AImage.height(); ++y) {
    const uchar* s = AImage.constScanLine(y);
    uint8_t* d = ABitmap.ScanLine(y);
    if (format == QImage::Format_BGR888) {
      std::memcpy(d, s, static_cast<size_t>(width) * 3);
    } else if (format == QImage::Format_RGB888) {
      CopySwappingRedBlue(s, 3, d, static_cast<size_t>(width));
    } else {
      for (int x = 0; x < width; ++x) d[3 * x] = s[4 * x], d[3 * x + 1] = s[4 * x + 1], d[3 * x + 2] = s[4 * x + 2];
    }
  }
  return true;
}

}  // namespace

TBitmap FromQImage(const QImage& AImage) {
  if (AImage.isNull()) return TBitmap();
  TBitmap bitmap;
  // An opaque picture in a format with alpha painted onto white is the picture itself.
  const bool opaque32 =
      (AImage.format() == QImage::Format_ARGB32 || AImage.format() == QImage::Format_ARGB32_Premultiplied) &&
      !HasTransparentPixel(AImage);
  if ((!AImage.hasAlphaChannel() || opaque32) && CopyDirect(AImage, bitmap)) return bitmap;
  QImage image = AImage;
  if (image.hasAlphaChannel()) {
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    image = QImage();  // the source is not needed beside the flattened picture
    CopyDirect(flat, bitmap);
    return bitmap;
  }
  image = image.convertToFormat(QImage::Format_BGR888);
  bitmap = TBitmap(image.width(), image.height(), pf24bit);
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(bitmap.ScanLine(y), image.constScanLine(y), static_cast<size_t>(image.width()) * 3);
  return bitmap;
}

}  // namespace lumaret
