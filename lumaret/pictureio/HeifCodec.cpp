#include <libheif/heif.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <lumaret/pictureio/ColorProfile.h>
#include <lumaret/pictureio/HeifCodec.h>
#include <lumaret/pictureio/HeifGrid.h>
#include <lumaret/pictureio/SaveMemory.h>
#include <lumaret/platform/ChannelOrder.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/Parallel.h>

namespace lumaret {
namespace {

void Init() {
  // Registers the built-in decoders and encoders once; they stay for the process.
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
}

heif_compression_format Format(THeifCodec ACodec) {
  return ACodec == THeifCodec::Hevc ? heif_compression_HEVC : heif_compression_AV1;
}

// The library's message, copied while its context is alive.
void Check(const heif_error& AError) {
  if (AError.code == heif_error_Ok) return;
  throw EPlatformError(AError.message && *AError.message ? AError.message : "the HEIF library reports an error");
}

// The encoders' speed, measured on a photo at the default qualities. x265's slow preset
// takes twice the time of medium for the same size and 0.2 dB more, its fastest ones lose
// 2 dB; aom at speed 7 takes 40% less time than at its default 6 for a file 2% larger and
// 0.1 dB less.
constexpr const char* HevcPreset = "medium";
constexpr int Av1Speed = 7;

// What one encoder of a grid's tile takes on one thread (measured, rounded up), and so how
// many tiles are encoded at once within the bound of a save: what is left of it once the
// coded tiles and the file made of them are counted (a lossless tile at most as large as its
// pixels, a lossy one half of that).
int HeifTileEncoders(const TBitmap& ABitmap, THeifCodec ACodec, bool ALossless) {
  constexpr uint64_t BytesPerMB = 1024 * 1024;
  const uint64_t perEncoder = (ACodec == THeifCodec::Hevc ? (ALossless ? 16 : 14) : (ALossless ? 18 : 12)) * BytesPerMB;
  const auto bytes = static_cast<uint64_t>(ABitmap.BytesPerRow()) * static_cast<uint64_t>(ABitmap.Height());
  const uint64_t coded = 2 * (ALossless ? bytes : bytes / 2), bound = SaveMemoryBound(ABitmap);
  const uint64_t fit = bound > coded ? (bound - coded) / perEncoder : 0;
  return static_cast<int>(std::clamp<uint64_t>(fit, 1, static_cast<uint64_t>(ThreadCount())));
}

struct TFree {
  void operator()(heif_context* A) const { heif_context_free(A); }
  void operator()(const heif_image_handle* A) const { heif_image_handle_release(A); }
  void operator()(const heif_image* A) const { heif_image_release(A); }
  void operator()(heif_decoding_options* A) const { heif_decoding_options_free(A); }
  void operator()(heif_encoding_options* A) const { heif_encoding_options_free(A); }
  void operator()(heif_encoder* A) const { heif_encoder_release(A); }
  void operator()(heif_color_profile_nclx* A) const { heif_nclx_color_profile_free(A); }
};
template <class T>
using TOwned = std::unique_ptr<T, TFree>;

// The picture's colours as an ICC profile: the embedded one, or one made from coding-
// independent code points naming primaries other than sRGB's (BT.709) with a transfer
// curve that has an ICC form. Empty for sRGB, unstated and HDR (PQ, HLG) colours.
std::vector<uint8_t> ProfileOf(const heif_image_handle* AHandle) {
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(AHandle);
  if (type == heif_color_profile_type_rICC || type == heif_color_profile_type_prof) {
    std::vector<uint8_t> icc(heif_image_handle_get_raw_color_profile_size(AHandle));
    if (!icc.empty() && heif_image_handle_get_raw_color_profile(AHandle, icc.data()).code == heif_error_Ok) return icc;
    return {};
  }
  heif_color_profile_nclx* raw = nullptr;
  const heif_error error = heif_image_handle_get_nclx_color_profile(AHandle, &raw);
  const TOwned<heif_color_profile_nclx> nclx(raw);  // allocated even when an error follows
  if (error.code != heif_error_Ok || !nclx) return {};
  const int primaries = nclx->color_primaries;
  if (primaries == heif_color_primaries_ITU_R_BT_709_5 || primaries == heif_color_primaries_unspecified) return {};
  TTransferCurve transfer;
  switch (nclx->transfer_characteristics) {
    case heif_transfer_characteristic_IEC_61966_2_1:
    case heif_transfer_characteristic_unspecified: transfer = TTransferCurve::SRgb; break;
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit: transfer = TTransferCurve::Bt709; break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M: transfer = TTransferCurve::Gamma22; break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G: transfer = TTransferCurve::Gamma28; break;
    case heif_transfer_characteristic_linear: transfer = TTransferCurve::Linear; break;
    default: return {};
  }
  const double xy[8] = {nclx->color_primary_red_x,   nclx->color_primary_red_y,  nclx->color_primary_green_x,
                        nclx->color_primary_green_y, nclx->color_primary_blue_x, nclx->color_primary_blue_y,
                        nclx->color_primary_white_x, nclx->color_primary_white_y};
  return MakeRgbProfile(xy, transfer);
}

}  // namespace

bool HeifCanDecode(THeifCodec ACodec) {
  Init();
  return heif_have_decoder_for_format(Format(ACodec)) != 0;
}

bool HeifCanEncode(THeifCodec ACodec) {
  Init();
  return heif_have_encoder_for_format(Format(ACodec)) != 0;
}

TBitmap ReadHeif(const uint8_t* AData, size_t ASize, const TSizeCheck& ACheck, uint64_t AMaxPixels) {
  Init();
  const TOwned<heif_context> context(heif_context_alloc());
  if (!context) throw EPlatformError("out of memory");
  Check(heif_context_read_from_memory_without_copy(context.get(), AData, ASize, nullptr));
  // Out-parameters are owned before the error is looked at: some calls fill them and fail.
  heif_image_handle* rawHandle = nullptr;
  const heif_error handleError = heif_context_get_primary_image_handle(context.get(), &rawHandle);
  const TOwned<const heif_image_handle> handle(rawHandle);
  Check(handleError);

  // The size after rotation, from the header: checked before anything is decoded.
  ACheck(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
  // What is decoded may be larger than the header says (a coded stream or a grid): the
  // library refuses sides beyond the side of a square of AMaxPixels, before it allocates,
  // with room for the coding blocks (up to 64) that pad a picture's edges.
  constexpr uint64_t CodingBlock = 64;
  const auto side = static_cast<uint64_t>(std::sqrt(static_cast<double>(AMaxPixels))) + CodingBlock;
  heif_context_set_maximum_image_size_limit(context.get(), static_cast<int>(std::min<uint64_t>(side, INT32_MAX)));
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const bool wide = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
  const heif_chroma chroma = wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);

  const TOwned<heif_decoding_options> options(heif_decoding_options_alloc());
  if (!options) throw EPlatformError("out of memory");
  heif_image* rawImage = nullptr;
  const heif_error decodeError = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get());
  const TOwned<const heif_image> image(rawImage);
  Check(decodeError);
  // A damaged stream is refused, not shown in part. (Strict decoding would say so but loses
  // the decoded image on that path; a warning's own message does not outlive the call.)
  if (heif_image_get_decoding_warnings(rawImage, 0, nullptr, 0) > 0)
    throw EPlatformError("the HEIF library decoded it only in part: the picture data is damaged");

