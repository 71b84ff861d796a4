#pragma once
// What Qt's image readers leave undone for some types, done around them: a GIF's signature,
// the rows an uncompressed BMP promises, an icon's largest image and the AND mask of icons
// without alpha.
#include <QImage>
#include <QImageReader>
#include <cstddef>
#include <cstdint>

namespace lumaret {

// "not a GIF file (no GIF signature)" unless the bytes start with "GIF87a" or "GIF89a" (the
// reader decodes files without one); nullptr when they do.
const char* RefuseWithoutGifSignature(const uint8_t* AData, size_t ASize);

// False when an uncompressed BMP holds fewer rows than its header promises: the reader would
// return the missing rows as black. Other files count as complete (the reader judges them).
bool BmpComplete(const uint8_t* ABmp, size_t ASize);

// Moves AReader to the largest image of an icon file (the first of equal ones) and returns
// its index.
int ChooseLargestIcon(QImageReader& AReader);

// Makes transparent the pixels that the AND mask of icon image AIndex marks, for images of
// fewer than 32 bits (the reader shows them in their colour, black in most icons). Nothing
// for 32-bit and PNG images, or when the image does not match its directory entry.
void ApplyIconMask(QImage& AImage, const uint8_t* AIco, size_t ASize, int AIndex);

}  // namespace lumaret
