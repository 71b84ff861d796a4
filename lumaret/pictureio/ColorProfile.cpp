#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <lumaret/pictureio/ColorProfile.h>
#include <lumaret/pictureio/detail/FileFields.h>

namespace lumaret {
namespace {

struct TProfileCloser {
  void operator()(void* AProfile) const { cmsCloseProfile(AProfile); }
};
struct TTransformDeleter {
  void operator()(void* ATransform) const { cmsDeleteTransform(ATransform); }
};
using TProfile = std::unique_ptr<void, TProfileCloser>;
using TTransform = std::unique_ptr<void, TTransformDeleter>;

constexpr cmsUInt32Number Intent = INTENT_PERCEPTUAL;

TProfile OpenProfile(std::span<const uint8_t> AIcc) {
  if (AIcc.empty() || AIcc.size() > UINT32_MAX) return nullptr;
  return TProfile(cmsOpenProfileFromMemTHR(nullptr, AIcc.data(), static_cast<cmsUInt32Number>(AIcc.size())));
}

// Grey and RGB input profiles can be used; anything else (CMYK, Lab, device links) cannot
// describe the grey or RGB samples a decoder gives. Read from the header's bytes: the
// class (at 12) and colour space (at 16) of a damaged profile need not be known values.
bool UsableFor(std::span<const uint8_t> AIcc, int AColorChannels) {
  if (AIcc.size() < 20) return false;
  const uint32_t cls = detail::LoadBe32(AIcc.data() + 12), space = detail::LoadBe32(AIcc.data() + 16);
  if (cls == cmsSigLinkClass || cls == cmsSigAbstractClass || cls == cmsSigNamedColorClass) return false;
  return AColorChannels == 1 ? space == cmsSigGrayData : space == cmsSigRgbData;
}

// A transform from the profile to sRGB as 8-bit BGR; null when the profile is unusable.
TTransform MakeTransform(cmsHPROFILE AProfile, cmsUInt32Number AInputFormat) {
  TProfile srgb(cmsCreate_sRGBProfileTHR(nullptr));
  if (!srgb) return nullptr;
  return TTransform(cmsCreateTransformTHR(nullptr, AProfile, AInputFormat, srgb.get(), TYPE_BGR_8, Intent, 0));
}

// True when the profile maps every sample of grey, primary ramps and a cube grid to sRGB
// within one level: such a picture is sRGB and keeps its exact samples.
bool IsSRgb(cmsHPROFILE AProfile, int AColorChannels) {
  std::vector<uint8_t> in;
  if (AColorChannels == 1) {
    for (int v = 0; v < 256; ++v) in.push_back(static_cast<uint8_t>(v));
  } else {
    for (int v = 0; v < 256; ++v) {
      const auto b = static_cast<uint8_t>(v);
      in.insert(in.end(), {b, b, b, b, 0, 0, 0, b, 0, 0, 0, b});
    }
    constexpr int Steps = 8;
    for (int r = 0; r < Steps; ++r)
      for (int g = 0; g < Steps; ++g)
        for (int b = 0; b < Steps; ++b)
          in.insert(in.end(), {static_cast<uint8_t>(r * 255 / (Steps - 1)), static_cast<uint8_t>(g * 255 / (Steps - 1)),
                               static_cast<uint8_t>(b * 255 / (Steps - 1))});
  }
  const TTransform t = MakeTransform(AProfile, AColorChannels == 1 ? TYPE_GRAY_8 : TYPE_RGB_8);
  if (!t) return true;  // unusable: treated as having no profile
  const size_t count = in.size() / static_cast<size_t>(AColorChannels);
  std::vector<uint8_t> out(count * 3);
  cmsDoTransform(t.get(), in.data(), out.data(), static_cast<cmsUInt32Number>(count));
  for (size_t i = 0; i < count; ++i)
    for (int c = 0; c < 3; ++c) {
      // out is BGR; in is grey or RGB
      const int want = AColorChannels == 1 ? in[i] : in[i * 3 + static_cast<size_t>(2 - c)];
      if (std::abs(out[i * 3 + static_cast<size_t>(c)] - want) > 1) return false;
    }
  return true;
}

// The transform for pixels of AColorChannels channels (8 or 16 bits in), or null when
// the profile is absent, unusable or sRGB.
TTransform TransformFor(std::span<const uint8_t> AIcc, int AColorChannels, bool ASixteenBits) {
  if (!UsableFor(AIcc, AColorChannels)) return nullptr;
  const TProfile profile = OpenProfile(AIcc);
  if (!profile || IsSRgb(profile.get(), AColorChannels)) return nullptr;
  const cmsUInt32Number format =
      AColorChannels == 1 ? (ASixteenBits ? TYPE_GRAY_16 : TYPE_GRAY_8) : (ASixteenBits ? TYPE_RGB_16 : TYPE_RGB_8);
  return MakeTransform(profile.get(), format);
}

// v of 0..AMax scaled to 0..AOut, rounded half up: (2 v AOut + AMax) div (2 AMax).
inline uint32_t Scale(uint64_t AV, uint64_t AMax, uint64_t AOut) {
  return static_cast<uint32_t>((2 * AV * AOut + AMax) / (2 * AMax));
}

}  // namespace

TBitmap DecodedToBitmap(const TDecodedPixels& APixels, std::span<const uint8_t> AIcc) {
  const int w = APixels.Width, h = APixels.Height, channels = APixels.Channels;
  const bool alpha = channels == 2 || channels == 4;
  const int colors = alpha ? channels - 1 : channels;
  const bool wide = APixels.Bits > 8;
  const uint64_t max = (uint64_t{1} << APixels.Bits) - 1;
  const TTransform transform = TransformFor(AIcc, colors, wide);

  TBitmap bitmap(w, h, pf24bit);
  // One row of flattened samples: bytes for 8-bit pictures, 16-bit full range otherwise.
  std::vector<uint16_t> row16(static_cast<size_t>(w) * static_cast<size_t>(colors));
  std::vector<uint8_t> row8(row16.size());
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = APixels.Data + static_cast<size_t>(y) * APixels.Stride;
    uint8_t* dst = bitmap.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const size_t at = static_cast<size_t>(x) * static_cast<size_t>(channels);
      uint64_t s[4];
      for (int c = 0; c < channels; ++c) {
        if (wide) {
          uint16_t v;
          std::memcpy(&v, src + (at + static_cast<size_t>(c)) * 2, 2);
          s[c] = std::min<uint64_t>(v, max);
        } else {
          s[c] = src[at + static_cast<size_t>(c)];
        }
      }
      if (alpha) {
        const uint64_t a = s[colors];
        for (int c = 0; c < colors; ++c)
          s[c] = APixels.PremultipliedAlpha ? std::min(max, s[c] + (max - a))
                                            : (2 * (s[c] * a + max * (max - a)) + max) / (2 * max);
      }
      for (int c = 0; c < colors; ++c) {
        const size_t o = static_cast<size_t>(x) * static_cast<size_t>(colors) + static_cast<size_t>(c);
        if (transform) {
          if (wide)
            row16[o] = static_cast<uint16_t>(Scale(s[c], max, 65535));
          else
            row8[o] = static_cast<uint8_t>(s[c]);
        } else {
          // No conversion: the samples, rounded to 8 bits, in BGR order.
          const auto v = static_cast<uint8_t>(wide ? Scale(s[c], max, 255) : s[c]);
          if (colors == 1)
            dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = v;
          else
            dst[x * 3 + 2 - c] = v;
        }
      }
    }
    if (transform)
      cmsDoTransform(transform.get(), wide ? static_cast<const void*>(row16.data()) : row8.data(), dst,
                     static_cast<cmsUInt32Number>(w));
  }
  return bitmap;
}