  TDecodedPixels pixels;
  pixels.Width = heif_image_get_width(image.get(), heif_channel_interleaved);
  pixels.Height = heif_image_get_height(image.get(), heif_channel_interleaved);
  pixels.Channels = alpha ? 4 : 3;
  pixels.Bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
  pixels.PremultipliedAlpha = heif_image_is_premultiplied_alpha(const_cast<heif_image*>(image.get())) != 0;
  int stride = 0;
  pixels.Data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  pixels.Stride = static_cast<size_t>(stride);
  if (!pixels.Data || pixels.Width < 1 || pixels.Height < 1 || pixels.Bits < 8 || pixels.Bits > 16 ||
      (pixels.Bits > 8) != wide || stride < pixels.Width * pixels.Channels * (wide ? 2 : 1))
    throw EPlatformError("the HEIF library gave no usable picture");
  ACheck(pixels.Width, pixels.Height);
  return DecodedToBitmap(pixels, ProfileOf(handle.get()));
}

namespace {

// One coded image in a file of its own: AWidth x AHeight pixels of ABitmap from (AX, AY),
// the columns and rows beyond its edges repeating its last. AThreads 1 keeps the encoder on
// the calling thread; 0 lets it use every core.
std::vector<uint8_t> EncodeImage(const TBitmap& ABitmap, int AX, int AY, int AWidth, int AHeight, THeifCodec ACodec,
                                 int AQuality, int AThreads, const TPictureMetadata* AMetadata) {
  const int w = AWidth, h = AHeight;
  const TOwned<heif_context> context(heif_context_alloc());
  if (!context) throw EPlatformError("out of memory");
  heif_encoder* rawEncoder = nullptr;
  const heif_error encoderError = heif_context_get_encoder_for_format(context.get(), Format(ACodec), &rawEncoder);
  const TOwned<heif_encoder> encoder(rawEncoder);
  Check(encoderError);
  // Lossless: full chroma, samples kept as RGB (identity matrix), sRGB stated. Lossy: the
  // encoder's 4:2:0 YCbCr at the quality.
  const bool lossless = AQuality < 0;
  if (lossless) {
    Check(heif_encoder_set_lossless(encoder.get(), 1));
    Check(heif_encoder_set_parameter(encoder.get(), "chroma", "444"));
  } else {
    Check(heif_encoder_set_lossy_quality(encoder.get(), AQuality));
  }
  if (ACodec == THeifCodec::Av1) {
    const unsigned all = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    Check(
        heif_encoder_set_parameter_integer(encoder.get(), "threads", AThreads > 0 ? AThreads : static_cast<int>(all)));
    Check(heif_encoder_set_parameter_integer(encoder.get(), "speed", Av1Speed));
  } else {
    Check(heif_encoder_set_parameter(encoder.get(), "preset", HevcPreset));
    if (AThreads > 0) {
      Check(heif_encoder_set_parameter(encoder.get(), "x265:pools", std::to_string(AThreads).c_str()));
      Check(heif_encoder_set_parameter(encoder.get(), "x265:frame-threads", "1"));
    }
  }

  heif_image* rawImage = nullptr;
  const heif_error createError = heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage);
  const TOwned<const heif_image> image(rawImage);
  Check(createError);
  Check(heif_image_add_plane(rawImage, heif_channel_interleaved, w, h, 8));
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(rawImage, heif_channel_interleaved, &stride);
  if (!plane) throw EPlatformError("out of memory");
  const int bpp = BytesPerPixel(ABitmap.PixelFormat());
  const int inside = std::min(w, ABitmap.Width() - AX);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
    CopySwappingRedBlue(ABitmap.ScanLine(std::min(AY + y, ABitmap.Height() - 1)) + static_cast<size_t>(AX) * bpp, bpp,
                        row, static_cast<size_t>(inside));
    for (int x = inside; x < w; ++x) std::copy_n(row + (inside - 1) * 3, 3, row + x * 3);
  }

  const TOwned<heif_color_profile_nclx> nclx(heif_nclx_color_profile_alloc());
  if (!nclx) throw EPlatformError("out of memory");
  nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
  nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
  nclx->matrix_coefficients = lossless ? heif_matrix_coefficients_RGB_GBR : heif_matrix_coefficients_ITU_R_BT_601_6;
  nclx->full_range_flag = 1;
  Check(heif_image_set_nclx_color_profile(rawImage, nclx.get()));
  const TOwned<heif_encoding_options> options(heif_encoding_options_alloc());
  if (!options) throw EPlatformError("out of memory");
  options->output_nclx_profile = nclx.get();
  heif_image_handle* rawHandle = nullptr;
  const heif_error encodeError =
      heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle);
  const TOwned<const heif_image_handle> handle(rawHandle);
  Check(encodeError);
  if (AMetadata && !AMetadata->Exif.empty())
    Check(heif_context_add_exif_metadata(context.get(), handle.get(), AMetadata->Exif.data(),
                                         static_cast<int>(AMetadata->Exif.size())));
  if (AMetadata && !AMetadata->Xmp.empty())
    Check(heif_context_add_XMP_metadata(context.get(), handle.get(), AMetadata->Xmp.data(),
                                        static_cast<int>(AMetadata->Xmp.size())));

  std::vector<uint8_t> bytes;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = [](heif_context*, const void* AData, size_t ASize, void* AUser) -> heif_error {
    auto* out = static_cast<std::vector<uint8_t>*>(AUser);
    const auto* p = static_cast<const uint8_t*>(AData);
    out->insert(out->end(), p, p + ASize);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
  };
  Check(heif_context_write(context.get(), &writer, &bytes));
  return bytes;
}

}  // namespace

