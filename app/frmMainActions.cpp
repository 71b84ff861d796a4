// The main window's actions beyond the button bar: Save and Save As, Undo, Redo and Revert,
// copy and paste, the question about unsaved changes and the picture's context menu.
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <lumaret/dialog/gxErrorReport.h>
#include <lumaret/jobs/Recipe.h>
#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/pictureio/SaveFile.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/qt/BitmapQt.h>

#include "app/Clipboard.h"
#include "app/Program.h"
#include "app/frmMain.h"

namespace lumaret {
namespace {

// Carries commands from their actions to the picture history and from there to the screen. Undo,
// Redo, Revert and Paste change or replace FHistory, and ShowCurrentState then hands its current
// state to imgTest and lets UpdateActions derive the title and the enabled actions. Saving runs
// from Save or SaveAs through SaveOptionsFor to WritePicture, which writes inside RunWork while
// FWork is set. Paste and closing first pass MaybeSaveChanges, which reads the modified flag set
// by UpdateActions, so a change of the history must be followed by UpdateActions.
const QString PastedName = QStringLiteral("Pasted picture");

}  // namespace

// Builds the actions and the context menu from one table. A row with a null handler is connected
// by hand below the loop: Save, SaveAs and SaveRecipe return bool and do not fit the handler type,
// and the zoom belongs to imgTest, which must exist by now. UpdateActions comes last because it
// uses every action field.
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
  // Redo also on Ctrl+Y, as on many desktops, where the platform's keys lack it.
  QList<QKeySequence> redo = keys(QKeySequence::Redo);
  if (!redo.contains(QKeySequence(Qt::CTRL | Qt::Key_Y))) redo << QKeySequence(Qt::CTRL | Qt::Key_Y);
  // In the context menu's order; separators after Revert, Paste, Save as and Save recipe.
  const TActionDesign designs[] = {
      {&TfrmMain::actUndo, "&Undo", keys(QKeySequence::Undo), &TfrmMain::Undo},
      {&TfrmMain::actRedo, "&Redo", redo, &TfrmMain::Redo},
      {&TfrmMain::actRevert, "Re&vert", {QKeySequence(Qt::CTRL | Qt::Key_R)}, &TfrmMain::Revert},
      {&TfrmMain::actCopy, "&Copy", keys(QKeySequence::Copy), &TfrmMain::CopyPicture},
      {&TfrmMain::actPaste, "&Paste", keys(QKeySequence::Paste), &TfrmMain::PastePicture},
      {&TfrmMain::actOpen, "&Open picture...", keys(QKeySequence::Open), &TfrmMain::btnOpenClick},
      {&TfrmMain::actSave, "&Save", keys(QKeySequence::Save), nullptr},
      {&TfrmMain::actSaveAs, "Save &as...", keys(QKeySequence::SaveAs, Qt::CTRL | Qt::SHIFT | Qt::Key_S), nullptr},
      {&TfrmMain::actCopyCommand, "Copy as co&mmand", {}, &TfrmMain::CopyAsCommand},
      {&TfrmMain::actSaveRecipe, "Save &recipe...", {}, nullptr},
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
    if (d.Field == &TfrmMain::actRevert || d.Field == &TfrmMain::actPaste || d.Field == &TfrmMain::actSaveAs ||
        d.Field == &TfrmMain::actSaveRecipe)
      mnuPicture->addSeparator();
    if (d.Handler) {
      // The handler is copied into the lambda, since the table is a local array that is gone by
      // the time the action is triggered.
      connect(action, &QAction::triggered, this, [this, h = d.Handler] { GuardedCall([this, h] { (this->*h)(); }); });
    }
    this->*d.Field = action;
  }
  connect(actSave, &QAction::triggered, this, [this] { GuardedCall([this] { Save(); }); });
  connect(actSaveAs, &QAction::triggered, this, [this] { GuardedCall([this] { SaveAs(); }); });
  connect(actSaveRecipe, &QAction::triggered, this, [this] { GuardedCall([this] { SaveRecipe(); }); });
  connect(actZoomIn, &QAction::triggered, imgTest, &TImage::ZoomIn);
  connect(actZoomOut, &QAction::triggered, imgTest, &TImage::ZoomOut);
  connect(actZoomFit, &QAction::triggered, imgTest, &TImage::ZoomToFit);
  connect(actZoomActual, &QAction::triggered, imgTest, &TImage::ZoomToActualPixels);
  // Paste depends on what the clipboard holds, which other programs change too.
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { UpdateActions(); });
  UpdateActions();
}

