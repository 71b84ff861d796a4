#include <cairo.h>
#include <emf2svg.h>
#include <librsvg/rsvg.h>
#include <libwmf/api.h>
#include <libwmf/foreign.h>
#include <libwmf/gd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <lumaret/pictureio/Metafile.h>
#include <lumaret/platform/Errors.h>

namespace lumaret {
namespace {

// Neither libwmf nor libemf2svg promises to be safe from several threads; each is
// used by one thread at a time.
std::mutex GWmfMutex;
std::mutex GEmfMutex;

constexpr const char* Damaged = "the metafile is damaged or truncated";
constexpr const char* NoSize = "the metafile has no picture size";
// Cairo's image surfaces and gd's coordinates stay below this.
constexpr double MaxSide = 32767;

int NaturalSide(double AValue) {
  if (!(AValue >= 0.5) || AValue > MaxSide)
    throw EPlatformError(AValue > MaxSide ? "the metafile is too large" : NoSize);
  return static_cast<int>(std::lround(AValue));
}

// ---- WMF ------------------------------------------------------------------------------

class TWmfSession {
 public:
  TWmfSession() {
    wmfAPI_Options options{};
    options.function = wmf_gd_function;
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (wmf_api_create(&FApi, flags, &options) != wmf_E_None) {
      if (FApi) wmf_api_destroy(FApi);
      FApi = nullptr;
      throw EPlatformError("the metafile reader could not start (are its fonts installed?)");
    }
  }
  ~TWmfSession() {
    if (FOpen) wmf_mem_close(FApi);
    wmf_api_destroy(FApi);
  }
  TWmfSession(const TWmfSession&) = delete;
  TWmfSession& operator=(const TWmfSession&) = delete;

  wmfAPI* Api() const { return FApi; }
  void Open(std::vector<unsigned char>& ABytes) {
    if (wmf_mem_open(FApi, ABytes.data(), static_cast<long>(ABytes.size())) != wmf_E_None)
      throw EPlatformError(Damaged);
    FOpen = true;
  }

 private:
  wmfAPI* FApi = nullptr;
  bool FOpen = false;
};

// With the image subtype the raster device hands its gd image over instead of encoding it;
// the library frees such an image through wmf_image_free (a wmfImage of type wmf_I_gd),
// which needs the session still open.
class TGdImageOwner {
 public:
  TGdImageOwner(wmfAPI* AApi, wmf_gd_t* ADevice) : FApi(AApi), FDevice(ADevice) {}
  ~TGdImageOwner() {
    if (!FDevice->gd_image) return;
    wmfImage image{};
    image.type = wmf_I_gd;
    image.data = FDevice->gd_image;
    wmf_image_free(FApi, &image);
    FDevice->gd_image = nullptr;
  }
  TGdImageOwner(const TGdImageOwner&) = delete;
  TGdImageOwner& operator=(const TGdImageOwner&) = delete;

