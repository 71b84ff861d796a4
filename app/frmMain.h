#pragma once
// TfrmMain: the program's main window. It shows the opened picture scaled to fit above a
// bar of five buttons; four open the preview dialog for one filter group each, the fifth
// opens a picture. The window holds the current group and the stored settings, prepares
// the dialog from them, answers its two events and applies the filter to the shown
// picture on OK. Beside the bar, actions with the standard shortcuts and a context menu on
// the picture save it, undo and redo filters, revert, copy and paste through the clipboard,
// and zoom the picture (TImage pans and zooms it with the mouse as well); unsaved changes
// are never dropped without asking. Opening, the filter on OK and saving run off the GUI
// thread (TBackgroundWork), one at a time: meanwhile the window repaints, its buttons and
// actions but the zoom are disabled, a progress dialog with Cancel shows after 0.3 s, and
// closing waits for the work. Cancel leaves the picture, the history, the unsaved mark and
// every file as they were. Every handler that can fail runs through GuardedCall, so an
// error is reported in a message box and the program goes on.
#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <lumaret/dialog/gxFilterPreviewDialog.h>
#include <lumaret/pictureio/Metadata.h>
#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/pictureio/SaveOptions.h>
#include <lumaret/platform/Bitmap.h>
#include <lumaret/settings/FilterSettings.h>
#include <lumaret/settings/PictureHistory.h>

#include "app/BackgroundWork.h"
#include "app/Image.h"
#include "app/PictureDialogs.h"

namespace lumaret {

class TfrmMain : public QWidget {
  Q_OBJECT
 public:
  // Returns the file chosen in the open-picture dialog, or an empty string on Cancel.
  using TOpenPictureDialog = std::function<QString(QWidget* AParent)>;
  // Shows one text in a simple message box with an OK button.
  using TShowMessage = std::function<void(const QString& AText)>;
  // Returns the file chosen in the save-picture dialog, AProposed offered first, or an empty
  // string on Cancel. The dialog itself asks before a file is overwritten.
  using TSavePictureDialog = std::function<QString(QWidget* AParent, const QString& AProposed)>;
  // Returns the file chosen to save a recipe in, AProposed offered first, or an empty
  // string on Cancel.
  using TSaveRecipeDialog = std::function<QString(QWidget* AParent, const QString& AProposed)>;
  // Asks whether the unsaved changes of the picture named AName are saved first.
  using TAskSaveChanges = std::function<TSaveAnswer(QWidget* AParent, const QString& AName)>;
  // Asks how a picture of AType (one that takes a quality) is saved, AProposed offered
  // first; nullopt on Cancel.
  using TSaveOptionsDialog = std::function<std::optional<TSaveOptions>(QWidget* AParent, const TPictureFileType& AType,
                                                                       const TSaveOptions& AProposed)>;

  explicit TfrmMain(QWidget* AParent = nullptr);
  ~TfrmMain() override;

  // Components, in declaration order (dlgOpen is the open-picture dialog seam below).
  TgxFilterPreviewDialog* dlgPreview = nullptr;
  TImage* imgTest = nullptr;
  QWidget* Panel1 = nullptr;
  QPushButton* btnBlur = nullptr;
  QPushButton* btnOpen = nullptr;
  QPushButton* btnAdjColor = nullptr;
  QPushButton* btnMisc = nullptr;
  QPushButton* btnMisc2 = nullptr;
  TImage* imgShade = nullptr;

  // The actions, each with its shortcut, in the context menu of the picture (mnuPicture).
  QAction* actUndo = nullptr;
  QAction* actRedo = nullptr;
  QAction* actRevert = nullptr;
  QAction* actCopy = nullptr;
  QAction* actPaste = nullptr;
  QAction* actOpen = nullptr;
  QAction* actSave = nullptr;
  QAction* actSaveAs = nullptr;
  QAction* actCopyCommand = nullptr;
  QAction* actSaveRecipe = nullptr;
  QAction* actZoomIn = nullptr;
  QAction* actZoomOut = nullptr;
  QAction* actZoomFit = nullptr;
  QAction* actZoomActual = nullptr;
  QMenu* mnuPicture = nullptr;

  // Handlers; the button handlers let errors pass (their slots report them).
  void btnBlurClick();
  void btnOpenClick();
  void dlgPreviewImageProcess(QObject* ASender, TBitmap& ABitmap);
  void dlgPreviewControlChange(QObject* ASender, int32_t AIdx, int32_t AValue);
  void FormCreate();
  void btnAdjColorClick();
  void btnMiscClick();
  void btnMisc2Click();
  void FormResize();
  // Runs the filter that the current group and its mode select, with the stored settings,
  // under the open dialog's seed.
  void ApplyFilter(TBitmap& ABitmap);

  // Loads a picture file into the shown picture and the dialog's Picture, as a new history;
  // with unsaved changes it first asks whether to save them (Cancel keeps all as it was).
  // On any failure, or Cancel while it loads, both stay as they were; an error passes to
  // the caller.
  void OpenPictureFile(const QString& AFileName);