// Computes everything anew from the picture, the history, the file names, the clipboard and
// Working(), so it may be called at any time and as often as needed.
void TfrmMain::UpdateActions() {
  const bool shown = !imgTest->Picture().Empty() && !FHistory.Empty();
  const bool modified = shown && !FHistory.IsSaved();
  const QString name = FFileName.isEmpty() ? PastedName : QFileInfo(FFileName).fileName();
  // Qt shows the [*] as an asterisk while the window is marked modified, and as nothing otherwise.
  // Both names go into one arg call, so a "%2" within a file name is not replaced.
  setWindowTitle(shown ? QStringLiteral("%1[*] - %2").arg(name, ProgramName) : QString(ProgramName));
  setWindowModified(modified);
  // While work runs only the view changes: the zoom.
  const bool idle = !Working();
  Panel1->setEnabled(idle);
  actUndo->setEnabled(idle && FHistory.CanUndo());
  actRedo->setEnabled(idle && FHistory.CanRedo());
  actRevert->setEnabled(idle && FHistory.CanRevert());
  actCopy->setEnabled(idle && shown);
  actPaste->setEnabled(idle && MimeDataHasPicture(QGuiApplication::clipboard()->mimeData()));
  actOpen->setEnabled(idle);
  actSave->setEnabled(idle && modified);
  actSaveAs->setEnabled(idle && shown);
  // CurrentSteps may hold no list at all or an empty one; neither gives a command or a recipe.
  const bool steps = shown && FHistory.CurrentSteps() && !FHistory.CurrentSteps()->empty();
  actCopyCommand->setEnabled(idle && steps && !FSourceName.isEmpty());
  actSaveRecipe->setEnabled(idle && steps);
  for (QAction* zoom : {actZoomIn, actZoomOut, actZoomFit, actZoomActual})
    zoom->setEnabled(!imgTest->Picture().Empty());
}

// Runs AWork with FWork set and the actions locked, and returns what Run reports; WritePicture
// takes false as "not written". The guard is declared after the work object, so it is destroyed
// first: FWork is cleared before the object it points to goes away, also when an exception leaves
// this method.
bool TfrmMain::RunWork(const QString& AText, const std::function<void()>& AWork) {
  TBackgroundWork work(this, AText, FWorkHook);
  // The disabled bar takes the focus from its button; it comes back there.
  const QPointer<QWidget> focused = QApplication::focusWidget();
  FWork = &work;
  UpdateActions();
  const auto done = qScopeGuard([this, focused] {
    FWork = nullptr;
    UpdateActions();
    const QWidget* now = QApplication::focusWidget();
    // Only when the focus went nowhere or to the window itself; a widget that has taken it since
    // keeps it. The QPointer is null if the old widget was destroyed meanwhile.
    if (focused && (!now || now == this)) focused->setFocus();
    // The exchange clears the request, so one refused close leads to one new attempt. The timer
    // puts it off until the event loop turns, when the caller has finished: after a save,
    // WritePicture has then called MarkSaved and the question is not asked needlessly.
    if (std::exchange(FCloseWhenDone, false))
      QTimer::singleShot(0, this, [this] {
        if (isVisible()) close();
      });
  });
  return work.Run(AWork);
}

// Starts a new history with the limit of the old one. An empty AFileName stands for a pasted
// picture: it is titled PastedName, Save turns to SaveAs, and StepsCommand gives nothing.
void TfrmMain::ShowNewPicture(TBitmap APicture, const QString& AFileName) {
  // The dialog's copy and the history first: if either fails, nothing has changed.
  TPictureHistory history(FHistory.Limit());
  history.Start(std::make_shared<const TBitmap>(std::move(APicture)), !AFileName.isEmpty());
  dlgPreview->SetPicture(history.Current());
  FHistory = std::move(history);
  FFileName = AFileName;
  // Both names start equal, but WritePicture later changes FFileName alone. FSourceName goes on
  // naming the file the recorded steps start from.
  FSourceName = AFileName;
  ShowCurrentState();
}

// The picture is set first, because UpdateActions asks imgTest whether it has one.
void TfrmMain::ShowCurrentState() {
  imgTest->SetPicture(FHistory.CurrentState());
  UpdateActions();
}

void TfrmMain::RecordShownPicture(TPictureHistory::TState AAfter, const std::optional<TFilterStep>& AStep) {
  FHistory.Record(std::move(AAfter), AStep);
  ShowCurrentState();
}

// The conditions of the action's enabled state are checked here again, so they hold for a direct
// call as well.
void TfrmMain::Undo() {
  if (Working() || !FHistory.CanUndo()) return;
  FHistory.Undo();
  ShowCurrentState();
}

void TfrmMain::Redo() {
  if (Working() || !FHistory.CanRedo()) return;
  FHistory.Redo();
  ShowCurrentState();
}