 private:
  wmfAPI* FApi;
  wmf_gd_t* FDevice;
};

const char* WmfReason(wmf_error_t AError) {
  switch (AError) {
    case wmf_E_InsMem: return "not enough memory to draw the metafile";
    case wmf_E_DeviceError: return "the metafile could not be drawn";
    default: return Damaged;
  }
}

}  // namespace

TRendered RenderWmf(const uint8_t* AData, size_t ASize, const TSizeCheck& ACheck) {
  // A private copy: the library takes a writable pointer.
  std::vector<unsigned char> bytes(AData, AData + ASize);
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<long>::max())) throw EPlatformError(Damaged);
  // The header's largest record size (16-bit words, after a placeable header if any) sizes
  // the library's record buffer: a damaged header would have it allocate gigabytes. No
  // record is larger than the file.
  const size_t header =
      bytes.size() >= 4 && bytes[0] == 0xD7 && bytes[1] == 0xCD && bytes[2] == 0xC6 && bytes[3] == 0x9A ? 22 : 0;
  if (bytes.size() >= header + 16) {
    unsigned char* maxRecord = bytes.data() + header + 12;
    const uint32_t words = static_cast<uint32_t>(std::min<size_t>(bytes.size() / 2, UINT32_MAX));
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | maxRecord[i];
    if (value > words)
      for (int i = 0; i < 4; ++i) maxRecord[i] = static_cast<unsigned char>(words >> (8 * i));
  }

  std::lock_guard<std::mutex> lock(GWmfMutex);
  TWmfSession session;
  wmfAPI* api = session.Api();
  session.Open(bytes);

  wmfD_Rect bbox{};
  if (wmf_scan(api, 0, &bbox) != wmf_E_None) throw EPlatformError(WmfReason(api->err));

  // The device works in points. With a placeable header the frame is the header's
  // bounds; the scanned box is only the drawing's extent and would crop and stretch it.
  double widthPx = 0, heightPx = 0;
  const wmfPlaceableMetaHeader* pmh = api->File ? api->File->pmh : nullptr;
  if (api->File && api->File->placeable && pmh) {
    if (pmh->Inch == 0) throw EPlatformError(Damaged);
    const double left = std::min(pmh->Left, pmh->Right), right = std::max(pmh->Left, pmh->Right);
    const double top = std::min(pmh->Top, pmh->Bottom), bottom = std::max(pmh->Top, pmh->Bottom);
    const double pointsPerUnit = 72.0 / pmh->Inch;
    bbox.TL.x = static_cast<float>(left * pointsPerUnit);
    bbox.TL.y = static_cast<float>(top * pointsPerUnit);
    bbox.BR.x = static_cast<float>(right * pointsPerUnit);
    bbox.BR.y = static_cast<float>(bottom * pointsPerUnit);
    widthPx = (right - left) * 96.0 / pmh->Inch;
    heightPx = (bottom - top) * 96.0 / pmh->Inch;
  } else {
    widthPx = (static_cast<double>(bbox.BR.x) - bbox.TL.x) * 96.0 / 72.0;
    heightPx = (static_cast<double>(bbox.BR.y) - bbox.TL.y) * 96.0 / 72.0;
  }
  TRendered result;
  result.Width = NaturalSide(widthPx);
  result.Height = NaturalSide(heightPx);
  ACheck(result.Width, result.Height);

  wmf_gd_t* device = WMF_GD_GetData(api);
  device->type = wmf_gd_image;
  device->width = static_cast<unsigned>(result.Width);
  device->height = static_cast<unsigned>(result.Height);
  device->bbox = bbox;
  const TGdImageOwner image(api, device);
  if (wmf_play(api, 0, &bbox) != wmf_E_None || !device->gd_image) throw EPlatformError(WmfReason(api->err));

  // gd's true colour, width x height in one block: 7-bit alpha (0 opaque, 127 clear) above
  // 8-bit R, G, B. Onto white (the device draws opaquely; a translucent pixel would be
  // blended all the same).
  const int* pixels = wmf_gd_image_pixels(device->gd_image);
  if (!pixels) throw EPlatformError(WmfReason(wmf_E_DeviceError));
  result.Pixels.resize(static_cast<size_t>(result.Width) * static_cast<size_t>(result.Height));
  for (size_t i = 0; i < result.Pixels.size(); ++i) {
    const uint32_t p = static_cast<uint32_t>(pixels[i]);
    const uint32_t clear = (p >> 24) & 0x7F;
    uint32_t out = 0xFF000000u | p;
    if (clear != 0) {
      out = 0xFF000000u;
      for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t c = (p >> shift) & 0xFF;
        out |= ((c * (127 - clear) + 255 * clear + 63) / 127) << shift;
      }
    }
    result.Pixels[i] = out;
  }
  return result;
}

// ---- EMF ------------------------------------------------------------------------------

namespace {

int32_t ReadS32(const uint8_t* AAt) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | AAt[i];
  return static_cast<int32_t>(v);
}

struct TEmfHeader {
  double Width = 0, Height = 0;  // pixels at 96 dpi
};

TEmfHeader ReadEmfHeader(const uint8_t* AData, size_t ASize) {
  if (ASize < 88 || ReadS32(AData) != 1 || ReadS32(AData + 40) != 0x464D4520) throw EPlatformError(Damaged);
  const int64_t headerSize = ReadS32(AData + 4);
  if (headerSize < 88 || static_cast<uint64_t>(headerSize) > ASize) throw EPlatformError(Damaged);
  auto span = [AData](int AFrom) {
    return static_cast<double>(ReadS32(AData + AFrom + 8)) - static_cast<double>(ReadS32(AData + AFrom));
  };
  TEmfHeader h;
  // The frame is the picture's physical size in 0.01 mm; the bounds, in reference-device
  // pixels, serve when the frame is missing.
  h.Width = span(24) * 96.0 / 2540.0;
  h.Height = span(28) * 96.0 / 2540.0;
  if (!(h.Width >= 0.5 && h.Height >= 0.5)) {
    h.Width = span(8) + 1;
    h.Height = span(12) + 1;
  }
  return h;
}

