// The program at a large picture, as a user meets it: the main window opens a picture file,
// then each round clicks a group's button and waits for the preview dialog's first preview,
// which it closes with Cancel. Prints, per round, the time from the click to the end of the
// first preview's paint and the process's peak memory from the click to then, with the
// memory held before the click. Runs on any platform plugin (Xvfb or offscreen).
//   DialogOpenDriver PICTURE [ROUNDS=2] [GROUP=2]
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QPaintEvent>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <lumaret/dialog/detail/gxImageView.h>

#include "app/frmMain.h"

namespace {

// VmRSS or VmHWM of this process in MB.
double StatusMB(const char* AField) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(AField))
      return line.mid(static_cast<qsizetype>(std::strlen(AField))).trimmed().split(' ')[0].toDouble() / 1024;
  return -1;
}

// Resets the peak (VmHWM) to the current resident size.
void ResetPeak() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

// Notes when the first paint of the preview with a picture has run, then cancels the dialog.
class TFirstPreview : public QObject {
 public:
  QElapsedTimer Clock;
  double Milliseconds = -1, PeakMB = -1;
  QObject* MainPicture = nullptr;
  int MainPaints = 0;  // paints of the main window's picture before the preview

 protected:
  bool eventFilter(QObject* AObject, QEvent* AEvent) override {
    if (AEvent->type() != QEvent::Paint || Milliseconds >= 0) return false;
    if (AObject == MainPicture) ++MainPaints;
    auto* view = qobject_cast<lumaret::TgxImageView*>(AObject);
    if (!view || view->Picture().isNull()) return false;
    Milliseconds = 0;  // the paint runs on return; the time is taken when the loop next turns
    QTimer::singleShot(0, view, [this, view] {
      Milliseconds = static_cast<double>(Clock.nsecsElapsed()) / 1e6;
      PeakMB = StatusMB("VmHWM:");
      if (auto* dialog = qobject_cast<QDialog*>(view->window())) dialog->reject();
    });
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PICTURE [ROUNDS] [GROUP]\n", argv[0]);
    return 2;
  }
  const QString picture = QString::fromLocal8Bit(argv[1]);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  const int group = argc > 3 ? std::atoi(argv[3]) : 2;
  auto window = std::make_unique<lumaret::TfrmMain>();
  window->SetShowMessage([](const QString& AText) { std::fprintf(stderr, "message: %s\n", qPrintable(AText)); });
  window->show();
  QElapsedTimer load;
  load.start();
  window->OpenPictureFile(picture);
  for (int k = 0; k < 20; ++k) QApplication::processEvents();  // the main window's paints
  std::printf("picture %d x %d, opened and shown in %.0f ms; held %.0f MB, peak %.0f MB\n",
              window->imgTest->Picture().Width(), window->imgTest->Picture().Height(),
              static_cast<double>(load.elapsed()), StatusMB("VmRSS:"), StatusMB("VmHWM:"));
  QElapsedTimer paint;
  paint.start();
  window->imgTest->repaint();
  std::printf("main window picture repaint %.1f ms\n", static_cast<double>(paint.nsecsElapsed()) / 1e6);
  QAbstractButton* buttons[] = {window->btnAdjColor, window->btnBlur, window->btnMisc, window->btnMisc2};
  TFirstPreview probe;
  probe.MainPicture = window->imgTest;
  app.installEventFilter(&probe);
  for (int round = 1; round <= rounds; ++round) {
    for (int k = 0; k < 20; ++k) QApplication::processEvents();
    const double before = StatusMB("VmRSS:");
    ResetPeak();
    probe.Milliseconds = -1;
    probe.MainPaints = 0;
    probe.Clock.start();
    buttons[group]->click();  // returns when the dialog has closed
    for (int k = 0; k < 20; ++k) QApplication::processEvents();
    std::printf(
        "round %d: click to first preview %.0f ms; held %.0f MB before, peak %.0f MB until the preview, "
        "%.0f MB after closing; %d main-window paints before it\n",
        round, probe.Milliseconds, before, probe.PeakMB, StatusMB("VmRSS:"), probe.MainPaints);
  }
  return 0;
}