void TfrmMain::Revert() {
  if (Working() || !FHistory.CanRevert()) return;
  FHistory.Revert();
  ShowCurrentState();
}

void TfrmMain::CopyPicture() {
  if (imgTest->Picture().Empty()) return;
  QGuiApplication::clipboard()->setImage(ToQImage(imgTest->Picture()));
}

// The clipboard is read and converted before the question about unsaved changes. A conversion that
// throws therefore costs the user no answer, and a clipboard that changes while the question is
// open does not matter.
void TfrmMain::PastePicture() {
  if (Working()) return;
  TBitmap pasted = PictureFromMimeData(QGuiApplication::clipboard()->mimeData());
  pasted.SetPixelFormat(pf24bit);
  if (!MaybeSaveChanges()) return;
  // Otherwise WritePicture would put the metadata of the file opened before into the pasted
  // picture.
  FMetadata = {};
  ShowNewPicture(std::move(pasted), QString());
}

// Throws for a type that cannot be written, before any work starts. The new name and the saved
// mark are set only after the work is done, so a failed or unfinished write leaves the window
// modified under its old name.
bool TfrmMain::WritePicture(const QString& AFileName, const TSaveOptions& AOptions) {
  if (WritableExtensionOf(AFileName).isEmpty()) {
    QStringList types;
    for (const std::string& e : WritablePictureExtensions()) types << QString::fromStdString(e);
    throw EPlatformError(QStringLiteral("Cannot write \"%1\": pictures are written as %2")
                             .arg(AFileName, types.join(QStringLiteral(", ")))
                             .toStdString());
  }
  // The shown pixels are the history's current state, which nothing changes meanwhile; so is
  // the opened file's metadata, written always (the tool is there to strip it).
  const TPictureHistory::TState picture = imgTest->SharedPicture();
  const TPictureMetadata* metadata = &FMetadata;
  const QString text = QStringLiteral("Saving \"%1\"...").arg(QFileInfo(AFileName).fileName());
  if (!RunWork(text, [&] { SavePicture(*picture, AFileName, AOptions, metadata); })) return false;
  FFileName = AFileName;
  FHistory.MarkSaved();
  UpdateActions();
  return true;
}

// True only when the picture has been written; MaybeSaveChanges relies on this before it lets the
// picture go. A cancelled dialog gives false.
bool TfrmMain::Save() {
  if (Working() || imgTest->Picture().Empty()) return false;
  // A type that is not written (a metafile, an icon, a GIF) is never overwritten in another.
  if (FFileName.isEmpty() || WritableExtensionOf(FFileName).isEmpty()) return SaveAs();
  // Without AAsk the options chosen earlier for this type are used again, so the dialog comes up
  // only while there are none.
  const std::optional<TSaveOptions> options = SaveOptionsFor(FFileName, false);
  return options && WritePicture(FFileName, *options);
}

bool TfrmMain::SaveAs() {
  if (Working() || imgTest->Picture().Empty()) return false;
  // The opened file's folder and base name; its type when writable, else PNG.
  QString proposed;
  if (FFileName.isEmpty()) {
    proposed = QDir::home().filePath(PastedName + QStringLiteral(".png"));
  } else {
    const QFileInfo info(FFileName);
    const QString ext = WritableExtensionOf(FFileName);
    // Only the last extension is replaced: "trip.2.gif" is proposed as "trip.2.png", as GIF is not
    // written.
    proposed = info.dir().filePath(info.completeBaseName() + '.' + (ext.isEmpty() ? QStringLiteral("png") : ext));
  }
  // An unset dlgSave counts as a cancelled dialog.
  const QString file = dlgSave ? dlgSave(this, proposed) : QString();
  if (file.isEmpty()) return false;
  const std::optional<TSaveOptions> options = SaveOptionsFor(file, true);
  return options && WritePicture(file, *options);
}

// An empty result means the user cancelled; types without a quality setting get default options
// and no question. An unwritable type gets them too, and WritePicture then refuses it with its
// message.
std::optional<TSaveOptions> TfrmMain::SaveOptionsFor(const QString& AFileName, bool AAsk) {
  const std::optional<TPictureFileType> type = WritableTypeOf(AFileName);
  if (!type || !type->TakesQuality) return TSaveOptions{};
  // Keyed by the type's first extension, so all extensions of a type share one entry.
  const std::string& key = type->Extensions.front();
  const auto kept = FSaveOptions.find(key);
  if (kept != FSaveOptions.end() && !AAsk) return kept->second;
  const TSaveOptions proposed = kept != FSaveOptions.end() ? kept->second : DefaultSaveOptions(*type);
  const std::optional<TSaveOptions> chosen = dlgSaveOptions ? dlgSaveOptions(this, *type, proposed) : proposed;
  // Kept before anything is written, so the choice is proposed again even after a failed write.
  if (chosen) FSaveOptions[key] = *chosen;
  return chosen;
}

