#pragma once
// What Qt's image readers leave undone for some files, done after them: a GIF's signature,
// the AND mask of icons without alpha, and the embedded ICC profile of JPEG, PNG, TIFF and
// WebP files.
#include <QByteArray>
#include <QImage>

namespace lumaret::quirks {

// True when the bytes start with a GIF signature ("GIF87a" or "GIF89a"); the reader decodes
// files without one.
bool GifSignature(const QByteArray& ABytes);

// Makes transparent the pixels that the AND mask of icon image AIndex marks, for images of
// fewer than 32 bits (the reader shows them in their colour, black in most icons). Nothing
// for 32-bit and PNG images, or when the image does not match its directory entry.
void ApplyIconMask(QImage& AImage, const QByteArray& ABytes, int AIndex);

// The ICC profile the file embeds, as the reader parsed it; empty when there is none. A PNG's
// colour space from its gAMA or cHRM chunks is not a profile: those files keep their samples.
QByteArray EmbeddedProfile(const QImage& AImage, const QByteArray& AFormat, const QByteArray& ABytes);

}  // namespace lumaret::quirks
