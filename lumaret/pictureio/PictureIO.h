#pragma once
// Picture files: reading by extension into a 24-bit bitmap, and writing by extension.
// Errors are EPlatformError with the reader's or writer's own clear message; a file that
// cannot be opened (or made) raises EFileError, which also names the system's reason. The
// lines that the libraries under Qt's readers and writers print are folded into it or dropped.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <lumaret/pictureio/Metadata.h>
#include <lumaret/pictureio/SaveOptions.h>
#include <lumaret/platform/Bitmap.h>

namespace lumaret {

// A picture type as the dialogs and the desktop entry name it, and what a save of it may ask.
struct TPictureFileType {
  std::string Caption;                  // the open dialog's entry ("JPEG images"), shared by some types
  std::vector<std::string> Extensions;  // lower case, without the dot; the first for new names
  std::string Mime;
  bool Readable = false;      // its reader is installed
  bool Writable = false;      // the program writes it and its writer is installed
  bool TakesQuality = false;  // a save may ask for a quality (TSaveOptions::Quality)
  bool LosslessForm = false;  // it has a lossless form beside the lossy one (TSaveOptions::Lossless)
  // The quality of a save that asks for none; nullopt: such a save is lossless.
  std::optional<int32_t> DefaultQuality;
};
// Every type the program knows, in the open dialog's order.
std::vector<TPictureFileType> PictureFileTypes();

// Extensions the reader knows, lower case without the dot.
std::vector<std::string> ReadablePictureExtensions();
// Extensions the writer knows and whose writer is installed, lower case without the dot.
std::vector<std::string> WritablePictureExtensions();
// The open-picture dialog's filter listing every readable type.
QString OpenPictureDialogFilter();

// Pictures whose decoded pixels would need more bytes than this are refused before
// decoding. The default comes from the environment (LUMARET_PICTURE_LIMIT_MB) or a
// built-in default; tests may change it.
uint64_t PictureMemoryLimit();
void SetPictureMemoryLimit(uint64_t ABytes);

// Reads a picture file, choosing the reader by its extension. An unknown extension
// raises "Unknown picture file extension (.ext)".
// With AMetadata, the file's metadata too (a damaged block is left out, with a line in
// AWarnings when given).
TBitmap LoadPicture(const QString& AFileName, TPictureMetadata* AMetadata = nullptr,
                    std::vector<std::string>* AWarnings = nullptr);
// The metadata of a picture file alone, its pixels not decoded: EPlatformError when the
// file cannot be read; a damaged block is left out with a line in AWarnings.
TPictureMetadata ReadPictureMetadata(const QString& AFileName, std::vector<std::string>& AWarnings);
// The same from bytes already in memory, the type given by an extension.
TBitmap LoadPictureFromBytes(const QByteArray& ABytes, const QString& AExtension);
// The bytes of a picture file named AFileName, read as LoadPicture reads that file: the type
// by its extension, the messages naming it. Nothing is read from disk.
TBitmap LoadPictureData(const QByteArray& ABytes, const QString& AFileName, TPictureMetadata* AMetadata = nullptr,
                        std::vector<std::string>* AWarnings = nullptr);

// A picture already decoded elsewhere (the clipboard's), refused beyond PictureMemoryLimit()
// as a file of its size would be, and made a 24-bit bitmap as read pictures are. A null
// image raises an error.
TBitmap PictureFromImage(const QImage& AImage);

// Writes a bitmap by extension (one of WritablePictureExtensions()), through a temporary
// file in the target's folder that replaces it only when complete (TSaveFile); a failure says
// why in the system's words (the disk is full, the file size limit is reached, the folder is
// not writable) and leaves the target as it was. Watched work (Parallel.h) may stop with
// ECancelled up to the replacement, the old file and no temporary left. Without a quality:
// JPEG at 95, HEIC and AVIF lossy at a quality that keeps a photo visually lossless (80 and
// 95 on their scales), the others lossless.
// AOptions: the quality of the lossy types and their lossless form (a type without one is
// refused). With ASource, the metadata that AOptions keep of it goes into every type that
// holds metadata, brought up to date for the written pixels (MetadataForSave); a block that
// cannot be written is left out with a line in AWarnings. A save takes at most the memory
// bound of SaveMemory.h beyond the picture; one whose encoder would need more (large
// lossless WebP pictures) is refused before the file is touched.
void SavePicture(const TBitmap& ABitmap, const QString& AFileName, const TSaveOptions& AOptions = {},
                 const TPictureMetadata* ASource = nullptr, std::vector<std::string>* AWarnings = nullptr);
// The bytes that SavePicture would write to AFileName (the type by its extension, the
// messages naming it), kept in memory: nothing is written to disk.
QByteArray SavePictureData(const TBitmap& ABitmap, const QString& AFileName, const TSaveOptions& AOptions = {},
                           const TPictureMetadata* ASource = nullptr, std::vector<std::string>* AWarnings = nullptr);

}  // namespace lumaret
