// The main window's actions beyond the button bar: Save and Save As, Undo, Redo and Revert,
// copy and paste, the question about unsaved changes and the picture's context menu.
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <new>
#include <string>
#include <utility>

#include <lumaret/dialog/gxErrorReport.h>
#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/qt/BitmapQt.h>

#include "app/BusyCursor.h"
#include "app/Clipboard.h"
#include "app/Program.h"
#include "app/frmMain.h"

namespace lumaret {
namespace {

const QString PastedName = QStringLiteral("Pasted picture");

}  // namespace

void TfrmMain::CreateActions() {
  struct TActionDesign {
    QAction* TfrmMain::*Field;
    const char* Text;
    QList<QKeySequence> Keys;
    void (TfrmMain::*Handler)();
  };
  // The platform's keys; where it has none for an action (Save As on some desktops), the
  // common one.
  const auto keys = [](QKeySequence::StandardKey AKey, QKeyCombination AOtherwise = {}) {
    QList<QKeySequence> bindings = QKeySequence::keyBindings(AKey);
    if (bindings.isEmpty()) bindings << QKeySequence(AOtherwise);
    return bindings;
  };
  // In the context menu's order; separators after Revert, Paste and Save as.
  const TActionDesign designs[] = {
      {&TfrmMain::actUndo, "&Undo", keys(QKeySequence::Undo), &TfrmMain::Undo},
      {&TfrmMain::actRedo, "&Redo", keys(QKeySequence::Redo), &TfrmMain::Redo},
      {&TfrmMain::actRevert, "Re&vert", {QKeySequence(Qt::CTRL | Qt::Key_R)}, &TfrmMain::Revert},
      {&TfrmMain::actCopy, "&Copy", keys(QKeySequence::Copy), &TfrmMain::CopyPicture},
      {&TfrmMain::actPaste, "&Paste", keys(QKeySequence::Paste), &TfrmMain::PastePicture},
      {&TfrmMain::actOpen, "&Open picture...", keys(QKeySequence::Open), &TfrmMain::btnOpenClick},
      {&TfrmMain::actSave, "&Save", keys(QKeySequence::Save), nullptr},
      {&TfrmMain::actSaveAs, "Save &as...", keys(QKeySequence::SaveAs, Qt::CTRL | Qt::SHIFT | Qt::Key_S), nullptr},
      // Ctrl+= as well: the plus key without Shift on many keyboards.
      {&TfrmMain::actZoomIn, "Zoom &in",
       keys(QKeySequence::ZoomIn, Qt::CTRL | Qt::Key_Plus) << QKeySequence(Qt::CTRL | Qt::Key_Equal), nullptr},
      {&TfrmMain::actZoomOut, "Zoom ou&t", keys(QKeySequence::ZoomOut, Qt::CTRL | Qt::Key_Minus), nullptr},
      {&TfrmMain::actZoomFit, "&Fit to window", {QKeySequence(Qt::CTRL | Qt::Key_0)}, nullptr},
      {&TfrmMain::actZoomActual, "&Actual pixels (100 %)", {QKeySequence(Qt::CTRL | Qt::Key_1)}, nullptr},
  };
  mnuPicture = new QMenu(this);
  for (const TActionDesign& d : designs) {
    auto* action = new QAction(QString::fromUtf8(d.Text), this);
    action->setShortcuts(d.Keys);
    action->setShortcutVisibleInContextMenu(true);
    addAction(action);  // the shortcut works wherever the focus is in the window
    mnuPicture->addAction(action);
    if (d.Field == &TfrmMain::actRevert || d.Field == &TfrmMain::actPaste || d.Field == &TfrmMain::actSaveAs)
      mnuPicture->addSeparator();
    if (d.Handler) {
      connect(action, &QAction::triggered, this, [this, h = d.Handler] { GuardedCall([this, h] { (this->*h)(); }); });
    }
    this->*d.Field = action;
  }
  connect(actSave, &QAction::triggered, this, [this] { GuardedCall([this] { Save(); }); });
  connect(actSaveAs, &QAction::triggered, this, [this] { GuardedCall([this] { SaveAs(); }); });
  connect(actZoomIn, &QAction::triggered, imgTest, &TImage::ZoomIn);
  connect(actZoomOut, &QAction::triggered, imgTest, &TImage::ZoomOut);
  connect(actZoomFit, &QAction::triggered, imgTest, &TImage::ZoomToFit);
  connect(actZoomActual, &QAction::triggered, imgTest, &TImage::ZoomToActualPixels);
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { UpdateActions(); });
  UpdateActions();
}

void TfrmMain::UpdateActions() {
  const bool shown = !imgTest->Picture().Empty() && !FHistory.Empty();
  const bool modified = shown && !FHistory.IsSaved();
  const QString name = FFileName.isEmpty() ? PastedName : QFileInfo(FFileName).fileName();
  setWindowTitle(shown ? QStringLiteral("%1[*] - %2").arg(name, ProgramName) : QString(ProgramName));
  setWindowModified(modified);
  actUndo->setEnabled(FHistory.CanUndo());
  actRedo->setEnabled(FHistory.CanRedo());
  actRevert->setEnabled(FHistory.CanRevert());
  actCopy->setEnabled(shown);
  actPaste->setEnabled(MimeDataHasPicture(QGuiApplication::clipboard()->mimeData()));
  actSave->setEnabled(modified);
  actSaveAs->setEnabled(shown);
  for (QAction* zoom : {actZoomIn, actZoomOut, actZoomFit, actZoomActual})
    zoom->setEnabled(!imgTest->Picture().Empty());
}

