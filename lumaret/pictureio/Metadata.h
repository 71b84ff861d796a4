#pragma once
// Picture metadata carried from a read file into a written one: Exif, XMP, IPTC and the
// comment, parsed and rewritten by exiv2 (no hand-written Exif parsing). A damaged block
// never fails a read or a save: it is left out and a warning says so.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <lumaret/pictureio/SaveOptions.h>

namespace lumaret {

struct TPictureMetadata {
  std::vector<uint8_t> Exif;  // the TIFF structure: "II*\0" or "MM\0*", then the IFDs
  std::string Xmp;            // the XMP packet
  std::vector<uint8_t> Iptc;  // IPTC IIM datasets
  std::string Comment;        // a JPEG COM segment, a PNG comment
  bool Empty() const { return Exif.empty() && Xmp.empty() && Iptc.empty() && Comment.empty(); }
  bool operator==(const TPictureMetadata&) const = default;
};

// The metadata of a picture file in memory, of the type named by AExtension (lower case,
// no dot). Types without metadata give none; a block that cannot be parsed is left out
// with a line in AWarnings.
TPictureMetadata ReadMetadata(const uint8_t* AData, size_t ASize, std::string_view AExtension,
                              std::vector<std::string>& AWarnings);

// The metadata as read from raw blocks (a container's Exif item or box, an XMP packet),
// each checked by parsing it; a block that does not parse is left out with a warning.
// AExif may start with "Exif\0\0" or a 4-byte big-endian offset to the TIFF header.
TPictureMetadata MetadataFromBlocks(const std::vector<uint8_t>& AExif, const std::string& AXmp,
                                    std::vector<std::string>& AWarnings);

// What a file of AWidth x AHeight upright sRGB pixels should carry of ASource under
// APolicy: Orientation 1, the new pixel dimensions, no embedded thumbnail (it would show
// the old picture), the colour space sRGB; GPS and location fields gone under NoLocation;
// nothing under Strip.
TPictureMetadata MetadataForSave(const TPictureMetadata& ASource, int32_t AWidth, int32_t AHeight,
                                 TMetadataPolicy APolicy, std::vector<std::string>& AWarnings);

// Writes AMetadata into AFile, the bytes of a complete picture file of one of
// the types whose metadata goes in after the pixels (JPEG, TIFF, WebP), keeping what the writer put there (the profile,
// the pixels). A block exiv2 refuses is left out with a warning; AFile is unchanged when none can be written.
void EmbedMetadata(std::vector<uint8_t>& AFile, const TPictureMetadata& AMetadata, std::vector<std::string>& AWarnings);

}  // namespace lumaret
