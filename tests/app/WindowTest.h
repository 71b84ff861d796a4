#pragma once
// The fixture of the window tests: a fresh main window on the offscreen platform, shown and
// active, with every dialog and message box replaced by a seam that records what it was
// asked and answers from the fixture's fields. Its main() (WindowTest.cpp) gives the process
// a fresh, empty HOME and a white window colour.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <lumaret/dialog/gxFilterDialogForm.h>
#include <lumaret/pictureio/SaveOptions.h>
#include <lumaret/platform/Bitmap.h>

#include "app/frmMain.h"

void PrintTo(const QString& AText, std::ostream* AOs);

namespace lumaret::test {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces the window by a new one with the seams, shown and active.
  void NewWindow();

  // A file in the temporary folder, its path returned: a picture written by the program's
  // writer (Write) or by Qt's own (WriteWithQt), both by the name's extension, or bytes.
  QString Write(const QString& AName, const TBitmap& ABitmap);
  QString WriteWithQt(const QString& AName, const TBitmap& ABitmap);
  QString WriteBytes(const QString& AName, const QByteArray& ABytes);
  // "Picture..." with AFile chosen in the dialog (empty: Cancel).
  void Open(const QString& AFile);
  // Runs AAction inside the preview dialog once it is open; the dialog is cancelled if
  // AAction left it open.
  void WhenDialogOpens(std::function<void(TgxFilterDialogForm&)> AAction);
  // "BoxBlur" with OK, its horizontal radius moved to ARadius.
  void Blur(int ARadius = 3);
  const TBitmap& Shown() const { return Window->imgTest->Picture(); }
  // Opens the context menu as a right click on the picture (or the menu key) and clicks
  // AAction in it; empty when it was there and enabled, else what was wrong.
  std::string ClickInContextMenu(QAction* AAction, QContextMenuEvent::Reason AReason);

  QTemporaryDir Dir;
  std::unique_ptr<TfrmMain> Window;
  QString NextFile, NextSave;     // what the open and save dialogs return
  TSaveAnswer Answer = saCancel;  // what the question about unsaved changes returns
  QStringList Messages, Errors;   // the message boxes and the reported errors
  QStringList Proposed, Asked;    // the save dialog's proposed names, the questions' names
  // The save options dialog: the types it was asked for (first extension) and what it was
  // offered; it answers ChosenOptions when set, else what it was offered, or Cancel.
  QStringList OptionsAsked;
  std::vector<TSaveOptions> OptionsOffered;
  std::optional<TSaveOptions> ChosenOptions;
  bool CancelOptions = false;
};

}  // namespace lumaret::test
