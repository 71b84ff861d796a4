// The program: the application object, the main window, the message loop. A picture
// named on the command line opens once the window is up.
#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <exception>
#include <memory>

#include <lumaret/color/gxColorUtil.h>
#include <lumaret/dialog/gxErrorReport.h>

#include "app/Program.h"
#include "app/frmMain.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(lumaret::ProgramName);
  QIcon icon;
  for (const char* size : {"48", "128", "256"}) icon.addFile(QStringLiteral(":/lumaret/lumaret-%1.png").arg(size));
  QApplication::setWindowIcon(icon);
  QGuiApplication::setDesktopFileName(QStringLiteral("lumaret"));
  lumaret::ColorTables();  // filled before any window exists

  std::unique_ptr<lumaret::TfrmMain> frmMain;
  if (!lumaret::GuardedCall([&] { frmMain = std::make_unique<lumaret::TfrmMain>(); })) return 1;
  frmMain->show();

  const QString picture = lumaret::PictureFromArguments(QApplication::arguments());
  if (!picture.isEmpty()) {
    lumaret::TfrmMain* window = frmMain.get();
    QTimer::singleShot(0, window,
                       [window, picture] { lumaret::GuardedCall([&] { window->OpenPictureFile(picture); }); });
  }
  return QApplication::exec();
}
