/*
 * Drives a real main window without real dialogs. Setup builds the window and gives it callbacks
 * that record each request in the fixture and answer from its fields, so a test sets the answers
 * first, triggers an action, then reads the records. Where a dialog or menu runs its own event
 * loop, the helpers queue a zero timer before the triggering click or event, and the queued code
 * acts from inside that loop. The entry point prepares the environment before Qt starts.
 */
#include "tests/app/WindowTest.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <lumaret/dialog/gxErrorReport.h>
#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/platform/qt/BitmapQt.h>

#include "tests/support/QtPictures.h"

void PrintTo(const QString& AText, std::ostream* AOs) { *AOs << '"' << AText.toStdString() << '"'; }

namespace lumaret::test {

void WindowTest::SetUp() {
  SetApplicationErrorReporter([this](const QString& m) { Errors << m; });
  QGuiApplication::clipboard()->clear();
  NewWindow();
}

void WindowTest::TearDown() {
  // The window goes first: its callbacks capture this fixture, and errors reported while it is
  // destroyed still reach the reporter.
  Window.reset();
  SetApplicationErrorReporter({});
  // 1024 << 20 is 1,073,741,824; setting it after each test keeps a limit changed by one test from
  // reaching the next.
  SetPictureMemoryLimit(uint64_t{1024} << 20);
}

void WindowTest::NewWindow() {
  // Destroys the old window before the new one is constructed; assignment alone would have both
  // alive for a moment.
  Window.reset();
  Window = std::make_unique<TfrmMain>();
  Window->SetShowMessage([this](const QString& m) { Messages << m; });
  Window->SetOpenPictureDialog([this](QWidget*) { return NextFile; });
  Window->SetSavePictureDialog([this](QWidget*, const QString& AProposed) {
    Proposed << AProposed;
    return NextSave;
  });
  Window->SetAskSaveChanges([this](QWidget*, const QString& AName) {
    Asked << AName;
    return Answer;
  });
  Window->SetSaveOptionsDialog(
      [this](QWidget*, const TPictureFileType& AType, const TSaveOptions& AProposed) -> std::optional<TSaveOptions> {
        OptionsAsked << QString::fromStdString(AType.Extensions.front());
        OptionsOffered.push_back(AProposed);
        if (CancelOptions) return std::nullopt;
        return ChosenOptions.value_or(AProposed);
      });
  Window->show();
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
}

QString WindowTest::Write(const QString& AName, const TBitmap& ABitmap) {
  const QString path = Dir.filePath(AName);
  SavePicture(ABitmap, path);
  return path;
}

QString WindowTest::WriteWithQt(const QString& AName, const TBitmap& ABitmap) {
  const QString path = Dir.filePath(AName);
  // A failed save is recorded but does not stop the helper, since the fatal ASSERT macros can't be
  // used in a function that returns a value.
  EXPECT_TRUE(ToQImage(ABitmap).save(path));
  return path;
}

QString WindowTest::WriteBytes(const QString& AName, const QByteArray& ABytes) {
  const QString path = Dir.filePath(AName);
  WriteFileBytes(path, ABytes);
  return path;
}

void WindowTest::Open(const QString& AFile) {
  NextFile = AFile;
  Window->btnOpen->click();
}

void WindowTest::WhenDialogOpens(std::function<void(TgxFilterDialogForm&)> AAction) {
  // Must be called before the click that opens the dialog. With the window as context, the timer
  // is dropped if the window is destroyed first.
  QTimer::singleShot(0, Window.get(), [this, AAction] {
    TgxFilterDialogForm* form = Window->dlgPreview->Form();
    ASSERT_NE(form, nullptr);
    AAction(*form);
    // A dialog left open would keep its event loop, and so the test, waiting.
    if (form->isVisible()) form->BtnCancel->click();
  });
}

void WindowTest::Blur(int ARadius) {
  WhenDialogOpens([ARadius](TgxFilterDialogForm& AForm) {
    for (QSlider* s : AForm.CtrlPanel->findChildren<QSlider*>())
      if (ControlTag(s) == 2) s->setValue(ARadius);
    AForm.BtnOk->click();
  });
  Window->btnBlur->click();
}

std::string WindowTest::ClickInContextMenu(QAction* AAction, QContextMenuEvent::Reason AReason) {
  std::string problem = "no menu opened";
  QTimer::singleShot(0, Window.get(), [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    // Later checks overwrite earlier ones: an action that is both disabled and without a visible
    // shortcut yields "shortcut hidden".
    problem.clear();
    if (!menu->actions().contains(AAction)) problem = "not in the menu";
    if (!AAction->isEnabled()) problem = "disabled";
    if (!AAction->isShortcutVisibleInContextMenu()) problem = "shortcut hidden";
    if (problem.empty()) {
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(AAction).center());
    } else {
      menu->close();
    }
  });
  const QPoint at = AReason == QContextMenuEvent::Mouse ? QPoint(100, 100) : Window->btnBlur->pos();
  QWidget* target = AReason == QContextMenuEvent::Mouse ? static_cast<QWidget*>(Window->imgTest) : Window->btnBlur;
  QContextMenuEvent event(AReason, at, target->mapToGlobal(at));
  QApplication::sendEvent(target, &event);
  return problem;
}

}  // namespace lumaret::test

int main(int argc, char** argv) {
  // A fresh HOME and configuration directory for this process, which the tests check stay
  // empty.
  QTemporaryDir home;
  // The variables are set before QApplication is constructed, because it picks its platform plugin
  // then.
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
  qunsetenv("XDG_DATA_HOME");
  qunsetenv("XDG_CACHE_HOME");
  qunsetenv("XDG_STATE_HOME");
  // A platform chosen by the caller is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QPalette palette = QApplication::palette();
  palette.setColor(QPalette::Base, Qt::white);
  QApplication::setPalette(palette);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
