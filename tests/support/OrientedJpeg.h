#pragma once
// JPEG files that carry an EXIF orientation, made here: a picture stored turned or mirrored
// as orientation 1 to 8 says, so that a reader applying the tag shows the upright picture.
#include <QByteArray>
#include <QImage>
#include <string>

#include <lumaret/platform/Bitmap.h>

namespace lumaret::test {

// The upright picture: 48 x 32, four quadrants of distinct colours, so that any turn or
// mirror and any swap of width and height shows.
QImage UprightQuadrants();
// JPEG bytes of AUpright stored as EXIF orientation AOrientation (1..8) describes, with
// an APP1 segment holding that one tag.
QByteArray OrientedJpeg(const QImage& AUpright, int AOrientation);
// Empty when ABitmap shows AUpright (its size, and each quadrant's colour within JPEG's
// error at its centre); otherwise what differs.
std::string UprightDifference(const TBitmap& ABitmap, const QImage& AUpright);
// The bytes hold an EXIF segment (an APP1 starting "Exif").
bool HasExif(const QByteArray& AJpeg);

}  // namespace lumaret::test
