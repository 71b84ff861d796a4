// One paint of the main window's picture control (620 x 411, as designed) showing a
// 24-megapixel picture: fitted, at 2/3, at 100 % and at 800 %, and a pan by one scroll bar
// step at 100 % (a paint after each step). The picture is painted into an image, the way the
// window's backing store receives it; QT_SCALE_FACTOR=2 measures at a device pixel ratio of 2.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <functional>
#include <memory>

#include "app/Image.h"
#include "bench/BenchSupport.h"

namespace {

using lumaret::TImage;

// A control of the designed size showing the shared picture, zoomed by AZoom.
void PaintAt(benchmark::State& AState, const std::function<void(TImage&)>& AZoom, bool APan = false) {
  static const auto picture = std::make_shared<const lumaret::TBitmap>(lumaret::bench::BenchPicture(6000, 4000, 1));
  TImage view(TImage::imFitCentred, nullptr);
  view.resize(620, 411);
  view.SetPicture(picture);
  AZoom(view);
  const qreal ratio = view.devicePixelRatioF();
  QImage target(view.size() * ratio, QImage::Format_RGB32);
  target.setDevicePixelRatio(ratio);
  QScrollBar* bar = view.findChild<QScrollBar*>();
  for (auto _ : AState) {
    if (APan) bar->setValue(bar->value() < bar->maximum() / 2 ? bar->value() + bar->singleStep() : 0);
    view.render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
}

void Fitted(benchmark::State& AState) {
  PaintAt(AState, [](TImage&) {});
}
void TwoThirds(benchmark::State& AState) {
  PaintAt(AState, [](TImage& AView) {
    AView.ZoomToActualPixels();
    AView.ZoomOut();
  });
}
void ActualPixels(benchmark::State& AState) {
  PaintAt(AState, [](TImage& AView) { AView.ZoomToActualPixels(); });
}
void EightHundredPercent(benchmark::State& AState) {
  PaintAt(AState, [](TImage& AView) {
    while (AView.Zoom() < 8) AView.ZoomIn();
  });
}
void PanAtActualPixels(benchmark::State& AState) {
  PaintAt(
      AState, [](TImage& AView) { AView.ZoomToActualPixels(); }, true);
}

BENCHMARK(Fitted)->Unit(benchmark::kMillisecond);
BENCHMARK(TwoThirds)->Unit(benchmark::kMillisecond);
BENCHMARK(ActualPixels)->Unit(benchmark::kMillisecond);
BENCHMARK(EightHundredPercent)->Unit(benchmark::kMillisecond);
BENCHMARK(PanAtActualPixels)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
