/*
 * Runs one piece of work on a second thread while the calling thread stays in a nested event loop
 * that serves timers, the dialog and the window. The two sides meet in a small observer of
 * atomics: the work stores a fraction and reads the stop flag, the GUI thread does the reverse. A
 * poll timer carries the fraction to the bar. Cancelling sets the flag and cuts nothing off, so
 * Run returns when the work itself has ended.
 */
#include "app/BackgroundWork.h"

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>
#include <utility>

#include <lumaret/platform/Parallel.h>

#include "app/Program.h"

namespace lumaret {
namespace {

constexpr int PollMs = 50;           // how often the dialog takes up the work's progress
constexpr int BarSteps = 1000;       // the bar's range for a fraction
constexpr int DialogMinWidth = 320;  // room for a file name in the text

}  // namespace

// The stop request and the last fraction, shared with the working threads.
class TBackgroundWork::TObserver final : public TWorkObserver {
 public:
  explicit TObserver(TStopPointHook AHook) : FHook(std::move(AHook)) {}
  bool StopRequested() override {
    if (FHook) FHook();
    return FStop.load(std::memory_order_relaxed);
  }
  void Progress(double AFraction) override { FFraction.store(AFraction, std::memory_order_relaxed); }
  void Stop() { FStop.store(true, std::memory_order_relaxed); }
  bool Stopping() const { return FStop.load(std::memory_order_relaxed); }
  double Fraction() const { return FFraction.load(std::memory_order_relaxed); }

 private:
  const TStopPointHook FHook;
  std::atomic<bool> FStop{false};
  std::atomic<double> FFraction{-1};
};

TfrmProgress::TfrmProgress(QWidget* AParent, const QString& AText, std::function<void()> AOnCancel)
    : QDialog(AParent), FOnCancel(std::move(AOnCancel)) {
  setWindowTitle(ProgramName);
  setMinimumWidth(DialogMinWidth);
  auto* layout = new QVBoxLayout(this);
  lblText = new QLabel(AText, this);
  lblText->setTextFormat(Qt::PlainText);
  lblText->setWordWrap(true);
  barProgress = new QProgressBar(this);
  barProgress->setTextVisible(false);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  btnCancel = buttons->button(QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::rejected, this, &TfrmProgress::reject);
  layout->addWidget(lblText);
  layout->addWidget(barProgress);
  layout->addWidget(buttons);
  ShowProgress(-1);
}

void TfrmProgress::ShowProgress(double AFraction) {
  if (AFraction < 0) {
    // Minimum and maximum both 0 turn a QProgressBar into a busy indicator; a later fraction
    // restores the range below.
    barProgress->setRange(0, 0);
    return;
  }
  barProgress->setRange(0, BarSteps);
  // 0.4567 becomes 456.7 and is set as 457.
  barProgress->setValue(static_cast<int>(std::lround(AFraction * BarSteps)));
}

// The base reject is not called, as it would hide the dialog while the work still runs; the
// owner's Cancel changes the text and the button instead.
void TfrmProgress::reject() {
  if (FOnCancel) FOnCancel();
}

TBackgroundWork::TBackgroundWork(QWidget* AParent, QString AText, TStopPointHook AHook)
    : FParent(AParent), FText(std::move(AText)), FObserver(std::make_unique<TObserver>(std::move(AHook))) {}

TBackgroundWork::~TBackgroundWork() = default;

bool TBackgroundWork::Run(const std::function<void()>& AWork) {
  QEventLoop loop;
  QTimer show, poll;
  show.setSingleShot(true);
  show.setTimerType(Qt::PreciseTimer);  // never early, as a coarse timer may be
  QObject::connect(&show, &QTimer::timeout, [this] { ShowDialog(); });
  QObject::connect(&poll, &QTimer::timeout, [this] {
    if (FDialog) FDialog->ShowProgress(FObserver->Fraction());
  });
  show.start(ShowAfterMs);
  poll.start(PollMs);

  std::exception_ptr error;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    try {
      const TObservedWork watched(*FObserver);
      AWork();
    } catch (...) {
      error = std::current_exception();
    }
    finished.store(true, std::memory_order_release);
    // Queued, so that the loop itself delivers the quit: work that ends before exec starts leaves
    // an event waiting, where a direct quit would be lost and the loop would go on.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  // The loop ends early only when the application quits: the work is stopped then.
  if (!finished.load(std::memory_order_acquire)) FObserver->Stop();
  // After the join the worker can no longer touch loop, finished or error, which live on this
  // stack, and error can be read without a lock.
  worker.join();
  FDialog.reset();

  if (!error) return true;
  try {
    std::rethrow_exception(error);
  } catch (const ECancelled&) {
    return false;
  }
}

void TBackgroundWork::Cancel() {
  if (FObserver->Stopping()) return;
  FObserver->Stop();
  // Cancelled before the dialog came up: ShowDialog reads the flag and opens it with the stopping
  // text and the button disabled.
  if (!FDialog) return;
  FDialog->lblText->setText(DialogText());
  FDialog->btnCancel->setEnabled(false);
}

void TBackgroundWork::ShowNow(const QString& ANote) {
  FNote = ANote;
  ShowDialog();
}

QString TBackgroundWork::DialogText() const {
  QString text = FText;
  if (FObserver->Stopping()) text += QStringLiteral("\nStopping...");
  if (!FNote.isEmpty()) text += '\n' + FNote;
  return text;
}

void TBackgroundWork::ShowDialog() {
  // Both the timer and ShowNow come here, so a dialog may already exist; it is then refreshed,
  // with a new note taken up.
  if (!FDialog) FDialog = std::make_unique<TfrmProgress>(FParent, DialogText(), [this] { Cancel(); });
  FDialog->lblText->setText(DialogText());
  FDialog->btnCancel->setEnabled(!FObserver->Stopping());
  FDialog->ShowProgress(FObserver->Fraction());
  FDialog->show();
}

}  // namespace lumaret
