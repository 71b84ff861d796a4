// The table of picture types, and the adapters that give each row's codec the row's form.
#include <QColorSpace>
#include <QImageWriter>
#include <vector>

#include <lumaret/pictureio/BmpCodec.h>
#include <lumaret/pictureio/HeifCodec.h>
#include <lumaret/pictureio/JpegCodec.h>
#include <lumaret/pictureio/JxlCodec.h>
#include <lumaret/pictureio/Metafile.h>
#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/pictureio/PngCodec.h>
#include <lumaret/pictureio/PpmCodec.h>
#include <lumaret/pictureio/ReaderQuirks.h>
#include <lumaret/pictureio/WebpCodec.h>
#include <lumaret/pictureio/detail/DeviceWrite.h>
#include <lumaret/pictureio/detail/LibraryMessages.h>
#include <lumaret/pictureio/detail/PictureTypes.h>
#include <lumaret/platform/qt/BitmapQt.h>

namespace lumaret::detail {
namespace {

// 96 dpi whatever the screen of the process, which Qt would record otherwise: the program and
// lumaret-filter write the same bytes.
constexpr int DotsPerMeter96Dpi = 3780;

// ---- Readers ---------------------------------------------------------------------------

TBitmap FromRendered(const TRendered& ARendered) {
  // The rendered rows are packed without padding, so a row is exactly Width pixels of 32 bits: 100
  // pixels take 400 bytes. The cast comes first so that the product is computed as qsizetype, not
  // int.
  const auto stride = static_cast<qsizetype>(ARendered.Width) * BytesPerPixel(pf32bit);
  // The QImage borrows the pixels without copying them, so ARendered must stay alive until
  // FromQImage has returned. Format_RGB32 ignores the fourth byte of each pixel, so whatever the
  // renderer left there cannot act as transparency.
  return FromQImage(QImage(reinterpret_cast<const uchar*>(ARendered.Pixels.data()), ARendered.Width, ARendered.Height,
                           stride, QImage::Format_RGB32));
}

// Fits the renderer to the form of the table's Read. The optional is filled whenever this returns,
// never nullopt, so a failure can leave only as an exception.
std::optional<TBitmap> ReadWmfFile(const uint8_t* AData, size_t ASize, const TSizeCheck& ACheck) {
  return FromRendered(RenderWmf(AData, ASize, ACheck));
}

std::optional<TBitmap> ReadEmfFile(const uint8_t* AData, size_t ASize, const TSizeCheck& ACheck) {
  return FromRendered(RenderEmf(AData, ASize, ACheck));
}

// Serves both the HEIF and the AVIF row. What separates them for reading is Decodes, which asks
// for the codec that each needs.
std::optional<TBitmap> ReadHeifFile(const uint8_t* AData, size_t ASize, const TSizeCheck& ACheck) {
  // The byte limit becomes a count of pixels; the division rounds down, so the count never stands
  // for more bytes than the limit. It is worked out anew on each read, so a change by
  // SetPictureMemoryLimit holds from the next one.
  return ReadHeif(AData, ASize, ACheck, PictureMemoryLimit() / DecodedPixelBytes);
}

std::optional<TBitmap> ReadJxlFile(const uint8_t* AData, size_t ASize, const TSizeCheck& ACheck) {
  return ReadJxl(AData, ASize, ACheck);
}

// The rows are constexpr, so they hold a function to ask, not an answer: CanRead and CanWrite call
// these four each time they are asked about a row that names one.
bool DecodesHevc() { return HeifCanDecode(THeifCodec::Hevc); }
bool DecodesAv1() { return HeifCanDecode(THeifCodec::Av1); }
// Asked apart from decoding, since an installation may have a decoder without the encoder; the
// type can then be opened but not saved.
bool EncodesHevc() { return HeifCanEncode(THeifCodec::Hevc); }
bool EncodesAv1() { return HeifCanEncode(THeifCodec::Av1); }

// JPEG, TIFF and WebP: any colour space the reader finds is the file's embedded profile.
bool EmbedsProfile(const uint8_t*, size_t) { return true; }

// ---- Writers ---------------------------------------------------------------------------

void WriteWithQt(const TBitmap& ABitmap, QIODevice& ADevice, const TPictureType& AType, const TWriteRequest&) {
  // A 24-bit bitmap is written from its own rows (4-byte aligned, as QImage wants them);
  // a QImage over const data copies only if a writer needs another format.
  QImage image = ABitmap.PixelFormat() == pf24bit
                     ? QImage(ABitmap.ScanLine(0), ABitmap.Width(), ABitmap.Height(),
                              static_cast<qsizetype>(ABitmap.BytesPerRow()), QImage::Format_BGR888)
                     : ToQImage(ABitmap);
  // 96 dots per inch is 96 / 0.0254 = 3779.5 dots per metre, rounded to 3780.
  image.setDotsPerMeterX(DotsPerMeter96Dpi);
  image.setDotsPerMeterY(DotsPerMeter96Dpi);
  image.setColorSpace(QColorSpace::SRgb);  // pictures are sRGB once read; TIFF says so
  // Made before the writer and alive past the write, so that Reason can still be asked when the
  // write has failed.
  const TLibraryMessages messages;
  // The format is named outright, because a bare device has no file name whose extension could
  // tell the writer the type.
  QImageWriter writer(&ADevice, AType.QtFormat);
  // A negative value leaves the writer's own default. The TIFF row, the one row written here, sets
  // 1, which Qt's TIFF writer takes as LZW.
  if (AType.Compression >= 0) writer.setCompression(AType.Compression);
  if (!writer.write(image)) throw EPlatformError(messages.Reason(writer.errorString()).toStdString());
}

// The metadata goes to the encoder itself, because WritePng puts it in chunks ahead of the pixel
// data; a null pointer writes none. The compression level needs no check here, as WritePng clamps
// it.
void WritePngFile(const TBitmap& ABitmap, QIODevice& ADevice, const TPictureType&, const TWriteRequest& ARequest) {
  WritePng(ABitmap, ADevice, DotsPerMeter96Dpi, DotsPerMeter96Dpi, ARequest.Metadata, ARequest.PngCompression);
}

// ARequest.Metadata is not used here: the row says AfterWrite, so the metadata is no part of what
// this encoder writes. The same holds for WriteWebpFile.
void WriteJpegFile(const TBitmap& ABitmap, QIODevice& ADevice, const TPictureType&, const TWriteRequest& ARequest) {
  WriteJpeg(ABitmap, ADevice, ARequest.Quality, DotsPerMeter96Dpi, DotsPerMeter96Dpi);
}

void WriteBmpFile(const TBitmap& ABitmap, QIODevice& ADevice, const TPictureType&, const TWriteRequest&) {
  WriteBmp(ABitmap, ADevice, DotsPerMeter96Dpi, DotsPerMeter96Dpi);
}

// The PPM format has no field for a density, so none is passed, unlike for BMP.
void WritePpmFile(const TBitmap& ABitmap, QIODevice& ADevice, const TPictureType&, const TWriteRequest&) {
  WritePpm(ABitmap, ADevice);
}

// For encoders that return the whole file as one vector. Encoding is finished before the first
// byte goes out, so an encoder that throws leaves the device untouched, at the price of holding
// the encoded file in memory.
void WriteBytes(QIODevice& ADevice, const std::vector<uint8_t>& ABytes) {
  WriteAllToDevice(ADevice, ABytes.data(), ABytes.size());
}

void WriteHevcFile(const TBitmap& ABitmap, QIODevice& ADevice, const TPictureType&, const TWriteRequest& ARequest) {
  WriteBytes(ADevice, WriteHeif(ABitmap, THeifCodec::Hevc, ARequest.Quality, ARequest.Metadata));
}

void WriteAv1File(const TBitmap& ABitmap, QIODevice& ADevice, const TPictureType&, const TWriteRequest& ARequest) {
  WriteBytes(ADevice, WriteHeif(ABitmap, THeifCodec::Av1, ARequest.Quality, ARequest.Metadata));
}

void WriteWebpFile(const TBitmap& ABitmap, QIODevice& ADevice, const TPictureType&, const TWriteRequest& ARequest) {
  // Pictures are sRGB once read; the file says so by Qt's sRGB profile.
  const QByteArray icc = QColorSpace(QColorSpace::SRgb).iccProfile();
  // The encoder gets a pointer into icc's bytes, which is why icc is a named local that lives
  // through the call. The output goes through the callback straight to the device, in the order it
  // is delivered, without the vector that WriteBytes needs.
  WriteWebp(ABitmap, ARequest.Quality,
            {reinterpret_cast<const uint8_t*>(icc.constData()), static_cast<size_t>(icc.size())},
            [&](const uint8_t* AData, size_t ASize) { WriteAllToDevice(ADevice, AData, ASize); });
}

void WriteJxlFile(const TBitmap& ABitmap, QIODevice& ADevice, const TPictureType&, const TWriteRequest& ARequest) {
  WriteBytes(ADevice, WriteJxl(ABitmap, ARequest.Quality, ARequest.Metadata));
}

// ---- The table -------------------------------------------------------------------------

// In the open dialog's order. Writers without a quality asked for: JPEG at 95; HEIC and AVIF
// lossy at a quality that keeps a photo visually lossless (measured on the photo-like
// picture: both about 40 dB PSNR, luma SSIM at least 0.994); the others lossless, TIFF with
// LZW compression.
constexpr TPictureType TypeRows[] = {
    {.Caption = "Bitmaps",
     .Extensions = {"bmp"},
     .Mime = "image/bmp",
     .QtFormat = "bmp",
     .Read = ReadBmpDirect,
     .Rows = BmpRows,
     .Complete = BmpComplete,
     .Quirk = {.Refuse = RefuseWithoutBmpSignature},
     .Write = WriteBmpFile},
    {.Caption = "JPEG images",
     .Extensions = {"jpeg", "jpg"},
     .Mime = "image/jpeg",
     .QtFormat = "jpeg",
     .Read = ReadJpegDirect,
     .Complete = JpegComplete,
     .Quirk = {.Refuse = RefuseWithoutJpegSignature},
     .Profile = EmbedsProfile,
     .Write = WriteJpegFile,
     .Quality = 95,
     .Lossy = true,
     .Metadata = TMetadataPlace::AfterWrite},
    {.Caption = "Icons",
     .Extensions = {"ico"},
     .Mime = "image/vnd.microsoft.icon",
     .QtFormat = "ico",
     .Quirk = {.Refuse = RefuseWithoutIconSignature, .Choose = ChooseLargestIcon, .Repair = ApplyIconMask}},
    {.Caption = "Metafiles", .Extensions = {"wmf"}, .Mime = "image/wmf", .Read = ReadWmfFile},
    {.Caption = "Enhanced metafiles", .Extensions = {"emf"}, .Mime = "image/emf", .Read = ReadEmfFile},
    {.Caption = "TIFF images",
     .Extensions = {"tif", "tiff"},
     .Mime = "image/tiff",
     .QtFormat = "tiff",
     .Quirk = {.Refuse = RefuseWithoutTiffSignature},
     .Profile = EmbedsProfile,
     .Write = WriteWithQt,
     .Compression = 1,
     .Metadata = TMetadataPlace::AfterWrite},
    {.Caption = "PNG images",
     .Extensions = {"png"},
     .Mime = "image/png",
     .QtFormat = "png",
     .Read = ReadPngDirect,
     .Quirk = {.Refuse = RefuseDamagedPng},
     .Profile = PngHasIccProfile,
     .Write = WritePngFile,
     .Metadata = TMetadataPlace::Writer},
    {.Caption = "GIF images",
     .Extensions = {"gif"},
     .Mime = "image/gif",
     .QtFormat = "gif",
     .Quirk = {.Refuse = RefuseWithoutGifSignature}},
    {.Caption = "WebP images",
     .Extensions = {"webp"},
     .Mime = "image/webp",
     .QtFormat = "webp",
     .Quirk = {.Refuse = RefuseWithoutWebpSignature},
     .Profile = EmbedsProfile,
     .Write = WriteWebpFile,
     .Lossy = true,
     .LosslessForm = true,
     .Metadata = TMetadataPlace::AfterWrite,
     // libwebp, measured at 24 and 100 megapixels (lossy 5.5 and 6.2, lossless 34.0 and 34.0),
     // rounded up: the lossy form keeps within the bound, the lossless one not beyond 10 MP.
     .EncoderBytesPerPixel = 7,
     .LosslessEncoderBytesPerPixel = 35,
     .LosslessAtTopQuality = true},
    {.Caption = "Portable pixmaps",
     .Extensions = {"ppm"},
     .Mime = "image/x-portable-pixmap",
     .QtFormat = "ppm",
     .Read = ReadPpmDirect,
     .Rows = PpmRows,
     .Quirk = {.Refuse = RefuseWithoutPnmSignature},
     .Write = WritePpmFile},
    {.Caption = "Portable pixmaps",
     .Extensions = {"pgm"},
     .Mime = "image/x-portable-graymap",
     .QtFormat = "pgm",
     .Quirk = {.Refuse = RefuseWithoutPnmSignature}},
    {.Caption = "Portable pixmaps",
     .Extensions = {"pbm"},
     .Mime = "image/x-portable-bitmap",
     .QtFormat = "pbm",
     .Quirk = {.Refuse = RefuseWithoutPnmSignature}},
    {.Caption = "HEIF images",
     .Extensions = {"heic", "heif"},
     .Mime = "image/heif",
     .Decodes = DecodesHevc,
     .Read = ReadHeifFile,
     .Write = WriteHevcFile,
     .Quality = 80,
     .Lossy = true,
     .LosslessForm = true,
     .Metadata = TMetadataPlace::Writer,
     .Encodes = EncodesHevc},
    {.Caption = "AVIF images",
     .Extensions = {"avif"},
     .Mime = "image/avif",
     .Decodes = DecodesAv1,
     .Read = ReadHeifFile,
     .Write = WriteAv1File,
     .Quality = 95,
     .Lossy = true,
     .LosslessForm = true,
     .Metadata = TMetadataPlace::Writer,
     .Encodes = EncodesAv1},
    {.Caption = "JPEG XL images",
     .Extensions = {"jxl"},
     .Mime = "image/jxl",
     .Read = ReadJxlFile,
     .Write = WriteJxlFile,
     .Lossy = true,
     .LosslessForm = true,
     .Metadata = TMetadataPlace::Writer},
};

}  // namespace

// The span views an array of static storage, so it and pointers to its rows stay valid for the
// whole run.
std::span<const TPictureType> PictureTypeRows() { return TypeRows; }

// Expects the extension without its dot: "JPG" finds the JPEG row, ".jpg" finds nothing. An
// unknown one such as "xyz" gives nullptr, which the caller must check for.
const TPictureType* FindPictureType(const QString& AExtension) {
  // QString::toLower does not follow the system's locale, so "TIF" becomes "tif" under a Turkish
  // one too.
  const QString ext = AExtension.toLower();
  // The loop variable has to be a reference: its address is returned, and that of a copy would
  // dangle.
  for (const TPictureType& type : TypeRows)
    for (const char* e : type.Extensions)
      if (ext == QLatin1String(e)) return &type;
  return nullptr;
}

// Decodes, where a row has it, settles the matter: "heic" depends on the HEVC decoder alone.
bool CanRead(const TPictureType& AType) {
  if (AType.Decodes) return AType.Decodes();
  // A row without a Qt format, such as "wmf" or "jxl", relies on its own reader and is always
  // readable. A row with one needs Qt's plugin even when it has a direct reader, since that may
  // decline a file: ReadPngDirect returns nullopt for an interlaced PNG.
  return !AType.QtFormat || QImageReader::supportedImageFormats().contains(AType.QtFormat);
}

bool CanWrite(const TPictureType& AType) {
  // Icons, GIF, PGM, PBM and the metafiles have no writer and stop here.
  if (!AType.Write) return false;
  // Checked ahead of the Qt test, so HEIC and AVIF depend on their encoder alone. Of the rest,
  // "tiff" needs Qt's plugin, while "jpeg" is writable without it through WriteJpegFile.
  if (AType.Encodes) return AType.Encodes();
  // Qt's plugins matter only to the types that Qt writes.
  return AType.Write != WriteWithQt || QImageWriter::supportedImageFormats().contains(AType.QtFormat);
}

}  // namespace lumaret::detail
