#pragma once
// The picture that clipboard data hold: encoded picture data of a readable type first
// (decoded by the picture reader, under its memory limit), else an image.
#include <QMimeData>

#include <lumaret/platform/Bitmap.h>

namespace lumaret {

// The picture of AData; an error when it holds none (a null AData holds none).
TBitmap PictureFromMimeData(const QMimeData* AData);
// Whether AData holds what PictureFromMimeData reads (decoding may still fail).
bool MimeDataHasPicture(const QMimeData* AData);

}  // namespace lumaret
