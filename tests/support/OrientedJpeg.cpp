#include "tests/support/OrientedJpeg.h"

#include <QBuffer>
#include <QColor>
#include <QImageWriter>
#include <cstdlib>

#include <lumaret/platform/qt/BitmapQt.h>

namespace lumaret::test {
namespace {

struct TPoint {
  int X, Y;
};

// Where the stored picture keeps the upright pixel (x, y) of a W x H picture, by the EXIF
// meaning of each value: which side of the upright picture the stored row 0 and column 0 are.
TPoint StoredAt(int AOrientation, int x, int y, int W, int H) {
  switch (AOrientation) {
    case 2: return {W - 1 - x, y};          // row 0 top, column 0 right
    case 3: return {W - 1 - x, H - 1 - y};  // bottom, right
    case 4: return {x, H - 1 - y};          // bottom, left
    case 5: return {y, x};                  // row 0 left, column 0 top
    case 6: return {y, W - 1 - x};          // row 0 right, column 0 top
    case 7: return {H - 1 - y, W - 1 - x};  // right, bottom
    case 8: return {H - 1 - y, x};          // left, bottom
    default: return {x, y};
  }
}

const QRgb Quadrants[4] = {qRgb(220, 30, 30), qRgb(30, 200, 40), qRgb(30, 40, 220), qRgb(240, 230, 40)};

}  // namespace

QImage UprightQuadrants() {
  QImage image(48, 32, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, Quadrants[(y >= 16 ? 2 : 0) + (x >= 24 ? 1 : 0)]);
  return image;
}

QByteArray OrientedJpeg(const QImage& AUpright, int AOrientation) {
  const int W = AUpright.width(), H = AUpright.height();
  const bool swapped = AOrientation >= 5;
  QImage stored(swapped ? H : W, swapped ? W : H, QImage::Format_RGB32);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const TPoint s = StoredAt(AOrientation, x, y, W, H);
      stored.setPixel(s.X, s.Y, AUpright.pixel(x, y));
    }
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(95);
  if (!writer.write(stored)) return {};

  // APP1: "Exif\0\0", a big-endian TIFF header, IFD0 with the one SHORT tag 0x0112, no next IFD.
  const char tiff[] = {'M',  'M',  0, 42, 0, 0, 0, 8,                                            // header
                       0,    1,                                                                  // one entry
                       0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, static_cast<char>(AOrientation), 0, 0,  // tag
                       0,    0,    0, 0};                                                        // next IFD
  QByteArray app1("Exif\0\0", 6);
  app1.append(tiff, sizeof tiff);
  const int length = static_cast<int>(app1.size()) + 2;
  app1.prepend(static_cast<char>(length & 0xFF));
  app1.prepend(static_cast<char>(length >> 8));
  app1.prepend("\xFF\xE1", 2);
  jpeg.insert(2, app1);  // right after the start-of-image marker
  return jpeg;
}

std::string UprightDifference(const TBitmap& ABitmap, const QImage& AUpright) {
  const int W = AUpright.width(), H = AUpright.height();
  if (ABitmap.Width() != W || ABitmap.Height() != H)
    return "size " + std::to_string(ABitmap.Width()) + " x " + std::to_string(ABitmap.Height()) + ", expected " +
           std::to_string(W) + " x " + std::to_string(H);
  const QImage shown = ToQImage(ABitmap);
  for (const TPoint c :
       {TPoint{W / 4, H / 4}, TPoint{3 * W / 4, H / 4}, TPoint{W / 4, 3 * H / 4}, TPoint{3 * W / 4, 3 * H / 4}}) {
    const QRgb got = shown.pixel(c.X, c.Y), want = AUpright.pixel(c.X, c.Y);
    const int d =
        std::abs(qRed(got) - qRed(want)) + std::abs(qGreen(got) - qGreen(want)) + std::abs(qBlue(got) - qBlue(want));
    if (d > 48)
      return "pixel (" + std::to_string(c.X) + ", " + std::to_string(c.Y) + ") is " + QColor(got).name().toStdString() +
             ", expected " + QColor(want).name().toStdString();
  }
  return {};
}

bool HasExif(const QByteArray& AJpeg) {
  return AJpeg.contains(QByteArray("\xFF\xE1", 2)) && AJpeg.contains(QByteArray("Exif\0\0", 6));
}

}  // namespace lumaret::test
