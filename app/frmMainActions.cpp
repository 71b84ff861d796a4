// The main window's actions beyond the button bar: Save and Save As, Undo, Redo and Revert,
// the clipboard, the question about unsaved changes and the picture's context menu.
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>
#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <lumaret/dialog/gxErrorReport.h>
#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/qt/BitmapQt.h>

#include "app/BusyCursor.h"
#include "app/frmMain.h"

namespace lumaret {
namespace {

const QString AppName = QStringLiteral("Lumaret");
const QString PastedName = QStringLiteral("Pasted picture");

// The writable types, the extensions of one type together ("jpeg jpg"), in the table's order.
std::vector<QStringList> WritableTypes() {
  std::vector<QStringList> result;
  for (const TPictureFileType& type : PictureFileTypes()) {
    if (!type.Writable) continue;
    QStringList extensions;
    for (const std::string& e : type.Extensions) extensions << QString::fromStdString(e);
    result.push_back(extensions);
  }
  return result;
}

QString WritableExtensionOf(const QString& AFileName) {
  const QString ext = QFileInfo(AFileName).suffix().toLower();
  for (const std::string& e : WritablePictureExtensions())
    if (ext == QString::fromStdString(e)) return ext;
  return QString();
}

QString NameFilter(const QStringList& AExtensions) {
  QStringList patterns;
  for (const QString& e : AExtensions) patterns << QStringLiteral("*.") + e;
  return QStringLiteral("%1 pictures (%2)").arg(AExtensions.first().toUpper(), patterns.join(' '));
}

}  // namespace

QString SavePictureDialogFilter() {
  QStringList filters;
  for (const QStringList& type : WritableTypes()) filters << NameFilter(type);
  return filters.join(QStringLiteral(";;"));
}

QString ExecuteSavePictureDialog(QWidget* AParent, const QString& AProposed) {
  KeepNoUserSettings();
  QFileDialog dialog(AParent);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(SavePictureDialogFilter());
  const std::vector<QStringList> types = WritableTypes();
  // The chosen type gives the extension of a name typed without one.
  const auto suffixFor = [types](const QString& AFilter) {
    for (const QStringList& type : types)
      if (NameFilter(type) == AFilter) return type.first();
    return QString();
  };
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                   [&dialog, suffixFor](const QString& AFilter) { dialog.setDefaultSuffix(suffixFor(AFilter)); });
  const QString ext = WritableExtensionOf(AProposed);
  for (const QStringList& type : types)
    if (type.contains(ext)) dialog.selectNameFilter(NameFilter(type));
  dialog.setDefaultSuffix(suffixFor(dialog.selectedNameFilter()));
  dialog.setDirectory(QFileInfo(AProposed).absolutePath());
  dialog.selectFile(QFileInfo(AProposed).fileName());
  if (dialog.exec() != QDialog::Accepted) return QString();
  return dialog.selectedFiles().value(0);
}

TfrmMain::TSaveAnswer AskSaveChangesBox(QWidget* AParent, const QString& AName) {
  QMessageBox box(QMessageBox::Warning, AppName, QStringLiteral("\"%1\" has unsaved changes.").arg(AName),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, AParent);
  box.setInformativeText(QStringLiteral("Do you want to save them?"));
  box.setDefaultButton(QMessageBox::Save);
  switch (box.exec()) {
    case QMessageBox::Save: return TfrmMain::saSave;
    case QMessageBox::Discard: return TfrmMain::saDiscard;
    default: return TfrmMain::saCancel;
  }
}

namespace {

// The extension by which the picture reader decodes clipboard data of AFormat ("image/png"),
// empty when it reads no such data.
QString ReadableSuffixOf(const QString& AFormat) {
  if (!AFormat.startsWith(QLatin1String("image/"))) return QString();
  const std::vector<std::string> readable = ReadablePictureExtensions();
  for (const QString& suffix : QMimeDatabase().mimeTypeForName(AFormat).suffixes())
    if (std::find(readable.begin(), readable.end(), suffix.toStdString()) != readable.end()) return suffix;
  return QString();
}

}  // namespace

