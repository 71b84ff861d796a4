#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/resizable_parallel_runner.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include <lumaret/pictureio/ColorProfile.h>
#include <lumaret/pictureio/JxlCodec.h>
#include <lumaret/pictureio/SaveMemory.h>
#include <lumaret/platform/ChannelOrder.h>
#include <lumaret/platform/Errors.h>

namespace lumaret {
namespace {

struct TFree {
  void operator()(JxlDecoder* A) const { JxlDecoderDestroy(A); }
  void operator()(JxlEncoder* A) const { JxlEncoderDestroy(A); }
};
struct TResizableRunnerFree {
  void operator()(void* A) const { JxlResizableParallelRunnerDestroy(A); }
};
struct TThreadRunnerFree {
  void operator()(void* A) const { JxlThreadParallelRunnerDestroy(A); }
};

bool IsSRgb(const JxlColorEncoding& AEncoding) {
  return AEncoding.color_space != JXL_COLOR_SPACE_XYB && AEncoding.color_space != JXL_COLOR_SPACE_UNKNOWN &&
         AEncoding.white_point == JXL_WHITE_POINT_D65 &&
         (AEncoding.color_space == JXL_COLOR_SPACE_GRAY || AEncoding.primaries == JXL_PRIMARIES_SRGB) &&
         AEncoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

[[noreturn]] void Damaged() {
  // The decoder says no more than that it failed.
  throw EPlatformError("the JPEG XL decoder cannot decode it: the file is damaged or not a JPEG XL picture");
}

}  // namespace

TBitmap ReadJxl(const uint8_t* AData, size_t ASize, const TSizeCheck& ACheck) {
  const JxlSignature signature = JxlSignatureCheck(AData, ASize);
  if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER)
    throw EPlatformError("not a JPEG XL file (no JPEG XL signature)");
  const std::unique_ptr<JxlDecoder, TFree> decoder(JxlDecoderCreate(nullptr));
  const std::unique_ptr<void, TResizableRunnerFree> runner(JxlResizableParallelRunnerCreate(nullptr));
  if (!decoder || !runner) throw EPlatformError("out of memory");
  JxlDecoder* dec = decoder.get();
  // The input is not closed: the decoder then asks for more of a cut file, which is reported as
  // such, instead of printing a line of its own to standard error.
  if (JxlDecoderSetParallelRunner(dec, JxlResizableParallelRunner, runner.get()) != JXL_DEC_SUCCESS ||
      JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE) !=
          JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec, AData, ASize) != JXL_DEC_SUCCESS)
    Damaged();

  JxlBasicInfo info{};
  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> icc;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
    if (status == JXL_DEC_ERROR) Damaged();
    if (status == JXL_DEC_NEED_MORE_INPUT) throw EPlatformError("the JPEG XL file is truncated");
    if (status == JXL_DEC_SUCCESS) Damaged();  // ended without a picture
    if (status == JXL_DEC_BASIC_INFO) {
      if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) Damaged();
      // The size as shown: the decoder applies the orientation and reports the turned size.
      ACheck(info.xsize, info.ysize);
      const bool alpha = info.alpha_bits > 0;
      const bool grey = info.num_color_channels == 1;
      format.num_channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
      format.data_type = info.bits_per_sample > 8 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
      JxlResizableParallelRunnerSetThreads(runner.get(),
                                           JxlResizableParallelRunnerSuggestThreads(info.xsize, info.ysize));
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      // Lossy pictures are coded in an absolute space the decoder turns into any space
      // asked for: sRGB itself, so that no conversion is left to do.
      if (!info.uses_original_profile) {
        JxlColorEncoding srgb;
        JxlColorEncodingSetToSRGB(&srgb, info.num_color_channels == 1);
        JxlDecoderSetPreferredColorProfile(dec, &srgb);
      }
      JxlColorEncoding encoding;
      const bool named =
          JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) == JXL_DEC_SUCCESS;
      size_t size = 0;
      if (!(named && IsSRgb(encoding)) &&
          JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) == JXL_DEC_SUCCESS &&
          size > 0) {
        icc.resize(size);
        if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(), size) !=
            JXL_DEC_SUCCESS)
          icc.clear();
      }
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      size_t size = 0;
      if (JxlDecoderImageOutBufferSize(dec, &format, &size) != JXL_DEC_SUCCESS) Damaged();
      pixels.resize(size);
      if (JxlDecoderSetImageOutBuffer(dec, &format, pixels.data(), size) != JXL_DEC_SUCCESS) Damaged();
    } else if (status == JXL_DEC_FULL_IMAGE) {
      break;  // the first frame (an animation's first, composited)
    }
  }

  TDecodedPixels decoded;
  decoded.Width = static_cast<int>(info.xsize);
  decoded.Height = static_cast<int>(info.ysize);
  decoded.Channels = static_cast<int>(format.num_channels);
  decoded.Bits = format.data_type == JXL_TYPE_UINT16 ? 16 : 8;
  decoded.PremultipliedAlpha = info.alpha_premultiplied != 0;
  decoded.Data = pixels.data();
  decoded.Stride = static_cast<size_t>(info.xsize) * format.num_channels * (decoded.Bits / 8);
  if (pixels.size() < decoded.Stride * info.ysize) Damaged();
  return DecodedToBitmap(decoded, icc);
}