void TfrmMain::ShowNewPicture(TBitmap APicture, const QString& AFileName) {
  // The dialog's copy and the history first: if either fails, nothing has changed.
  TPictureHistory history(FHistory.Limit());
  history.Start(APicture, !AFileName.isEmpty());
  dlgPreview->SetPicture(APicture);
  FHistory = std::move(history);
  FFileName = AFileName;
  imgTest->Picture() = std::move(APicture);
  imgTest->Invalidate();
  UpdateActions();
}

void TfrmMain::ShowState(TBitmap AState) {
  imgTest->Picture() = std::move(AState);
  imgTest->Invalidate();
  UpdateActions();
}

void TfrmMain::RecordShownPicture() {
  try {
    FHistory.Record(imgTest->Picture());
  } catch (const std::bad_alloc&) {
    // Room from the oldest steps, down to the one that must stay.
    const uint64_t limit = FHistory.Limit();
    FHistory.SetLimit(0);
    FHistory.SetLimit(limit);
    FHistory.Record(imgTest->Picture());
  }
  UpdateActions();
}

void TfrmMain::ShowHistoryStep(const TBitmap& (TPictureHistory::*AMove)(), const TBitmap& (TPictureHistory::*ABack)()) {
  TBitmap state;
  try {
    state = (FHistory.*AMove)();
  } catch (...) {
    (FHistory.*ABack)();  // no copy to show: the history stays with the picture shown
    throw;
  }
  ShowState(std::move(state));
}

void TfrmMain::Undo() {
  if (FHistory.CanUndo()) ShowHistoryStep(&TPictureHistory::Undo, &TPictureHistory::Redo);
}

void TfrmMain::Redo() {
  if (FHistory.CanRedo()) ShowHistoryStep(&TPictureHistory::Redo, &TPictureHistory::Undo);
}

void TfrmMain::Revert() {
  if (!FHistory.CanRevert()) return;
  TBitmap opened = FHistory.Opened();
  FHistory.Revert();
  ShowState(std::move(opened));
}

void TfrmMain::CopyPicture() {
  if (imgTest->Picture().Empty()) return;
  QGuiApplication::clipboard()->setImage(ToQImage(imgTest->Picture()));
}

void TfrmMain::PastePicture() {
  TBitmap pasted = PictureFromMimeData(QGuiApplication::clipboard()->mimeData());
  pasted.SetPixelFormat(pf24bit);
  if (!MaybeSaveChanges()) return;
  ShowNewPicture(std::move(pasted), QString());
}

bool TfrmMain::WritePicture(const QString& AFileName) {
  if (WritableExtensionOf(AFileName).isEmpty()) {
    QStringList types;
    for (const std::string& e : WritablePictureExtensions()) types << QString::fromStdString(e);
    throw EPlatformError(QStringLiteral("Cannot write \"%1\": pictures are written as %2")
                             .arg(AFileName, types.join(QStringLiteral(", ")))
                             .toStdString());
  }
  {
    const TBusyCursor busy;
    SavePicture(imgTest->Picture(), AFileName);
  }
  FFileName = AFileName;
  FHistory.MarkSaved();
  UpdateActions();
  return true;
}

bool TfrmMain::Save() {
  if (imgTest->Picture().Empty()) return false;
  // A type that is not written (a metafile, an icon, a GIF) is never overwritten in another.
  if (!FFileName.isEmpty() && !WritableExtensionOf(FFileName).isEmpty()) return WritePicture(FFileName);
  return SaveAs();
}

bool TfrmMain::SaveAs() {
  if (imgTest->Picture().Empty()) return false;
  // The opened file's folder and base name; its type when writable, else PNG.
  QString proposed;
  if (FFileName.isEmpty()) {
    proposed = QDir::home().filePath(PastedName + QStringLiteral(".png"));
  } else {
    const QFileInfo info(FFileName);
    const QString ext = WritableExtensionOf(FFileName);
    proposed = info.dir().filePath(info.completeBaseName() + '.' + (ext.isEmpty() ? QStringLiteral("png") : ext));
  }
  const QString file = dlgSave ? dlgSave(this, proposed) : QString();
  if (file.isEmpty()) return false;
  return WritePicture(file);
}

bool TfrmMain::MaybeSaveChanges() {
  if (!isWindowModified()) return true;
  const QString name = FFileName.isEmpty() ? PastedName : QFileInfo(FFileName).fileName();
  const TSaveAnswer answer = FAskSaveChanges ? FAskSaveChanges(this, name) : saCancel;
  if (answer == saDiscard) return true;
  if (answer == saCancel) return false;
  bool saved = false;
  GuardedCall([&] { saved = Save(); });
  return saved;
}

void TfrmMain::closeEvent(QCloseEvent* AEvent) {
  if (MaybeSaveChanges()) {
    AEvent->accept();
  } else {
    AEvent->ignore();
  }
}

void TfrmMain::contextMenuEvent(QContextMenuEvent* AEvent) {
  // On the picture: a right click there, or the menu key anywhere in the window.
  const bool onPicture = imgTest->geometry().contains(AEvent->pos());
  if (AEvent->reason() == QContextMenuEvent::Mouse && !onPicture) {
    AEvent->ignore();
    return;
  }
  UpdateActions();
  const QPoint at = AEvent->reason() == QContextMenuEvent::Mouse ? AEvent->globalPos()
                                                                 : imgTest->mapToGlobal(imgTest->rect().center());
  mnuPicture->exec(at);
}

}  // namespace lumaret