template <typename T, void (*Free)(T*)>
struct TOwned {
  T* P = nullptr;
  TOwned() = default;
  explicit TOwned(T* AP) : P(AP) {}
  ~TOwned() {
    if (P) Free(P);
  }
  TOwned(const TOwned&) = delete;
  TOwned& operator=(const TOwned&) = delete;
};
void FreeChars(char* AP) { std::free(AP); }
void FreeHandle(RsvgHandle* AP) { g_object_unref(AP); }
void FreeSurface(cairo_surface_t* AP) { cairo_surface_destroy(AP); }
void FreeCairo(cairo_t* AP) { cairo_destroy(AP); }
void FreeError(GError* AP) { g_error_free(AP); }

}  // namespace

TRendered RenderEmf(const uint8_t* AData, size_t ASize, const TSizeCheck& ACheck) {
  const TEmfHeader header = ReadEmfHeader(AData, ASize);
  TRendered result;
  result.Width = NaturalSide(header.Width);
  result.Height = NaturalSide(header.Height);
  ACheck(result.Width, result.Height);

  std::vector<char> bytes(AData, AData + ASize);
  // The description text is not part of the picture, and the converter reads it without
  // checking that it lies inside the file: it is left out (its length and offset zeroed).
  std::memset(bytes.data() + 64, 0, 8);
  std::lock_guard<std::mutex> lock(GEmfMutex);
  generatorOptions options{};
  char emptyNamespace[] = "";
  options.nameSpace = emptyNamespace;
  options.svgDelimiter = true;
  options.emfplus = true;
  TOwned<char, FreeChars> svg;
  size_t svgLength = 0;
  const int converted = emf2svg(bytes.data(), bytes.size(), &svg.P, &svgLength, &options);
  if (converted != 1 || !svg.P || svgLength == 0) throw EPlatformError(Damaged);

  // No base file: the renderer then loads nothing from outside the document.
  TOwned<GError, FreeError> error;
  TOwned<RsvgHandle, FreeHandle> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.P), svgLength, &error.P));
  if (!handle.P) throw EPlatformError(Damaged);

  TOwned<cairo_surface_t, FreeSurface> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, result.Width, result.Height));
  if (cairo_surface_status(surface.P) != CAIRO_STATUS_SUCCESS)
    throw EPlatformError("not enough memory to draw the metafile");
  {
    TOwned<cairo_t, FreeCairo> cr(cairo_create(surface.P));
    cairo_set_source_rgb(cr.P, 1, 1, 1);
    cairo_paint(cr.P);
    // The document's size is the bounds in reference-device pixels; scale it to the frame.
    gdouble svgWidth = 0, svgHeight = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle.P, &svgWidth, &svgHeight) && svgWidth > 0 && svgHeight > 0)
      cairo_scale(cr.P, result.Width / svgWidth, result.Height / svgHeight);
    else
      svgWidth = result.Width, svgHeight = result.Height;
    const RsvgRectangle viewport{0, 0, svgWidth, svgHeight};
    if (!rsvg_handle_render_document(handle.P, cr.P, &viewport, &error.P)) throw EPlatformError(Damaged);
  }
  cairo_surface_flush(surface.P);
  const unsigned char* base = cairo_image_surface_get_data(surface.P);
  const int stride = cairo_image_surface_get_stride(surface.P);
  result.Pixels.resize(static_cast<size_t>(result.Width) * static_cast<size_t>(result.Height));
  for (int y = 0; y < result.Height; ++y) {
    const unsigned char* row = base + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < result.Width; ++x) {
      uint32_t p;
      std::memcpy(&p, row + static_cast<ptrdiff_t>(x) * 4, 4);
      result.Pixels[static_cast<size_t>(y) * static_cast<size_t>(result.Width) + static_cast<size_t>(x)] =
          p | 0xFF000000u;
    }
  }
  return result;
}

}  // namespace lumaret
