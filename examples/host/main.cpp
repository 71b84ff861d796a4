// A host of the preview dialog component: it shows a picture (a generated gradient unless a
// file is named), opens the dialog with its own description lines and its own filter, and
// applies the filter to the picture on OK. The filter is written here, not taken from
// Lumaret's filter library: the component knows nothing of filters.
//
//   lumaret-host [picture]      the window; "Filter..." opens the dialog
//   lumaret-host --selftest     opens the dialog, picks Invert, moves the track bar to 255,
//                               presses OK and checks every pixel; exit status 0 or 1
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <array>
#include <cstdio>

#include <lumaret/dialog/gxFilterDialogForm.h>
#include <lumaret/dialog/gxFilterPreviewDialog.h>
#include <lumaret/platform/qt/BitmapQt.h>

using lumaret::TBitmap;

namespace {

// Tags count the radio buttons and track bars together, in line order.
enum : int32_t { TagLevel = 1, TagThreshold = 2, TagInvert = 3 };

struct TLevelFilter {
  bool Invert = false;
  int Level = 128;

  // Threshold: a channel at or above Level becomes 255, others 0. Invert: each channel
  // moves towards 255 - value by Level/255 (255: the full negative).
  void Apply(TBitmap& ABitmap) const {
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v)
      table[v] = static_cast<uint8_t>(Invert ? v + (255 - 2 * v) * Level / 255 : (v >= Level ? 255 : 0));
    const int bpp = lumaret::BytesPerPixel(ABitmap.PixelFormat());
    for (int y = 0; y < ABitmap.Height(); ++y) {
      uint8_t* p = ABitmap.ScanLine(y);
      for (int x = 0; x < ABitmap.Width(); ++x, p += bpp)
        for (int c = 0; c < 3; ++c) p[c] = table[p[c]];  // alpha, if any, stays
    }
  }
};

TBitmap Gradient(int AWidth, int AHeight) {
  TBitmap b(AWidth, AHeight);
  for (int y = 0; y < AHeight; ++y) {
    auto* row = reinterpret_cast<lumaret::TRGB24*>(b.ScanLine(y));
    for (int x = 0; x < AWidth; ++x)
      row[x] = {static_cast<uint8_t>(x * 255 / (AWidth - 1)), static_cast<uint8_t>(y * 255 / (AHeight - 1)), 160};
  }
  return b;
}

// Sets up the dialog for one opening: the picture is copied, the lines are copied.
void Prepare(lumaret::TgxFilterPreviewDialog& ADlg, const TBitmap& APicture, TLevelFilter& AFilter, int& AProcessed) {
  lumaret::TStringList lines;
  for (const char* l : {"L:Level", "T:0:255:128:16", "S:8", "R:Threshold:1", "R:Invert:0"}) lines.Add(l);
  ADlg.SetControls(lines);
  ADlg.SetPicture(APicture);
  ADlg.SetCaption(QStringLiteral("Level filter"));
  ADlg.SetPosition(lumaret::poScreenCenter);
  AFilter = TLevelFilter{};
  ADlg.SetOnControlChange([&AFilter](QObject*, int32_t AIdx, int32_t AValue) {
    if (AIdx == TagLevel) AFilter.Level = AValue;
    if (AIdx == TagThreshold || AIdx == TagInvert) AFilter.Invert = AIdx == TagInvert;
  });
  // ABitmap is the component's scaled copy, valid during the call only.
  ADlg.SetOnImageProcess([&AFilter, &AProcessed](QObject*, TBitmap& ABitmap) {
    AFilter.Apply(ABitmap);
    ++AProcessed;
  });
}

int SelfTest(lumaret::TgxFilterPreviewDialog& ADlg) {
  const TBitmap original = Gradient(320, 200);
  TLevelFilter filter;
  int processed = 0;
  Prepare(ADlg, original, filter, processed);

  bool drove = false;
  int polls = 0;
  QTimer driver;
  // Runs inside Execute's modal loop: once the first preview is drawn, drive the controls.
  QObject::connect(&driver, &QTimer::timeout, [&] {
    lumaret::TgxFilterDialogForm* form = ADlg.Form();
    if (!form || processed == 0) {
      if (++polls > 500 && form) form->reject();  // 5 s without a preview
      return;
    }
    driver.stop();
    const auto radios = form->CtrlPanel->findChildren<QRadioButton*>();
    auto* slider = form->CtrlPanel->findChild<QSlider*>();
    if (radios.size() != 2 || !slider) return form->reject();
    const int before = processed;
    radios[1]->setChecked(true);
    slider->setValue(255);
    drove = processed == before + 2;  // one new preview per change
    form->BtnOk->click();
  });
  driver.start(10);

  if (!ADlg.Execute() || !drove) {
    std::fprintf(stderr, "selftest: the dialog was not driven to OK (previews: %d)\n", processed);
    return 1;
  }
  if (!filter.Invert || filter.Level != 255) {
    std::fprintf(stderr, "selftest: the control events did not arrive\n");
    return 1;
  }
  TBitmap result = original;
  filter.Apply(result);
  for (int y = 0; y < result.Height(); ++y)
    for (int x = 0; x < result.Width() * 3; ++x)
      if (result.ScanLine(y)[x] != 255 - original.ScanLine(y)[x]) {
        std::fprintf(stderr, "selftest: byte %d of row %d is not the negative\n", x, y);
        return 1;
      }
  std::printf("selftest: OK (%d previews)\n", processed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  lumaret::TgxFilterPreviewDialog dlg;
  const QStringList args = QApplication::arguments();
  if (args.contains(QStringLiteral("--selftest"))) return SelfTest(dlg);

  TBitmap picture = args.size() > 1 ? lumaret::FromQImage(QImage(args[1])) : Gradient(480, 320);
  if (picture.Empty()) picture = Gradient(480, 320);

  QWidget window;
  window.setWindowTitle(QStringLiteral("Lumaret host example"));
  auto* view = new QLabel;
  view->setPixmap(QPixmap::fromImage(lumaret::ToQImage(picture)));
  auto* button = new QPushButton(QStringLiteral("Filter..."));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(view);
  layout->addWidget(button);

  TLevelFilter filter;
  int processed = 0;
  QObject::connect(button, &QPushButton::clicked, [&] {
    Prepare(dlg, picture, filter, processed);
    if (!dlg.Execute()) return;  // modal: returns once the dialog has closed
    filter.Apply(picture);
    view->setPixmap(QPixmap::fromImage(lumaret::ToQImage(picture)));
  });
  window.show();
  return QApplication::exec();
}
