#include <webp/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <lumaret/pictureio/SaveOptions.h>
#include <lumaret/pictureio/WebpCodec.h>
#include <lumaret/pictureio/detail/FileFields.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/Parallel.h>

namespace lumaret {
namespace {

// The RIFF header: "RIFF", the size of what follows, "WEBP".
constexpr size_t RiffHeaderBytes = 12;
constexpr size_t ChunkHeaderBytes = 8;
constexpr size_t Vp8xPayloadBytes = 10;
constexpr uint8_t Vp8xIccFlag = 0x20;
// The effort of libwebp's lossless encoder (of its 0..100 scale) that the lossless form uses.
constexpr float LosslessEffort = 70;

void PutLe(std::vector<uint8_t>& AOut, uint64_t AValue, int ABytes) {
  for (int i = 0; i < ABytes; ++i) AOut.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
}

void PutChunkHeader(std::vector<uint8_t>& AOut, const char* AFourCc, uint64_t ASize) {
  AOut.insert(AOut.end(), AFourCc, AFourCc + 4);
  PutLe(AOut, ASize, 4);
}

// The encoder's file as it comes, with its RIFF header replaced by one that holds the VP8X
// and ICCP chunks before the picture's chunk (the encoder states its size before the chunk).
struct TSink {
  const TWebpOutput* Output;
  std::span<const uint8_t> Icc;
  int Width, Height;
  uint8_t Riff[RiffHeaderBytes] = {};
  size_t RiffBytes = 0;
  std::exception_ptr Error;
};

void PutHeaders(TSink& ASink) {
  if (std::memcmp(ASink.Riff, "RIFF", 4) != 0 || std::memcmp(ASink.Riff + 8, "WEBP", 4) != 0)
    throw EPlatformError("the WebP encoder wrote no WebP file");
  if (ASink.Icc.empty()) return (*ASink.Output)(ASink.Riff, RiffHeaderBytes);
  const size_t icc = ASink.Icc.size() + ASink.Icc.size() % 2;
  const uint64_t riffSize = detail::LoadLe32(ASink.Riff + 4) + 2 * ChunkHeaderBytes + Vp8xPayloadBytes + icc;
  if (riffSize > UINT32_MAX) throw EPlatformError("the picture is too large for a WebP file");
  std::vector<uint8_t> headers;
  PutChunkHeader(headers, "RIFF", riffSize);
  headers.insert(headers.end(), {'W', 'E', 'B', 'P'});
  PutChunkHeader(headers, "VP8X", Vp8xPayloadBytes);
  PutLe(headers, Vp8xIccFlag, 4);
  PutLe(headers, static_cast<uint64_t>(ASink.Width - 1), 3);
  PutLe(headers, static_cast<uint64_t>(ASink.Height - 1), 3);
  PutChunkHeader(headers, "ICCP", ASink.Icc.size());
  headers.insert(headers.end(), ASink.Icc.begin(), ASink.Icc.end());
  headers.resize(headers.size() + icc - ASink.Icc.size());
  (*ASink.Output)(headers.data(), headers.size());
}

// AStep inside one of libwebp's callbacks (1: go on): no exception may pass through the
// encoder, so one stops it (0) and is kept in APicture's sink, thrown once it has returned.
template <class Step>
int Guarded(const WebPPicture* APicture, Step&& AStep) {
  auto& sink = *static_cast<TSink*>(APicture->custom_ptr);
  try {
    AStep(sink);
    return 1;
  } catch (...) {
    sink.Error = std::current_exception();
    return 0;
  }
}

// libwebp's writer: a failed write stops the encoder.
int Put(const uint8_t* AData, size_t ASize, const WebPPicture* APicture) {
  return Guarded(APicture, [&](TSink& ASink) {
    const size_t header = std::min(ASize, RiffHeaderBytes - ASink.RiffBytes);
    std::memcpy(ASink.Riff + ASink.RiffBytes, AData, header);
    ASink.RiffBytes += header;
    if (header > 0 && ASink.RiffBytes == RiffHeaderBytes) PutHeaders(ASink);
    if (ASize > header) (*ASink.Output)(AData + header, ASize - header);
  });
}

// libwebp's progress: the watched work hears it (ReportProgress), and a stop it asks for
// stops the encoder.
int Progress(int APercent, const WebPPicture* APicture) {
  return Guarded(APicture, [&](TSink&) { ReportProgress(APercent / 100.0); });
}

std::string EncodeError(const WebPPicture& APicture) {
  switch (APicture.error_code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "out of memory";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "the picture is too large for a WebP file at this quality";
    default: return "the WebP encoder failed (libwebp error " + std::to_string(APicture.error_code) + ")";
  }
}

struct TPictureFree {
  WebPPicture* Picture;
  ~TPictureFree() { WebPPictureFree(Picture); }
};

}  // namespace

void WriteWebp(const TBitmap& ABitmap, int AQuality, std::span<const uint8_t> AIccProfile, const TWebpOutput& AOutput) {
  const int width = ABitmap.Width(), height = ABitmap.Height();
  if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
    throw EPlatformError("the picture is too large for WebP: " + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels, at most " + std::to_string(WEBP_MAX_DIMENSION) +
                         " each way");
  const bool lossless = AQuality < 0;
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) throw EPlatformError("the WebP encoder failed");
  config.lossless = lossless ? 1 : 0;
  config.quality = lossless ? LosslessEffort : static_cast<float>(AQuality);
  picture.width = width;
  picture.height = height;
  // The lossy encoder takes YUV, which the import makes straight from the rows; the lossless
  // one ARGB.
  picture.use_argb = lossless ? 1 : 0;
  const TPictureFree freePicture{&picture};
  const int stride = static_cast<int>(ABitmap.BytesPerRow());
  const int imported = ABitmap.PixelFormat() == pf24bit ? WebPPictureImportBGR(&picture, ABitmap.ScanLine(0), stride)
                                                        : WebPPictureImportBGRX(&picture, ABitmap.ScanLine(0), stride);
  if (!imported) throw EPlatformError("out of memory");
  TSink sink{.Output = &AOutput,
             .Icc = AIccProfile,
             .Width = width,
             .Height = height,
             .Riff = {},
             .RiffBytes = 0,
             .Error = nullptr};
  picture.writer = Put;
  picture.progress_hook = Progress;
  picture.custom_ptr = &sink;
  const bool encoded = WebPEncode(&config, &picture) != 0;
  if (sink.Error) std::rethrow_exception(sink.Error);
  if (!encoded) throw EPlatformError(EncodeError(picture));
  if (sink.RiffBytes != RiffHeaderBytes) throw EPlatformError("the WebP encoder wrote no WebP file");
}

}  // namespace lumaret
