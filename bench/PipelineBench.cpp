// Every mode row of the dispatch on a 24-megapixel picture, the resample into preview sizes,
// the dialog's whole preview update, and a memcpy of the same picture as the physical
// limit of one pass over memory. Inputs are restored outside the timer. LUMARET_BENCH_PICTURE
// names a P6 PPM to use instead of the synthetic picture (bench/peers/peers.py does so);
// LUMARET_THREADS=1 runs every filter on one thread.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <lumaret/dialog/gxFitResample.h>
#include <lumaret/filters/Filters.h>
#include <lumaret/platform/Random.h>
#include <lumaret/settings/FilterDispatch.h>
#include <lumaret/settings/FilterModes.h>
#include <lumaret/settings/FilterSettings.h>

#include "bench/BenchSupport.h"

using namespace lumaret;

namespace {

constexpr int FullWidth = 6000, FullHeight = 4000;  // 24 MP

const TBitmap& FullPicture() {
  static const TBitmap picture = bench::BenchPicture(FullWidth, FullHeight, 7);
  return picture;
}

// Settings that make every mode do real work: exposure and contrast away from neutral.
TFilterSettings SettingsFor(const TFilterMode& AMode) {
  TFilterSettings s;
  SelectMode(s, AMode);
  s.ExposureValue = 100;
  s.Contrast = 30;
  s.Saturation = 300;
  return s;
}

void BM_ApplyFilter(benchmark::State& state, const TFilterMode& AMode) {
  const TFilterSettings settings = SettingsFor(AMode);
  RandSeed(1);
  TBitmap work(FullPicture());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.Bits(), FullPicture().Bits(), static_cast<size_t>(work.BytesPerRow()) * work.Height());
    state.ResumeTiming();
    ApplyFilter(settings, work);
    benchmark::DoNotOptimize(work.Bits());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(work.BytesPerRow()) * work.Height());
}

void BM_Memcpy(benchmark::State& state) {
  const TBitmap& src = FullPicture();
  std::vector<uint8_t> dst(static_cast<size_t>(src.BytesPerRow()) * src.Height());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.Bits(), dst.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dst.size()));
}

void BM_ResampleBilinear(benchmark::State& state) {
  const TFitSize fit = ScaleToFit(FullPicture().Width(), FullPicture().Height(), static_cast<int32_t>(state.range(0)),
                                  static_cast<int32_t>(state.range(1)));
  TBitmap dest(fit.Width, fit.Height);
  for (auto _ : state) {
    ResampleBilinear(FullPicture(), dest);
    benchmark::DoNotOptimize(dest.Bits());
  }
}

// The dialog's preview update: a rescale of the full picture (a resize) and the preview
// copy filtered by the host (every control change).
void BM_PreviewUpdate(benchmark::State& state, const TFilterMode& AMode, bool AWithRescale) {
  const TFilterSettings settings = SettingsFor(AMode);
  const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  TBitmap picture(FullPicture());
  TBitmap img;
  RescaleToFit(picture, w, h, img);
  for (auto _ : state) {
    if (AWithRescale) RescaleToFit(picture, w, h, img);
    TBitmap preview = MakePreviewCopy(img, w, h);
    ApplyFilter(settings, preview);
    benchmark::DoNotOptimize(preview.Bits());
  }
}

// One kernel pass over the full picture, in place (raster order) and into a second bitmap.
void BM_Convolve(benchmark::State& state, bool AInPlace) {
  TBitmap work(FullPicture());
  TBitmap dest(FullPicture());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.Bits(), FullPicture().Bits(), static_cast<size_t>(work.BytesPerRow()) * work.Height());
    state.ResumeTiming();
    Convolve3x3(work, AInPlace ? work : dest, 3);
    benchmark::DoNotOptimize(work.Bits());
  }
}

const int Registered = [] {
  benchmark::RegisterBenchmark("Memcpy/24MP", BM_Memcpy)->Unit(benchmark::kMillisecond);
  for (const TFilterMode& m : FilterModes)
    benchmark::RegisterBenchmark((std::string("ApplyFilter/24MP/") + m.Name).c_str(), BM_ApplyFilter, m)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Convolve3x3/24MP/3/InPlace", BM_Convolve, true)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Convolve3x3/24MP/3/IntoSecond", BM_Convolve, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ResampleBilinear/24MP", BM_ResampleBilinear)
      ->Args({1920, 1080})
      ->Args({800, 600})
      ->Unit(benchmark::kMillisecond);
  for (const TFilterMode& m : FilterModes) {
    benchmark::RegisterBenchmark((std::string("PreviewUpdate/") + m.Name).c_str(), BM_PreviewUpdate, m, false)
        ->Args({1920, 1080})
        ->Args({800, 600})
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("PreviewResize/BoxBlur", BM_PreviewUpdate, ModeNamed("BoxBlur"), true)
      ->Args({1920, 1080})
      ->Args({800, 600})
      ->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
