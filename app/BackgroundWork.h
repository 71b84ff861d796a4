#pragma once
// Long work of the window off the GUI thread: opening a picture, the filter on OK, saving.
// TBackgroundWork runs one piece of work on a thread of its own and waits for it in a local
// event loop, so that the window goes on repainting. After ShowAfterMs a progress dialog
// (TfrmProgress) shows how far the work is, from what it reports through ReportProgress (a
// busy bar while it reports nothing), with Cancel: the work is asked to stop at its next stop
// point (a band of ParallelFor, CheckCancelled; Parallel.h) and the dialog says so until it
// has. The work touches no widget and nothing that the GUI thread changes meanwhile.
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace lumaret {

// The progress dialog: what the work does, how far it is, Cancel. Esc and the close box
// are Cancel too; the dialog stays until its owner closes it.
class TfrmProgress : public QDialog {
  Q_OBJECT
 public:
  TfrmProgress(QWidget* AParent, const QString& AText, std::function<void()> AOnCancel);

  QLabel* lblText = nullptr;
  QProgressBar* barProgress = nullptr;
  QPushButton* btnCancel = nullptr;

  // AFraction 0..1; negative: the work tells none (a busy bar).
  void ShowProgress(double AFraction);
  void reject() override;

 private:
  std::function<void()> FOnCancel;
};

class TBackgroundWork {
 public:
  // Called on the working threads at every stop point, before the work asks whether to stop:
  // a seam for tests, which slow the work with it.
  using TStopPointHook = std::function<void()>;
  static constexpr int ShowAfterMs = 300;

  // AText says what the work does ("Saving "p.png"...") in the dialog, which AParent owns.
  TBackgroundWork(QWidget* AParent, QString AText, TStopPointHook AHook = {});
  ~TBackgroundWork();
  TBackgroundWork(const TBackgroundWork&) = delete;
  TBackgroundWork& operator=(const TBackgroundWork&) = delete;

  // Runs AWork to its end: true when it completed, false when it stopped on Cancel
  // (ECancelled); its error passes on. Once per object.
  bool Run(const std::function<void()>& AWork);
  // As the Cancel button.
  void Cancel();
  // Shows the dialog at once, with ANote below the text.
  void ShowNow(const QString& ANote);
  // The dialog while it is shown, else nullptr.
  TfrmProgress* Dialog() const { return FDialog.get(); }

 private:
  class TObserver;
  QString DialogText() const;
  void ShowDialog();

  QWidget* FParent;
  QString FText, FNote;
  std::unique_ptr<TObserver> FObserver;
  std::unique_ptr<TfrmProgress> FDialog;
};

}  // namespace lumaret
