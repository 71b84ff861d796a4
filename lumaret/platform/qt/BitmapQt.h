#pragma once
// Bitmap <-> QImage. Pixels are copied both ways; nothing is shared.
#include <QImage>

#include <lumaret/platform/Bitmap.h>

namespace lumaret {

// A QImage (Format_BGR888) holding the bitmap's pixels; pf32bit drops alpha.
QImage ToQImage(const TBitmap& ABitmap);
// A 24-bit bitmap from any QImage; transparency is flattened onto white.
TBitmap FromQImage(const QImage& AImage);

}  // namespace lumaret