bool MimeDataHasPicture(const QMimeData* AData) {
  if (!AData) return false;
  if (AData->hasImage()) return true;
  const QStringList formats = AData->formats();
  return std::any_of(formats.begin(), formats.end(), [](const QString& f) { return !ReadableSuffixOf(f).isEmpty(); });
}

TBitmap PictureFromMimeData(const QMimeData* AData) {
  if (!AData) throw EPlatformError("The clipboard holds no picture");
  // Encoded data first, PNG before the others: the reader checks its size before decoding.
  QStringList formats = AData->formats();
  std::stable_partition(formats.begin(), formats.end(), [](const QString& f) { return f == "image/png"; });
  for (const QString& format : formats) {
    const QString suffix = ReadableSuffixOf(format);
    if (suffix.isEmpty()) continue;
    const QByteArray bytes = AData->data(format);
    if (!bytes.isEmpty()) return LoadPictureFromBytes(bytes, suffix);
  }
  if (AData->hasImage()) return PictureFromImage(qvariant_cast<QImage>(AData->imageData()));
  throw EPlatformError(AData->hasText() ? "The clipboard holds text, not a picture" : "The clipboard holds no picture");
}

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
  // In the context menu's order; separators after Revert and Paste.
  const TActionDesign designs[] = {
      {&TfrmMain::actUndo, "&Undo", keys(QKeySequence::Undo), &TfrmMain::Undo},
      {&TfrmMain::actRedo, "&Redo", keys(QKeySequence::Redo), &TfrmMain::Redo},
      {&TfrmMain::actRevert, "Re&vert", {QKeySequence(Qt::CTRL | Qt::Key_R)}, &TfrmMain::Revert},
      {&TfrmMain::actCopy, "&Copy", keys(QKeySequence::Copy), &TfrmMain::CopyPicture},
      {&TfrmMain::actPaste, "&Paste", keys(QKeySequence::Paste), &TfrmMain::PastePicture},
      {&TfrmMain::actOpen, "&Open picture...", keys(QKeySequence::Open), &TfrmMain::btnOpenClick},
      {&TfrmMain::actSave, "&Save", keys(QKeySequence::Save), nullptr},
      {&TfrmMain::actSaveAs, "Save &as...", keys(QKeySequence::SaveAs, Qt::CTRL | Qt::SHIFT | Qt::Key_S), nullptr},
  };
  mnuPicture = new QMenu(this);
  for (const TActionDesign& d : designs) {
    auto* action = new QAction(QString::fromUtf8(d.Text), this);
    action->setShortcuts(d.Keys);
    action->setShortcutVisibleInContextMenu(true);
    addAction(action);  // the shortcut works wherever the focus is in the window
    mnuPicture->addAction(action);
    if (d.Field == &TfrmMain::actRevert || d.Field == &TfrmMain::actPaste) mnuPicture->addSeparator();
    if (d.Handler) {
      connect(action, &QAction::triggered, this, [this, h = d.Handler] { GuardedCall([this, h] { (this->*h)(); }); });
    }
    this->*d.Field = action;
  }
  connect(actSave, &QAction::triggered, this, [this] { GuardedCall([this] { Save(); }); });
  connect(actSaveAs, &QAction::triggered, this, [this] { GuardedCall([this] { SaveAs(); }); });
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { UpdateActions(); });
  UpdateActions();
}

void TfrmMain::UpdateActions() {
  const bool shown = !imgTest->Picture().Empty() && !FHistory.Empty();
  const bool modified = shown && !FHistory.IsSaved();
  const QString name = FFileName.isEmpty() ? PastedName : QFileInfo(FFileName).fileName();
  setWindowTitle(shown ? QStringLiteral("%1[*] - %2").arg(name, AppName) : AppName);
  setWindowModified(modified);
  actUndo->setEnabled(FHistory.CanUndo());
  actRedo->setEnabled(FHistory.CanRedo());
  actRevert->setEnabled(FHistory.CanRevert());
  actCopy->setEnabled(shown);
  actPaste->setEnabled(MimeDataHasPicture(QGuiApplication::clipboard()->mimeData()));
  actSave->setEnabled(modified);
  actSaveAs->setEnabled(shown);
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