// True means the caller may drop the shown picture: nothing was modified, the user discarded the
// changes, or they have been saved.
bool TfrmMain::MaybeSaveChanges() {
  if (!isWindowModified()) return true;
  const QString name = FFileName.isEmpty() ? PastedName : QFileInfo(FFileName).fileName();
  // With nobody to ask, the changes are kept.
  const TSaveAnswer answer = FAskSaveChanges ? FAskSaveChanges(this, name) : saCancel;
  if (answer == saDiscard) return true;
  if (answer == saCancel) return false;
  bool saved = false;
  // If Save throws, saved stays false and the picture is kept.
  GuardedCall([&] { saved = Save(); });
  return saved;
}

void TfrmMain::closeEvent(QCloseEvent* AEvent) {
  if (FWork) {
    // Never while work runs: the window closes once it is done, asking then as always.
    AEvent->ignore();
    // RunWork's guard picks this up and calls close() again, which comes back here with FWork
    // null.
    FCloseWhenDone = true;
    FWork->ShowNow(QStringLiteral("The window closes once this is done."));
    return;
  }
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
  // The menu key has no mouse position of its own, so the menu opens at the picture's centre.
  const QPoint at = AEvent->reason() == QContextMenuEvent::Mouse ? AEvent->globalPos()
                                                                 : imgTest->mapToGlobal(imgTest->rect().center());
  mnuPicture->exec(at);
}

// For "/p/cat.gif" with two steps the line is, quoting aside, lumaret-filter, the first step's
// words, --then, the second step's words, /p/cat.gif /p/cat-lumaret.png. It names FSourceName and
// not FFileName, because after a save the latter may already contain the steps' result. Empty when
// there are no steps or no source file.
QString TfrmMain::StepsCommand() const {
  const std::optional<TFilterSteps>& steps = FHistory.CurrentSteps();
  if (!steps || steps->empty() || FSourceName.isEmpty()) return {};
  // The result beside the opened file, in its type when writable (else PNG).
  const QFileInfo source(FSourceName);
  const QString ext = WritableExtensionOf(FSourceName);
  const QString output = source.dir().filePath(source.completeBaseName() + QStringLiteral("-lumaret.") +
                                               (ext.isEmpty() ? QStringLiteral("png") : ext));
  std::string line = "lumaret-filter";
  for (size_t i = 0; i < steps->size(); ++i) {
    if (i > 0) line += " --then";
    // Quoted word by word, so the spaces between the words still separate arguments.
    for (const std::string& w : StepWords((*steps)[i])) line += " " + ShellQuoted(w);
  }
  line += " " + ShellQuoted(FSourceName.toStdString()) + " " + ShellQuoted(output.toStdString());
  return QString::fromStdString(line);
}

void TfrmMain::CopyAsCommand() {
  const QString command = StepsCommand();
  // Without a command the clipboard keeps its content.
  if (!command.isEmpty()) QGuiApplication::clipboard()->setText(command);
}

// Proposes "/p/cat.recipe" for "/p/cat.png", and "Pasted picture.recipe" in the home folder for a
// pasted picture. FFileName and the saved mark stay as they are: a written recipe does not count
// as saving the picture.
bool TfrmMain::SaveRecipe() {
  if (Working()) return false;
  const std::optional<TFilterSteps>& steps = FHistory.CurrentSteps();
  if (!steps || steps->empty()) return false;
  const QFileInfo source(FSourceName.isEmpty() ? QDir::home().filePath(PastedName) : FSourceName);
  const QString proposed = source.dir().filePath(source.completeBaseName() + QStringLiteral(".recipe"));
  const QString file = dlgRecipe ? dlgRecipe(this, proposed) : QString();
  if (file.isEmpty()) return false;
  const std::string comment = "The steps applied to " + (FSourceName.isEmpty() ? std::string("a pasted picture")
                                                                               : source.fileName().toStdString());
  const std::string text = RecipeText(*steps, comment);
  TSaveFile out(file);
  // Each part runs only if the one before succeeded, so Commit is not reached after a short write.
  if (!out.open(QIODevice::WriteOnly) ||
      out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !out.Commit())
    throw EPlatformError(
        QStringLiteral("Cannot write the recipe \"%1\": %2").arg(file, out.errorString()).toStdString());
  return true;
}

}  // namespace lumaret
