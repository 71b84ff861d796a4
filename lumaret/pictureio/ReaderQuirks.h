#pragma once
// What Qt's image readers leave undone for some types, done around them: each type's signature,
// a PNG's soundness, the rows an uncompressed BMP promises, an icon's largest image and the AND mask of icons
// without alpha.
#include <QImage>
#include <QImageReader>
#include <cstddef>
#include <cstdint>

namespace lumaret {

// Bytes that are not of the type their extension names, refused before the reader (which
// says no more than that it cannot read them, and decodes a GIF without its signature):
// "not a GIF file (no GIF signature)" and the like, unless the bytes start as the type's files
// do or end before their signature does (a cut file is the reader's to judge); else nullptr.
const char* RefuseWithoutBmpSignature(const uint8_t* AData, size_t ASize);
const char* RefuseWithoutJpegSignature(const uint8_t* AData, size_t ASize);
const char* RefuseWithoutIconSignature(const uint8_t* AData, size_t ASize);
const char* RefuseWithoutTiffSignature(const uint8_t* AData, size_t ASize);
const char* RefuseWithoutGifSignature(const uint8_t* AData, size_t ASize);
const char* RefuseWithoutWebpSignature(const uint8_t* AData, size_t ASize);
const char* RefuseWithoutPnmSignature(const uint8_t* AData, size_t ASize);
// The same for PNG, and the faults on which the reader's PNG library would print its own
// line and stop: a header that is not valid, a chunk of no valid type or size, a critical
// chunk whose CRC does not match, the file ending before its end chunk.
const char* RefuseDamagedPng(const uint8_t* APng, size_t ASize);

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