std::vector<uint8_t> WriteHeif(const TBitmap& ABitmap, THeifCodec ACodec, int AQuality,
                               const TPictureMetadata* AMetadata) {
  Init();
  const int w = ABitmap.Width(), h = ABitmap.Height();
  if (w <= HeifTileSide && h <= HeifTileSide) return EncodeImage(ABitmap, 0, 0, w, h, ACodec, AQuality, 0, AMetadata);
  // Larger pictures are a grid of tiles, each encoded on one core: as many at once as
  // the memory bound of a save allows, in file order whatever the machine.
  const int columns = (w + HeifTileSide - 1) / HeifTileSide, rows = (h + HeifTileSide - 1) / HeifTileSide;
  if (columns > HeifGridMaxTiles || rows > HeifGridMaxTiles)
    throw EPlatformError("the picture is larger than a HEIF grid holds (" + std::to_string(HeifGridMaxTiles) +
                         " tiles of " + std::to_string(HeifTileSide) + " pixels across and down)");
  std::vector<std::vector<uint8_t>> tiles(static_cast<size_t>(columns) * static_cast<size_t>(rows));
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const ptrdiff_t workers = std::min<ptrdiff_t>(HeifTileEncoders(ABitmap, ACodec, AQuality < 0), std::ssize(tiles));
  // Each band is one encoder taking the next tile until none is left.
  ParallelFor(workers, 1, [&](ptrdiff_t, ptrdiff_t) {
    for (size_t i = next++; i < tiles.size() && !failed; i = next++) {
      try {
        const int x = static_cast<int>(i % static_cast<size_t>(columns)) * HeifTileSide;
        const int y = static_cast<int>(i / static_cast<size_t>(columns)) * HeifTileSide;
        tiles[i] =
            EncodeImage(ABitmap, x, y, HeifTileSide, HeifTileSide, ACodec, AQuality, 1, i == 0 ? AMetadata : nullptr);
      } catch (...) {
        failed = true;
        throw;
      }
    }
  });
  return AssembleHeifGrid(tiles, columns, rows, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
}

void ReadHeifMetadataBlocks(const uint8_t* AData, size_t ASize, std::vector<uint8_t>& AExif, std::string& AXmp) {
  Init();
  const TOwned<heif_context> context(heif_context_alloc());
  if (!context ||
      heif_context_read_from_memory_without_copy(context.get(), AData, ASize, nullptr).code != heif_error_Ok)
    return;
  heif_image_handle* raw = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok) return;
  const TOwned<const heif_image_handle> handle(raw);
  const int count = heif_image_handle_get_number_of_metadata_blocks(handle.get(), nullptr);
  std::vector<heif_item_id> ids(static_cast<size_t>(std::max(count, 0)));
  heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), nullptr, ids.data(), count);
  for (const heif_item_id id : ids) {
    const std::string type = heif_image_handle_get_metadata_type(handle.get(), id);
    const std::string content = heif_image_handle_get_metadata_content_type(handle.get(), id);
    std::vector<uint8_t> block(heif_image_handle_get_metadata_size(handle.get(), id));
    if (block.empty() || heif_image_handle_get_metadata(handle.get(), id, block.data()).code != heif_error_Ok) continue;
    if (type == "Exif" && AExif.empty()) {
      AExif = std::move(block);
    } else if (type == "mime" && content == "application/rdf+xml" && AXmp.empty()) {
      AXmp.assign(block.begin(), block.end());
    }
  }
}

}  // namespace lumaret