  // Save writes the shown picture back to its file when that type is writable and is Save
  // As otherwise; Save As asks for a name. A type that takes a quality asks its options
  // (TSaveOptionsDialog) at the first save to it, then keeps them for the rest of the
  // window's life; Save As asks them again, the kept ones offered. True when the picture
  // was written; a failed or cancelled write keeps the picture, its unsaved mark and the
  // old file (a failure raises its error).
  bool Save();
  bool SaveAs();
  void Undo();
  void Redo();
  // Back to the picture as opened or pasted, as one more undoable step.
  void Revert();
  void CopyPicture();
  // The clipboard's picture as a new, unsaved picture; an error when it holds none.
  void PastePicture();
  // With unsaved changes: asks, saves on Save; true when the caller may go on.
  bool MaybeSaveChanges();
  // The steps applied since the picture was opened (the undo history's current ones), as a
  // lumaret-filter command line onto the clipboard, or as a recipe file.
  QString StepsCommand() const;
  void CopyAsCommand();
  bool SaveRecipe();

  // The file the shown picture was opened from or last saved to (empty: none, or pasted).
  const QString& FileName() const { return FFileName; }
  const TPictureHistory& History() const { return FHistory; }
  TPictureHistory& History() { return FHistory; }

  const TFilterSettings& Settings() const { return FSettings; }
  TFilterSettings& Settings() { return FSettings; }

  // True while opening, a filter on OK or a save runs (no other starts meanwhile).
  bool Working() const { return FWork != nullptr; }

  // Seams: the dialogs and the simple message box (defaults: the real ones), and the stop
  // points of the work off the GUI thread (TBackgroundWork::TStopPointHook; default none).
  void SetOpenPictureDialog(TOpenPictureDialog ADialog) { dlgOpen = std::move(ADialog); }
  void SetShowMessage(TShowMessage AShow) { FShowMessage = std::move(AShow); }
  void SetSavePictureDialog(TSavePictureDialog ADialog) { dlgSave = std::move(ADialog); }
  void SetAskSaveChanges(TAskSaveChanges AAsk) { FAskSaveChanges = std::move(AAsk); }
  void SetSaveRecipeDialog(TSaveRecipeDialog ADialog) { dlgRecipe = std::move(ADialog); }
  void SetSaveOptionsDialog(TSaveOptionsDialog ADialog) { dlgSaveOptions = std::move(ADialog); }
  void SetWorkStopPointHook(TBackgroundWork::TStopPointHook AHook) { FWorkHook = std::move(AHook); }

  static constexpr int DesignClientWidth = 620;
  static constexpr int DesignClientHeight = 452;
  static constexpr int BarHeight = 41;
  static constexpr int StripHeight = 3;

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;
  void dragEnterEvent(QDragEnterEvent* AEvent) override;
  void dropEvent(QDropEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void contextMenuEvent(QContextMenuEvent* AEvent) override;

 private:
  void RunGroup(int32_t AGroup);
  void AlignControls();
  void ShowMessage(const QString& AText);
  void CreateActions();
  // The title, the unsaved mark and which actions can run, from the picture and history.
  void UpdateActions();
  // Runs AWork off the GUI thread as the window's one work, AText in its progress dialog:
  // true when it completed, false when it was cancelled; its error passes on.
  bool RunWork(const QString& AText, const std::function<void()>& AWork);
  // The step that the open dialog's previews and its OK run.
  TFilterStep DialogStep() const { return {FSettings, FDialogSeed}; }
  // Shows a new picture with a new history; AFileName is empty for a pasted one.
  void ShowNewPicture(TBitmap APicture, const QString& AFileName);
  // Shows the history's current state: its own pixels, not a copy.
  void ShowCurrentState();
  void RecordShownPicture(TPictureHistory::TState AAfter, const std::optional<TFilterStep>& AStep);
  // The options of a save to AFileName (see Save); nullopt when their dialog was cancelled.
  std::optional<TSaveOptions> SaveOptionsFor(const QString& AFileName, bool AAsk);
  bool WritePicture(const QString& AFileName, const TSaveOptions& AOptions);

  TOpenPictureDialog dlgOpen;
  TSavePictureDialog dlgSave;
  TSaveRecipeDialog dlgRecipe;
  TSaveOptionsDialog dlgSaveOptions;
  TShowMessage FShowMessage;
  TAskSaveChanges FAskSaveChanges;
  TFilterSettings FSettings;
  TPictureHistory FHistory;
  QString FFileName;
  // The file the history started from (empty: pasted): the input of its steps, whose seeds
  // are taken for its name as lumaret-filter takes them.
  QString FSourceName;
  // While a group's dialog is open: the seed of its step. Every preview and the step on OK
  // draw from it, so that what the preview shows is what OK applies and what the recipe
  // repeats.
  std::optional<uint64_t> FDialogSeed;
  TPictureMetadata FMetadata;  // the opened file's, written into every save of the picture
  // The options chosen for each type that takes a quality, by its first extension.
  std::map<std::string, TSaveOptions> FSaveOptions;
  TBackgroundWork* FWork = nullptr;  // the work that runs, if any
  bool FCloseWhenDone = false;       // closing was asked for while it ran
  TBackgroundWork::TStopPointHook FWorkHook;
};

}  // namespace lumaret
