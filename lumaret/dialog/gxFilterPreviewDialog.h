#pragma once
// TgxFilterPreviewDialog: a non-visual component that opens a modal filter preview dialog.
// The host supplies the picture, the description lines of the controls and its filter
// (OnImageProcess); the component shows the filtered preview and reports OK or Cancel. It
// applies nothing to the host's picture: on OK the host runs its filter on its own copy.
//
// - Execute() is modal and synchronous: it builds a new dialog window, runs it in a nested
//   event loop, stores the window's last bounds in DlgLeft..DlgHeight and destroys the
//   window before returning true (OK) or false (Cancel, Esc, close box). Call it on the
//   GUI thread with a QApplication alive, never from inside its own events. Form() is the
//   window while Execute runs (gxFilterDialogForm.h), nullptr otherwise.
// - The controls come from the control description lines of Controls, the range
//   CtrlBegin..CtrlEnd when UseBeginEnd is set. One line per control, fields split by ":"
//   (captions hold no ":"): "L:caption" a label, "T:min:max:position:frequency" a track
//   bar, "R:caption:state" a radio button (checked when state is 1), "S:pixels" vertical
//   space, stacked top to bottom; other lines yield nothing. Radio buttons and
//   track bars are tagged 1, 2, ... together, in line order. Execute does not write the final positions back into
//   Controls: the host follows them through OnControlChange, and sets the next opening's
//   with SetTrackbarPos / SetRadioBtn (numbered from 1 among the track bars, the radios).
// - Events, called only when set and only while Execute runs: OnImageProcess(Sender,
//   ABitmap) once the window first shows and after every resize; then for each change of
//   a track bar (its position) or a radio button becoming checked (value 1; the radio
//   losing the check stays silent), OnControlChange(Sender, AIdx, AValue) with Sender that
//   control and AIdx its tag, followed by OnImageProcess. Sender of OnImageProcess is the
//   component. ABitmap is a fresh pf24bit copy of Picture scaled to fit the preview; the
//   handler filters it in place. It belongs to the component, lives for the call only and
//   is freed after the event (keep no pointer or reference to it). An exception from a
//   handler goes to the application's error report (gxErrorReport.h); the dialog stays.
// - Writing Controls or Picture copies; the component owns its copies (its Picture is
//   converted to pf24bit), the host keeps its own. The host's bitmap is never touched.
// - The working copy is dropped when Picture is set and when Execute starts, so a preview
//   never shows an earlier picture or opening. At a device pixel ratio above 1 the preview
//   is made at the area's device pixels (ABitmap is that much larger) and shown at that
//   ratio. Captions are plain text; screen readers get a name for every control (a track
//   bar the caption before it) and the preview; a track bar shows its value as a tool tip.
//   Tab stops once in a group of radio buttons, at the checked one.
// - The window opens inside the available area of its screen: a stored or designed size
//   larger than that area is reduced, and the window is moved onto it.
// - Zoom (gxImageView.h): the preview shows the fitted copy above by default; zoomed in
//   (100 % and up to 800 %) or out to any zoom above the fit, it shows the full-size
//   result: OnImageProcess then gets a copy of the whole Picture, so that every pixel shown
//   is the pixel the host's filter gives the full picture. Such a call runs under a seed
//   scope taken from the program-wide generator (Random.h), which it leaves as it was, so
//   a filter that draws from it shows the draws that it then makes on OK. These calls are
//   coalesced: after any number of changes in a row, one call for the latest settings.
// - ProcessOffGuiThread: a host whose OnImageProcess may run on another thread sets it;
//   the full-size calls then run on a worker thread, one at a time, and the dialog stays
//   responsive however long they take (the fitted ones stay on the GUI thread).
//   OnControlChange stays on the GUI thread and never overlaps such a call: a change made
//   meanwhile is reported (each changed control once, at its latest value) when the call
//   returns, and a result for outdated settings is dropped. The handler must not touch
//   widgets then. Execute waits for the running call before it returns, with every change
//   reported. Off (the default), everything runs on the GUI thread.
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <lumaret/platform/Bitmap.h>
#include <lumaret/platform/StringList.h>

class QTimer;
class QWidget;

namespace lumaret {

enum TPosition : uint8_t {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter,
};

using TOnCtrlEvent = std::function<void(QObject* ASender, int32_t AIdx, int32_t AValue)>;
using TOnProcessEvent = std::function<void(QObject* ASender, TBitmap& ABitmap)>;

// An object and one of its methods as an event handler.
template <class T>
TOnCtrlEvent MethodEvent(T* AObject, void (T::*AMethod)(QObject*, int32_t, int32_t)) {
  return [AObject, AMethod](QObject* s, int32_t i, int32_t v) { (AObject->*AMethod)(s, i, v); };
}
template <class T>
TOnProcessEvent MethodEvent(T* AObject, void (T::*AMethod)(QObject*, TBitmap&)) {
  return [AObject, AMethod](QObject* s, TBitmap& b) { (AObject->*AMethod)(s, b); };
}

class TgxFilterDialogForm;
class TgxImageView;

class TgxFilterPreviewDialog : public QObject {
  Q_OBJECT
 public:
  explicit TgxFilterPreviewDialog(QObject* AOwner = nullptr);
  ~TgxFilterPreviewDialog() override;

