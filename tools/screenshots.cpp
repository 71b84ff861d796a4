// Grabs the main window with a generated picture, then the Misc dialog over it at the fit
// and zoomed to 100 %, into <dir>/main-window.png, <dir>/dialog.png and
// <dir>/dialog-100.png. Meant for the offscreen platform.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>

#include <lumaret/color/gxColorUtil.h>
#include <lumaret/dialog/detail/gxImageView.h>
#include <lumaret/dialog/gxErrorReport.h>
#include <lumaret/dialog/gxFilterDialogForm.h>

#include "app/Program.h"
#include "app/frmMain.h"

namespace {

// A small landscape: sky, sun, two ranges of hills, a lake.
QImage Scene(int AWidth, int AHeight) {
  QImage img(AWidth, AHeight, QImage::Format_RGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, AHeight * 0.6);
  sky.setColorAt(0, QColor(40, 90, 170));
  sky.setColorAt(1, QColor(250, 190, 120));
  // Covers every pixel; a new QImage starts with undefined contents.
  p.fillRect(img.rect(), sky);
  QRadialGradient sun(AWidth * 0.7, AHeight * 0.35, AHeight * 0.12);
  sun.setColorAt(0, QColor(255, 245, 200));
  sun.setColorAt(1, QColor(255, 170, 60));
  p.setPen(Qt::NoPen);
  p.setBrush(sun);
  p.drawEllipse(QPointF(AWidth * 0.7, AHeight * 0.35), AHeight * 0.12, AHeight * 0.12);
  // Fills the area below a ridge line sampled every 8 pixels. The two sine factors stay within
  // 0..1 and 0.2..1, so the ridge lies between ABase and ABase - AAmp of the height: 0.40 to 0.62
  // for the first range.
  const auto hills = [&](double ABase, double AAmp, double APhase, QColor AColor) {
    QPainterPath path(QPointF(0, AHeight));
    for (int x = 0; x <= AWidth; x += 8)
      path.lineTo(x, AHeight * ABase - AAmp * AHeight * (0.5 + 0.5 * std::sin(x * 0.012 + APhase)) *
                                           (0.6 + 0.4 * std::sin(x * 0.031 + APhase * 2)));
    path.lineTo(AWidth, AHeight);
    p.setBrush(AColor);
    p.drawPath(path);
  };
  // Painted back to front: the nearer range covers the foot of this one, and the lake covers both.
  hills(0.62, 0.22, 0.5, QColor(90, 80, 130));
  hills(0.72, 0.16, 2.0, QColor(50, 110, 70));
  QLinearGradient lake(0, AHeight * 0.8, 0, AHeight);
  lake.setColorAt(0, QColor(70, 130, 190));
  lake.setColorAt(1, QColor(20, 50, 100));
  p.setBrush(lake);
  p.drawRect(QRectF(0, AHeight * 0.82, AWidth, AHeight * 0.18));
  return img;
}

bool Save(QWidget& AWidget, const QString& AFile) {
  const bool ok = AWidget.grab().save(AFile, "PNG");
  std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(AFile));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(lumaret::ProgramName);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/lumaret/lumaret-48.png")));
  // Counted after QApplication is built, because it removes the options it knows, such as
  // -platform, from argc and argv.
  if (argc != 2) {
    std::fprintf(stderr, "usage: lumaret-screenshots <output directory>\n");
    return 1;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  lumaret::ColorTables();
  QTemporaryDir tmp;
  const QString picture = tmp.filePath(QStringLiteral("scene.png"));
  if (!tmp.isValid() || !Scene(960, 640).save(picture)) return 1;

  lumaret::TfrmMain window;
  window.show();
  if (!lumaret::GuardedCall([&] { window.OpenPictureFile(picture); })) return 1;
  QApplication::processEvents();
  bool ok = Save(window, out.filePath(QStringLiteral("main-window.png")));

  // Inside the dialog's modal loop: wait for the first preview, grab; zoom to 100 % about
  // the sun, wait for the full result, grab; close.
  QTimer grabber;
  bool zoomed = false;
  QObject::connect(&grabber, &QTimer::timeout, [&] {
    lumaret::TgxFilterDialogForm* form = window.dlgPreview->Form();
    // The timer starts before the dialog opens, so early ticks may find no form or a hidden one;
    // they return and the next tick tries again.
    if (!form || !form->isVisible()) return;
    lumaret::TgxImageView* view = form->ImgDest;
    if (!zoomed) {
      QApplication::processEvents();
      // Save stands before && so that this picture is still written after an earlier one failed,
      // while ok keeps the failure.
      ok = Save(*form, out.filePath(QStringLiteral("dialog.png"))) && ok;
      const QRectF fitted = view->PictureRect();
      // The anchor is a fraction of the fitted picture: at 480 x 320 it lies 336 right and 128
      // down from its top left corner.
      view->ZoomTo(1.0, fitted.topLeft() + QPointF(fitted.width() * 0.7, fitted.height() * 0.4));
      zoomed = true;
      // Going back to the event loop lets the zoomed result be worked out; later ticks take the
      // branch below.
      return;
    }
    // Both must hold: no processing under way, and a zoomed picture that has reached the full
    // picture size.
    if (window.dlgPreview->Processing() || view->ZoomedPicture().size() != view->PictureSize()) return;
    // Stopped before processEvents, which could otherwise deliver another tick and enter this
    // handler again.
    grabber.stop();
    QApplication::processEvents();
    ok = Save(*form, out.filePath(QStringLiteral("dialog-100.png"))) && ok;
    // Ends the modal loop, which lets the click below return.
    form->reject();
  });
  grabber.start(50);
  // Blocks until the dialog closes, so the timer has to be running already; the locals the handler
  // captures by reference stay alive meanwhile.
  window.btnMisc->click();
  return ok ? 0 : 1;
}
