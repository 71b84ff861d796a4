#pragma once
// A HEIF file whose picture is a grid of equal tiles, made from files that libheif wrote of
// one coded image each: the tiles become hidden image items of one file, the primary item a
// grid of them cropped to the picture's size, as cameras write large HEIC pictures. The
// first tile's file gives the file type, the handler and the Exif and XMP items (now
// describing the grid); each tile's file gives its coded data and properties, shared where
// equal. Throws EPlatformError when a tile file is not of that form. Kept free of Qt.
#include <cstdint>
#include <vector>

namespace lumaret {

// The most tiles a grid has across and down.
constexpr int HeifGridMaxTiles = 256;

// ATiles row by row, AColumns x ARows of them (each up to HeifGridMaxTiles), all of one size
// that covers AWidth x AHeight; each is released as soon as its data is copied.
std::vector<uint8_t> AssembleHeifGrid(std::vector<std::vector<uint8_t>>& ATiles, int AColumns, int ARows,
                                      uint32_t AWidth, uint32_t AHeight);

}  // namespace lumaret
