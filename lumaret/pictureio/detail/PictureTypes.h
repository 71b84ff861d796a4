#pragma once
// The picture types, one row each: what the dialogs call a type, and how it is read and
// written. A picture is read by its row's direct reader; what that leaves (or every file of a
// row without one) by Qt's reader for the row's format, with the row's quirk and
// completeness check around it, and its embedded profile converted when the row carries one.
// Private to pictureio.
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include <lumaret/pictureio/Metadata.h>
#include <lumaret/pictureio/SaveOptions.h>
#include <lumaret/pictureio/SizeCheck.h>
#include <lumaret/pictureio/detail/RawRows.h>
#include <lumaret/platform/Bitmap.h>

namespace lumaret::detail {

// Decoded pixels are counted at 4 bytes each, as Qt's readers hold them, against
// PictureMemoryLimit().
constexpr uint64_t DecodedPixelBytes = BytesPerPixel(pf32bit);

struct TPictureType;

// The picture, or nullopt to leave the file to Qt's reader. Calls ACheck with the size the
// file states before allocating; throws EPlatformError carrying only the reason.
using TDirectReader = std::optional<TBitmap> (*)(const uint8_t* AData, size_t ASize, const TSizeCheck& ACheck);
// What a save asks of a writer beyond its row.
struct TWriteRequest {
  int Quality = -1;                            // 1..100, or -1 for the lossless form
  const TPictureMetadata* Metadata = nullptr;  // for a writer that places it (TMetadataPlace::Writer)
  int PngCompression = DefaultPngCompression;  // MinPngCompression..MaxPngCompression
};
// Writes ABitmap (24 or 32 bits, not empty) to ADevice with the row's options; throws
// EPlatformError carrying only the reason.
using TPictureWriter = void (*)(const TBitmap& ABitmap, QIODevice& ADevice, const TPictureType& AType,
                                const TWriteRequest& ARequest);

// Where a type's metadata goes: nowhere (it holds none), placed by the writer, or written
// into the complete file by EmbedMetadata.
enum class TMetadataPlace : uint8_t { None, Writer, AfterWrite };

// What Qt's reader leaves undone for a type, each step optional.
struct TReaderQuirk {
  // Before reading: the reason to refuse the bytes, or nullptr.
  const char* (*Refuse)(const uint8_t* AData, size_t ASize) = nullptr;
  // Of a file holding several images: moves the reader to the one to read and returns its index.
  int (*Choose)(QImageReader& AReader) = nullptr;
  // After reading image AIndex.
  void (*Repair)(QImage& AImage, const uint8_t* AData, size_t ASize, int AIndex) = nullptr;
};

struct TPictureType {
  // The open dialog's entry; consecutive rows of one caption share it.
  const char* Caption;
  // Lower case, without the dot; the first is the one a new name gets.
  std::initializer_list<const char*> Extensions;
  const char* Mime;
  // Qt's reader and writer; nullptr when the row's own do everything.
  const char* QtFormat = nullptr;
  // Whether this machine decodes the type; nullptr: Qt's reader for QtFormat is installed
  // (always, without one).
  bool (*Decodes)() = nullptr;
  TDirectReader Read = nullptr;
  // For a type whose files may be plain rows: where they lie, so that a file is read a band
  // of rows at a time instead of whole (what this leaves goes to Read and Qt's reader).
  TRawRowsLayout Rows = nullptr;
  // After Qt's reader has read the header: false for bytes it would return as a partial
  // picture without an error.
  bool (*Complete)(const uint8_t* AData, size_t ASize) = nullptr;
  TReaderQuirk Quirk = {};
  // Whether the colour space Qt's reader found is the file's embedded profile (converted to
  // sRGB); nullptr for types that carry none.
  bool (*Profile)(const uint8_t* AData, size_t ASize) = nullptr;
  // nullptr: the program does not write the type.
  TPictureWriter Write = nullptr;
  // The writer's options. Quality: the default of a lossy type (-1: lossless unless a
  // quality is asked for); Lossy: whether it takes a quality; LosslessForm: whether it has a
  // lossless form beside the lossy one; Compression -1 for the writer's default.
  int Quality = -1;
  bool Lossy = false;
  bool LosslessForm = false;
  int Compression = -1;
  TMetadataPlace Metadata = TMetadataPlace::None;
  // What the writer's encoder takes beyond the picture, in bytes a pixel, for a writer that
  // cannot keep a save within its bound (SaveMemory.h): a save that would need more is
  // refused before anything is written. 0: the writer keeps within the bound. Of the lossy
  // form (or the only one) and of the lossless form.
  int EncoderBytesPerPixel = 0;
  int LosslessEncoderBytesPerPixel = 0;
  // Whether the writer's top quality is its lossless form (WebP at 100).
  bool LosslessAtTopQuality = false;
  // Whether this machine encodes the type, as Decodes.
  bool (*Encodes)() = nullptr;
};

std::span<const TPictureType> PictureTypeRows();
// The row of an extension (any case, without the dot); nullptr for none.
const TPictureType* FindPictureType(const QString& AExtension);
bool CanRead(const TPictureType& AType);
bool CanWrite(const TPictureType& AType);

}  // namespace lumaret::detail
