// Fuzz target for the filters: ApplyFilter with a group, mode and settings taken from the
// input (each setting clamped into its range) on a small bitmap whose size and pixels come
// from the input, plus the kernels and the shade gradient that the dispatch does not reach.
// ASan and UBSan watch every pixel access; the filters' own errors (EPlatformError) are
// expected, and a filter that raises one must not have changed a pixel. The bitmap keeps
// its size and pixel format, and the dispatch gives the same result on one thread as on four.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <lumaret/filters/Filters.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/Parallel.h>
#include <lumaret/platform/Random.h>
#include <lumaret/settings/FilterDispatch.h>
#include <lumaret/settings/FilterSettings.h>

#include "tests/fuzz/FuzzCheck.h"

using namespace lumaret;

namespace {

constexpr int MaxSide = 40;

TBitmap ConsumeBitmap(FuzzedDataProvider& AData) {
  const int width = AData.ConsumeIntegralInRange<int>(0, MaxSide);
  const int height = AData.ConsumeIntegralInRange<int>(0, MaxSide);
  TBitmap bitmap(width, height, pf24bit);
  // Pixels from the input, repeated when it runs short (uniform areas matter too).
  const std::vector<uint8_t> pattern = AData.ConsumeBytes<uint8_t>(AData.ConsumeIntegralInRange<size_t>(1, 256));
  size_t k = 0;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < width * 3; ++x) row[x] = pattern.empty() ? 0 : pattern[k++ % pattern.size()];
  }
  return bitmap;
}

std::vector<uint8_t> PixelBytes(const TBitmap& ABitmap) {
  std::vector<uint8_t> out;
  for (int y = 0; y < ABitmap.Height(); ++y) {
    const uint8_t* row = ABitmap.ScanLine(y);
    out.insert(out.end(), row, row + ABitmap.Width() * 3);
  }
  return out;
}

std::string Describe(const TFilterSettings& ASettings) {
  std::string out = "ApplyFilter group " + std::to_string(ASettings.FilterGroup);
  for (const TSettingInfo& info : SettingInfos())
    out += std::string(" ") + info.Name + "=" + std::to_string(ASettings.*info.Field);
  return out;
}

bool KnownMessage(const EPlatformError& AError) {
  const std::string m = AError.what();
  return m == ScanLineOutOfRange || m == FloatDivideByZero || m == InvalidFloatOperation;
}

// Runs AFilter on ABitmap: an EPlatformError with a known message leaves the pixels as they
// were (or as AOnError says, for the shade gradient's fill that comes before its error);
// any other exception escapes and aborts the run.
template <typename F>
std::string RunChecked(TBitmap& ABitmap, const std::string& AWhat, F&& AFilter,
                       const std::vector<uint8_t>* AOnError = nullptr) {
  const int width = ABitmap.Width(), height = ABitmap.Height();
  const std::vector<uint8_t> before = AOnError ? *AOnError : PixelBytes(ABitmap);
  std::string error;
  try {
    AFilter();
  } catch (const EPlatformError& e) {
    error = e.what();
    if (PixelBytes(ABitmap) != before || !KnownMessage(e))
      std::fprintf(stderr, "%s on %d x %d raised \"%s\"\n", AWhat.c_str(), width, height, e.what());
    FUZZ_CHECK(KnownMessage(e));
    FUZZ_CHECK(PixelBytes(ABitmap) == before);
  }
  FUZZ_CHECK(ABitmap.Width() == width && ABitmap.Height() == height && ABitmap.PixelFormat() == pf24bit);
  return error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzedDataProvider data(AData, ASize);
  const uint32_t seed = data.ConsumeIntegral<uint32_t>();
  RandSeed(seed);
  const int what = data.ConsumeIntegralInRange<int>(0, 9);

  TFilterSettings settings;
  settings.FilterGroup = data.ConsumeIntegralInRange<int32_t>(-1, 4);
  for (const TSettingInfo& info : SettingInfos()) {
    // Each setting in its range; modes one past either end too, which select nothing.
    const bool isMode = info.Field == &TFilterSettings::AdjustMode || info.Field == &TFilterSettings::MiscMode ||
                        info.Field == &TFilterSettings::Misc2Mode;
    settings.*info.Field =
        data.ConsumeIntegralInRange<int32_t>(info.Min - (isMode ? 1 : 0), info.Max + (isMode ? 1 : 0));
  }
  const int32_t kernel = data.ConsumeIntegralInRange<int32_t>(1, KernelCount);
  const bool separateDest = data.ConsumeBool();
  const TColor background = data.ConsumeIntegral<uint32_t>() & 0xFFFFFF;
  const TColor shade = data.ConsumeIntegral<uint32_t>() & 0xFFFFFF;
  const bool topFirst = data.ConsumeBool(), keepPixels = data.ConsumeBool();
  TBitmap bitmap = ConsumeBitmap(data);

  if (what <= 7) {
    // The result must not depend on how many threads share the work.
    TBitmap shared = bitmap;
    SetThreadCount(1);
    const std::string alone = RunChecked(bitmap, Describe(settings), [&] { ApplyFilter(settings, bitmap); });
    SetThreadCount(4);
    RandSeed(seed);
    const std::string split = RunChecked(shared, Describe(settings), [&] { ApplyFilter(settings, shared); });
    SetThreadCount(0);
    FUZZ_CHECK(alone == split);
    FUZZ_CHECK(PixelBytes(bitmap) == PixelBytes(shared));
  } else if (what == 8) {
    if (separateDest) {
      const TBitmap source = bitmap;
      RunChecked(bitmap, "Convolve3x3 into a copy, kernel " + std::to_string(kernel),
                 [&] { Convolve3x3(source, bitmap, kernel); });
    } else {
      RunChecked(bitmap, "Convolve3x3 in place, kernel " + std::to_string(kernel),
                 [&] { Convolve3x3(bitmap, bitmap, kernel); });
    }
  } else {
    // Without keep-pixels the fill with the background comes first, then the row error.
    std::vector<uint8_t> filled = PixelBytes(bitmap);
    if (!keepPixels)
      for (size_t i = 0; i < filled.size(); ++i) filled[i] = static_cast<uint8_t>(background >> (8 * (2 - i % 3)));
    RunChecked(
        bitmap, "DrawShadeGradient", [&] { DrawShadeGradient(bitmap, background, shade, topFirst, keepPixels); },
        &filled);
  }
  return 0;
}
