#pragma once
// TfrmMain: the program's main window. It shows the opened picture scaled to fit above a
// bar of five buttons; four open the preview dialog for one filter group each, the fifth
// opens a picture. The window holds the current group and the stored settings, prepares
// the dialog from them, answers its two events and applies the filter to the shown
// picture on OK. Beside the bar, actions with the standard shortcuts and a context menu on
// the picture save it, undo and redo filters, revert, and copy and paste through the
// clipboard; unsaved changes are never dropped without asking. Every handler that can fail
// runs through GuardedCall, so an error is reported in a message box and the program goes on.
#include <QAction>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>

#include <lumaret/dialog/gxFilterPreviewDialog.h>
#include <lumaret/platform/Bitmap.h>
#include <lumaret/settings/FilterSettings.h>
#include <lumaret/settings/PictureHistory.h>

namespace lumaret {

// Where a picture of APictureWidth x APictureHeight is drawn in a client area of
// AClientWidth x AClientHeight: scaled to fit (enlarged as well as shrunk) keeping its
// proportions, sizes truncated, and centred (offsets truncated).
struct TDestRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TDestRect&) const = default;
};
TDestRect ProportionalDestRect(int APictureWidth, int APictureHeight, int AClientWidth, int AClientHeight);

// An image control that owns one 24-bit bitmap and paints it, either scaled to fit and
// centred (imgTest) or unscaled at the top left (imgShade). Every paint shows the bitmap as
// it is then; a change in place needs Invalidate to be shown.
class TImage : public QWidget {
  Q_OBJECT
 public:
  enum TMode { imFitCentred, imTopLeft };
  TImage(TMode AMode, QWidget* AParent);

  TBitmap& Picture() { return FPicture; }
  const TBitmap& Picture() const { return FPicture; }
  // Where the picture is drawn in the current client area.
  TDestRect DestRect() const;
  // Schedules a repaint from the bitmap as it is now.
  void Invalidate() { update(); }

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  TMode FMode;
  TBitmap FPicture;
};

// The system colours that the window and the shade strip use (clWindow, clBtnFace,
// clWindowText) taken from a palette, so that ColorToRGB follows the theme.
void SetSystemColorsFromPalette(const QPalette& APalette);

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
  // Asks whether the unsaved changes of the picture named AName are saved first.
  enum TSaveAnswer { saSave, saDiscard, saCancel };
  using TAskSaveChanges = std::function<TSaveAnswer(QWidget* AParent, const QString& AName)>;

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
  // Runs the filter that the current group and its mode select, with the stored settings.
  void ApplyFilter(TBitmap& ABitmap);

  // Loads a picture file into the shown picture and the dialog's Picture, as a new history;
  // with unsaved changes it first asks whether to save them (Cancel keeps all as it was).
  // On any failure both stay as they were and the error passes to the caller.
  void OpenPictureFile(const QString& AFileName);

  // Save writes the shown picture back to its file when that type is writable and is Save
  // As otherwise; Save As asks for a name. True when the picture was written; a failed
  // write raises its error and keeps the picture, its unsaved mark and the old file.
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

  // The file the shown picture was opened from or last saved to (empty: none, or pasted).
  const QString& FileName() const { return FFileName; }
  const TPictureHistory& History() const { return FHistory; }
  TPictureHistory& History() { return FHistory; }

  const TFilterSettings& Settings() const { return FSettings; }
  TFilterSettings& Settings() { return FSettings; }

  // Seams: the open-picture dialog and the simple message box (defaults: the real ones).
  void SetOpenPictureDialog(TOpenPictureDialog ADialog) { dlgOpen = std::move(ADialog); }
  void SetShowMessage(TShowMessage AShow) { FShowMessage = std::move(AShow); }
  void SetSavePictureDialog(TSavePictureDialog ADialog) { dlgSave = std::move(ADialog); }
  void SetAskSaveChanges(TAskSaveChanges AAsk) { FAskSaveChanges = std::move(AAsk); }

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
  // Shows a new picture with a new history; AFileName is empty for a pasted one.
  void ShowNewPicture(TBitmap APicture, const QString& AFileName);
  void ShowState(TBitmap AState);
  void ShowHistoryStep(const TBitmap& (TPictureHistory::*AMove)(), const TBitmap& (TPictureHistory::*ABack)());
  void RecordShownPicture();
  bool WritePicture(const QString& AFileName);

  TOpenPictureDialog dlgOpen;
  TSavePictureDialog dlgSave;
  TShowMessage FShowMessage;
  TAskSaveChanges FAskSaveChanges;
  TFilterSettings FSettings;
  TPictureHistory FHistory;
  QString FFileName;
};

// The default open-picture dialog: every readable picture type, nothing remembered.
QString ExecuteOpenPictureDialog(QWidget* AParent);

// The default save-picture dialog: the writable types, AProposed's type selected, the
// toolkit's overwrite question, nothing remembered.
QString ExecuteSavePictureDialog(QWidget* AParent, const QString& AProposed);
// Its filter: one entry per writable type, the extensions of one type together.
QString SavePictureDialogFilter();
// The default question about unsaved changes: Save, Discard or Cancel.
TfrmMain::TSaveAnswer AskSaveChangesBox(QWidget* AParent, const QString& AName);
// The picture that a clipboard's data holds: encoded picture data of a readable type first
// (decoded by the picture reader, under its memory limit), else an image; an error when
// there is none.
TBitmap PictureFromMimeData(const QMimeData* AData);
bool MimeDataHasPicture(const QMimeData* AData);

// The picture named on a command line (program name first): the first argument that is not
// an option; after "--" every argument counts. Empty when there is none.
QString PictureFromArguments(const QStringList& AArguments);

// Keeps the toolkit from writing user settings (the file dialog's history) for the rest of
// the process: their user scope is pointed at a temporary directory removed at exit. The
// default open-picture dialog calls it before its first opening.
void KeepNoUserSettings();

}  // namespace lumaret
