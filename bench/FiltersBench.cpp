// Every filter of the library on a 12-megapixel picture (4000 x 3000), with a memcpy of the
// same pixels as the baseline. In-place filters get the original pixels back before each
// iteration, outside the timer. Settings are the program's starting values.
#include <benchmark/benchmark.h>

#include <cstring>

#include <lumaret/filters/Filters.h>
#include <lumaret/platform/Random.h>

#include "bench/BenchSupport.h"

using namespace lumaret;

namespace {

// Registers the benchmarks before main runs and times them on one shared picture. Photo builds
// that picture once, Restore copies it back into a work bitmap, and RunInPlace and RunReading are
// the timing loops for filters that change the picture and for those that only read it. Each
// picture benchmark reports its throughput over PhotoBytes, so its rate can be set against that of
// BM_Memcpy.
constexpr int PhotoWidth = 4000;
constexpr int PhotoHeight = 3000;

// Built on the first call and kept. The loops' functions call it before they start timing, so
// building it is not measured.
const TBitmap& Photo() {
  static const TBitmap photo = bench::SyntheticPhoto(PhotoWidth, PhotoHeight, 1);
  return photo;
}

int64_t PhotoBytes() { return static_cast<int64_t>(Photo().BytesPerRow()) * Photo().Height(); }

// One copy over all rows, so AWork must still have the photo's size, pixel format and row length.
void Restore(TBitmap& AWork) { std::memcpy(AWork.Bits(), Photo().Bits(), static_cast<size_t>(PhotoBytes())); }

void BM_Memcpy(benchmark::State& state) {
  TBitmap work = Photo();
  for (auto _ : state) {
    Restore(work);
    // Makes the compiler treat the written pixels as used, so it cannot drop the copy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * PhotoBytes());
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

using TFilter = void (*)(TBitmap&);

void RunInPlace(benchmark::State& state, TFilter AFilter) {
  TBitmap work = Photo();
  for (auto _ : state) {
    // Without the restoring, each iteration would filter the result of the one before; without the
    // pause, the copy would count as filter time.
    state.PauseTiming();
    Restore(work);
    state.ResumeTiming();
    AFilter(work);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * PhotoBytes());
}

// Filters that only read the picture need no restoring.
template <class Reader>
void RunReading(benchmark::State& state, Reader ARead) {
  const TBitmap& photo = Photo();
  for (auto _ : state) {
    ARead(photo);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * PhotoBytes());
}

// The filter is a plain function pointer, so the table's lambdas capture nothing and carry their
// settings in their bodies.
struct TNamedFilter {
  const char* Name;
  TFilter Filter;
};

// clang-format off
const TNamedFilter InPlaceFilters[] = {
    {"BoxBlur/10x10x3",                [](TBitmap& b) { BoxBlur(b, 10, 10, 3); }},
    {"BoxBlur/100x100x10",             [](TBitmap& b) { BoxBlur(b, 100, 100, 10); }},
    {"BrightnessContrastSaturation",   [](TBitmap& b) { BrightnessContrastSaturation(b, 300, 20, 300); }},
    {"Exposure/100",                   [](TBitmap& b) { Exposure(b, 100.0f); }},
    {"Grayscale/Hybrid",               [](TBitmap& b) { Grayscale(b, 0); }},
    {"Grayscale/Average",              [](TBitmap& b) { Grayscale(b, 1); }},
    {"Grayscale/Lightness",            [](TBitmap& b) { Grayscale(b, 2); }},
    {"SplitLight/1",                   [](TBitmap& b) { SplitLight(b, 1); }},
    {"SplitColor/128",                 [](TBitmap& b) { SplitColor(b, 128); }},
    {"AutoAdjust/0.3",                 [](TBitmap& b) { AutoAdjust(b, 0.3f); }},
    {"AutoAdjustY/1",                  [](TBitmap& b) { AutoAdjustY(b, 1.0f); }},
    {"AutoContrast",                   [](TBitmap& b) { AutoContrast(b); }},
    {"Mosaic/10",                      [](TBitmap& b) { Mosaic(b, 10); }},
    {"SplitBlur/10",                   [](TBitmap& b) { SplitBlur(b, 10); }},
    {"Spray/10",                       [](TBitmap& b) { Spray(b, 10); }},
    {"Roll/10%",                       [](TBitmap& b) { Roll(b, PhotoWidth / 10, PhotoHeight / 10); }},
    {"Convolve3x3/3/InPlace",          [](TBitmap& b) { Convolve3x3(b, b, 3); }},
    {"SoftFilter/3",                   [](TBitmap& b) { SoftFilter(b, 3); }},
    {"DrawShadeGradient",              [](TBitmap& b) { DrawShadeGradient(b, clWindow, clGray, true, false); }},
};
// clang-format on

void BM_Convolve3x3Separate(benchmark::State& state) {
  // A bitmap of its own for the result, so the photo stays unchanged and needs no restoring.
  TBitmap dest = Photo();
  for (auto _ : state) {
    Convolve3x3(Photo(), dest, 3);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * PhotoBytes());
}
BENCHMARK(BM_Convolve3x3Separate)->Name("Convolve3x3/3/IntoSecond")->Unit(benchmark::kMillisecond);

void BM_CumulativeSum(benchmark::State& state) {
  TLevelWeights weights{};
  // Weights from 0.5 to 6.5 in a repeating pattern, none of them zero: level 9 gets 9 % 7 + 0.5 =
  // 2.5.
  for (int i = 0; i < 256; ++i) weights[static_cast<size_t>(i)] = static_cast<float>(i % 7) + 0.5f;
  TLevelWeights sums{};
  for (auto _ : state) {
    CumulativeSum(weights, sums);
    benchmark::DoNotOptimize(sums);
  }
}
BENCHMARK(BM_CumulativeSum);

// Initializing this constant runs the registrations. Initializers within a source file run from
// top to bottom, so it has to stay below InPlaceFilters.
const int Registered = [] {
  // A fixed seed, so the random numbers start from the same point in every run.
  RandSeed(1);
  for (const TNamedFilter& f : InPlaceFilters)
    benchmark::RegisterBenchmark(f.Name, RunInPlace, f.Filter)->Unit(benchmark::kMillisecond);
  // The template argument is spelled out because RunReading is passed as a function here, with
  // nothing to deduce Reader from; the lambda converts to that pointer type.
  benchmark::RegisterBenchmark("HistogramRGB", RunReading<void (*)(const TBitmap&)>, [](const TBitmap& b) {
    THistogram r, g, bl;
    HistogramRGB(b, r, g, bl);
    benchmark::DoNotOptimize(r);
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("HistogramY", RunReading<void (*)(const TBitmap&)>, [](const TBitmap& b) {
    THistogram y;
    HistogramY(b, y);
    benchmark::DoNotOptimize(y);
  })->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