std::vector<uint8_t> WriteJxl(const TBitmap& ABitmap, int AQuality, const TPictureMetadata* AMetadata) {
  const bool lossless = AQuality < 0;
  const auto w = static_cast<uint32_t>(ABitmap.Width()), h = static_cast<uint32_t>(ABitmap.Height());
  const std::unique_ptr<JxlEncoder, TFree> encoder(JxlEncoderCreate(nullptr));
  const size_t threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
  const std::unique_ptr<void, TThreadRunnerFree> runner(JxlThreadParallelRunnerCreate(nullptr, threads));
  if (!encoder || !runner) throw EPlatformError("out of memory");
  JxlEncoder* enc = encoder.get();
  const auto fail = [enc](const char* AWhat) {
    throw EPlatformError(std::string("the JPEG XL encoder cannot ") + AWhat + " (error " +
                         std::to_string(static_cast<int>(JxlEncoderGetError(enc))) + ")");
  };
  if (JxlEncoderSetParallelRunner(enc, JxlThreadParallelRunner, runner.get()) != JXL_ENC_SUCCESS)
    fail("start its threads");

  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = w, info.ysize = h;
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;  // required for lossless
  if (JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS) fail("take the picture's size");
  JxlColorEncoding srgb;
  JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
  if (JxlEncoderSetColorEncoding(enc, &srgb) != JXL_ENC_SUCCESS) fail("state sRGB");
  // The metadata boxes first, in a container: Exif after the 4-byte offset of its TIFF header.
  const bool exif = AMetadata && !AMetadata->Exif.empty(), xmp = AMetadata && !AMetadata->Xmp.empty();
  if (exif || xmp) {
    if (JxlEncoderUseContainer(enc, JXL_TRUE) != JXL_ENC_SUCCESS || JxlEncoderUseBoxes(enc) != JXL_ENC_SUCCESS)
      fail("hold metadata");
    if (exif) {
      std::vector<uint8_t> box(4, 0);
      box.insert(box.end(), AMetadata->Exif.begin(), AMetadata->Exif.end());
      if (JxlEncoderAddBox(enc, "Exif", box.data(), box.size(), JXL_FALSE) != JXL_ENC_SUCCESS) fail("take the Exif");
    }
    if (xmp && JxlEncoderAddBox(enc, "xml ", reinterpret_cast<const uint8_t*>(AMetadata->Xmp.data()),
                                AMetadata->Xmp.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
      fail("take the XMP");
    JxlEncoderCloseBoxes(enc);
  }
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  if (!settings) fail("encode");
  if (lossless) {
    if (JxlEncoderSetFrameLossless(settings, JXL_TRUE) != JXL_ENC_SUCCESS) fail("encode losslessly");
  } else {
    // The distance of a quality, as the format's reference encoder maps it: 90 is 1.0
    // (visually lossless), 100 is 0.1.
    const double q = AQuality;
    const double distance = q >= 30 ? 0.1 + (100 - q) * 0.09 : 6.4 + std::pow(2.5, (30 - q) / 5.0) / 6.25;
    if (JxlEncoderSetFrameDistance(settings, static_cast<float>(distance)) != JXL_ENC_SUCCESS) fail("take the quality");
  }
  // Effort 3 of 9: a lossless 24-megapixel photo in seconds, a few percent larger than at 7.
  JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 3);

  // A picture whose encoding in one frame would take more than the bound of a save allows
  // is made of frames of square tiles (a multiple of the format's 256-pixel groups) placed
  // on it, each encoded and written out before the next is read. Encoding a frame takes
  // about 66 bytes a pixel lossless and 45 lossy (measured, rounded up below), its pixels 3
  // more; the coded file is counted twice (its chunks, then the file), lossless at most as
  // large as the picture, lossy half of that.
  const uint64_t perPixel = (lossless ? 68 : 46) + 3;
  const auto pictureBytes = static_cast<uint64_t>(ABitmap.BytesPerRow()) * h;
  const uint64_t coded = lossless ? 2 * pictureBytes : pictureBytes, bound = SaveMemoryBound(ABitmap);
  const uint64_t framePixels = (bound > coded ? bound - coded : 0) / perPixel;
  constexpr uint32_t Group = 256;
  const bool tiled = static_cast<uint64_t>(w) * h > framePixels;
  const uint32_t side =
      tiled ? std::max<uint32_t>(Group,
                                 static_cast<uint32_t>(std::sqrt(static_cast<double>(framePixels))) / Group * Group)
            : std::max(w, h);
  const uint32_t columns = (w + side - 1) / side, rows = (h + side - 1) / side;

  const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  const int bpp = BytesPerPixel(ABitmap.PixelFormat());
  std::vector<uint8_t> rgb;
  // The coded bytes in chunks, so that none is copied while more come.
  constexpr size_t Chunk = size_t{1} << 20;
  std::vector<std::vector<uint8_t>> chunks;
  size_t used = 0, total = 0;  // of the last chunk, of all
  for (uint32_t tile = 0; tile < columns * rows; ++tile) {
    const uint32_t x0 = tile % columns * side, y0 = tile / columns * side;
    const uint32_t fw = std::min(side, w - x0), fh = std::min(side, h - y0);
    if (tiled) {
      JxlFrameHeader header;
      JxlEncoderInitFrameHeader(&header);
      header.layer_info.have_crop = JXL_TRUE;
      header.layer_info.crop_x0 = static_cast<int32_t>(x0), header.layer_info.crop_y0 = static_cast<int32_t>(y0);
      header.layer_info.xsize = fw, header.layer_info.ysize = fh;
      header.layer_info.blend_info.blendmode = JXL_BLEND_REPLACE;
      if (JxlEncoderSetFrameHeader(settings, &header) != JXL_ENC_SUCCESS) fail("place a frame");
    }
    rgb.resize(static_cast<size_t>(fw) * fh * 3);
    for (uint32_t y = 0; y < fh; ++y)
      CopySwappingRedBlue(ABitmap.ScanLine(static_cast<int>(y0 + y)) + static_cast<size_t>(x0) * bpp, bpp,
                          rgb.data() + static_cast<size_t>(y) * fw * 3, fw);
    if (JxlEncoderAddImageFrame(settings, &format, rgb.data(), rgb.size()) != JXL_ENC_SUCCESS) fail("take the pixels");
    if (tile + 1 == columns * rows) JxlEncoderCloseInput(enc);
    for (;;) {
      if (chunks.empty() || used == Chunk) chunks.emplace_back(Chunk), used = 0;
      uint8_t* next = chunks.back().data() + used;
      size_t avail = Chunk - used;
      const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &avail);
      total += static_cast<size_t>(next - chunks.back().data()) - used;
      used = static_cast<size_t>(next - chunks.back().data());
      if (status == JXL_ENC_SUCCESS) break;
      if (status != JXL_ENC_NEED_MORE_OUTPUT) fail("encode the picture");
    }
  }
  std::vector<uint8_t> out;
  out.reserve(total);
  for (std::vector<uint8_t>& chunk : chunks) {
    out.insert(out.end(), chunk.begin(),
               chunk.begin() + static_cast<ptrdiff_t>(std::min(chunk.size(), total - out.size())));
    std::vector<uint8_t>().swap(chunk);
  }
  return out;
}

}  // namespace lumaret