void ConvertToSRgb(TBitmap& ABitmap, std::span<const uint8_t> AIcc) {
  if (AIcc.empty() || ABitmap.Empty() || ABitmap.PixelFormat() != pf24bit) return;
  if (!UsableFor(AIcc, 3)) return;
  const TProfile profile = OpenProfile(AIcc);
  if (!profile || IsSRgb(profile.get(), 3)) return;
  const TTransform transform = MakeTransform(profile.get(), TYPE_BGR_8);
  if (!transform) return;
  for (int y = 0; y < ABitmap.Height(); ++y)
    cmsDoTransform(transform.get(), ABitmap.ScanLine(y), ABitmap.ScanLine(y),
                   static_cast<cmsUInt32Number>(ABitmap.Width()));
}

std::vector<uint8_t> MakeRgbProfile(const double APrimaries[8], TTransferCurve ATransfer) {
  for (int i = 0; i < 8; ++i)
    if (!(APrimaries[i] > 0 && APrimaries[i] < 1)) return {};
  const cmsCIExyY white = {APrimaries[6], APrimaries[7], 1.0};
  const cmsCIExyYTRIPLE primaries = {
      {APrimaries[0], APrimaries[1], 1.0}, {APrimaries[2], APrimaries[3], 1.0}, {APrimaries[4], APrimaries[5], 1.0}};
  // Parametric curve type 4: Y = (aX + b)^g for X >= d, cX below.
  std::array<double, 5> params{};
  int type = 4;
  switch (ATransfer) {
    case TTransferCurve::SRgb: params = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}; break;
    case TTransferCurve::Bt709: params = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081}; break;
    case TTransferCurve::Gamma22: type = 1, params = {2.2}; break;
    case TTransferCurve::Gamma28: type = 1, params = {2.8}; break;
    case TTransferCurve::Linear: type = 1, params = {1.0}; break;
  }
  std::unique_ptr<cmsToneCurve, decltype(&cmsFreeToneCurve)> curve(
      cmsBuildParametricToneCurve(nullptr, type, params.data()), cmsFreeToneCurve);
  if (!curve) return {};
  cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
  const TProfile profile(cmsCreateRGBProfileTHR(nullptr, &white, &primaries, curves));
  if (!profile) return {};
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return {};
  std::vector<uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
  bytes.resize(size);
  return bytes;
}

}  // namespace lumaret