  bool Execute();
  void SetRadioBtn(int32_t AIndex);
  void SetTrackbarPos(int32_t AIndex, int32_t AValue);

  // Published properties (defaults in brackets).
  const QString& Caption() const { return FCaption; }  // [empty]
  void SetCaption(const QString& AValue) { FCaption = AValue; }
  const TStringList& Controls() const { return FCtrls; }  // [empty list]
  void SetControls(const TStringList& AValue) { FCtrls.Assign(AValue); }
  const TBitmap& Picture() const { return FPicture; }  // [empty bitmap]
  void SetPicture(const TBitmap& AValue);              // also drops the working copy of the previous picture
  TPosition Position() const { return FPosition; }     // [poDefault]
  void SetPosition(TPosition AValue) { FPosition = AValue; }
  int32_t DlgLeft() const { return FLeft; }  // [40]
  void SetDlgLeft(int32_t AValue) { FLeft = AValue; }
  int32_t DlgTop() const { return FTop; }  // [40]
  void SetDlgTop(int32_t AValue) { FTop = AValue; }
  int32_t DlgWidth() const { return FWidth; }  // [600]
  void SetDlgWidth(int32_t AValue) { FWidth = AValue; }
  int32_t DlgHeight() const { return FHeight; }  // [400]
  void SetDlgHeight(int32_t AValue) { FHeight = AValue; }
  int32_t CtrlBegin() const { return FStart; }  // [0]
  void SetCtrlBegin(int32_t AValue) { FStart = AValue; }
  int32_t CtrlEnd() const { return FEnd; }  // [0]
  void SetCtrlEnd(int32_t AValue) { FEnd = AValue; }
  bool UseBeginEnd() const { return FUseBeginEnd; }  // [false]
  void SetUseBeginEnd(bool AValue) { FUseBeginEnd = AValue; }
  const TOnCtrlEvent& OnControlChange() const { return FOnCtrlChg; }  // [none]
  void SetOnControlChange(TOnCtrlEvent AValue) { FOnCtrlChg = std::move(AValue); }
  const TOnProcessEvent& OnImageProcess() const { return FOnProcess; }  // [none]
  void SetOnImageProcess(TOnProcessEvent AValue) { FOnProcess = std::move(AValue); }
  bool ProcessOffGuiThread() const { return FOffThread; }  // [false]
  void SetProcessOffGuiThread(bool AValue) { FOffThread = AValue; }

  // The scaled working copy, kept between openings.
  const TBitmap& WorkingCopy() const { return img; }
  // The open dialog window while Execute runs, nullptr otherwise.
  TgxFilterDialogForm* Form() const { return FForm; }
  // True while a preview call runs on the worker thread.
  bool Processing() const { return FBusy; }

 protected:
  TgxImageView* ImageLink = nullptr;  // the open window's preview image control
  TBitmap img;

 private:
  void DialogResize();
  void RescaleSource();
  void UpdatePreview();
  qreal PreviewRatio() const;
  void ControlChanged(QObject* ASender);

  struct TRenderJob;
  void ReportChange(QObject* ASender);
  void Render();
  void RenderFitted();
  void RenderFull();
  void ShowFitted(const TBitmap& ADest, const QImage& AOriginal, qreal ARatio);
  void ShowFull(TBitmap&& AResult);
  bool FullIsCurrent() const;
  void StartJob();
  void CollectJob();
  void StopWorker();
  void ViewChanged();

  int32_t FLeft = 40, FTop = 40, FWidth = 600, FHeight = 400;
  QString FCaption;
  TStringList FCtrls;
  TBitmap FPicture;
  TPosition FPosition = poDefault;
  int32_t FStart = 0, FEnd = 0;
  bool FUseBeginEnd = false;
  TOnCtrlEvent FOnCtrlChg;
  TOnProcessEvent FOnProcess;
  TgxFilterDialogForm* FForm = nullptr;
  bool FOffThread = false;

  // The preview of one opening: settings changes counted, fitted previews asked for and
  // made, the settings and seed of the shown full-size result.
  uint64_t FGen = 0, FFitWanted = 0, FFitShown = 0;
  std::optional<std::pair<uint64_t, uint64_t>> FFullFor;
  QTimer* FFullTimer = nullptr;  // coalesces the full-size calls on the GUI thread
  std::thread FWorker;
  bool FBusy = false, FClosing = false;
  std::unique_ptr<TRenderJob> FDone;         // written by the worker, read after joining it
  std::vector<QPointer<QObject>> FDeferred;  // changes made while the worker runs
};

}  // namespace lumaret
