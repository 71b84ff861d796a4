// The window's long work off the GUI thread, on the offscreen platform: opening, the filter on
// OK and saving, held at their stop points by the window's hook so that the test can act
// while they run. The window repaints meanwhile, the progress dialog comes after 0.3 s, no
// second work starts, Cancel leaves everything as it was and closing waits for the work.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <lumaret/platform/Parallel.h>

#include "app/BackgroundWork.h"
#include "app/frmMain.h"
#include "tests/app/WindowTest.h"
#include "tests/support/BitmapFixtures.h"
#include "tests/support/QtPictures.h"

namespace lumaret {
namespace {

using test::MakeSynthetic;
using test::SamePixels;

constexpr int WaitMs = 5000;

// The work's stop points, held until released, or let through one at a time. A hold never
// released lets go after a while, so that a failing test fails instead of hanging.
struct THold {
  std::atomic<bool> Released{false};
  std::atomic<int> Passes{0};

  void Wait() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Released.load() && std::chrono::steady_clock::now() < until) {
      int passes = Passes.load();
      if (passes > 0 && Passes.compare_exchange_weak(passes, passes - 1)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

// Counts the paints of a widget.
class TPaints : public QObject {
 public:
  explicit TPaints(QWidget* AWidget) { AWidget->installEventFilter(this); }
  int Count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Paint) ++Count;
    return false;
  }
};

class WindowWorkTest : public test::WindowTest {
 protected:
  void SetUp() override {
    test::WindowTest::SetUp();
    Window->SetWorkStopPointHook([this] { Hold.Wait(); });
  }
  void TearDown() override {
    Hold.Released = true;
    SetThreadCount(0);
    test::WindowTest::TearDown();
  }

  // Runs AAction once the window's work runs (from inside its wait).
  void WhenWorking(std::function<void()> AAction) {
    Watch = std::make_unique<QTimer>();
    Watch->setInterval(5);
    QObject::connect(Watch.get(), &QTimer::timeout, [this, AAction] {
      if (!Window->Working()) return;
      Watch->stop();
      AAction();
    });
    Watch->start();
  }

  // The progress dialog once it shows, else nullptr.
  TfrmProgress* ProgressDialog() {
    TfrmProgress* dialog = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
          dialog = Window->findChild<TfrmProgress*>();
          return dialog && dialog->isVisible();
        },
        WaitMs);
    return shown ? dialog : nullptr;
  }

  // Clicks Cancel in the progress dialog and lets the work go on to its next stop point.
  void CancelWork() {
    TfrmProgress* dialog = ProgressDialog();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->btnCancel, Qt::LeftButton);
    EXPECT_TRUE(dialog->lblText->text().contains("Stopping...")) << dialog->lblText->text().toStdString();
    EXPECT_FALSE(dialog->btnCancel->isEnabled());
    Hold.Released = true;
  }

  // Opens AFile and blurs it with the stop points let through, then holds them again: a
  // picture with an unsaved step, ready for held work.
  void OpenAndBlurUnheld(const QString& AFile) {
    Hold.Released = true;
    Open(AFile);
    Blur();
    Hold.Released = false;
  }

  THold Hold;
  std::unique_ptr<QTimer> Watch;
};

// The done-when of the work off the GUI thread: a save held at its stop points. The window
// repaints, its actions wait, the dialog comes after 0.3 s with the PNG writer's fraction,
// and Cancel leaves the picture, the history, the unsaved mark and the file as they were.
TEST_F(WindowWorkTest, ASlowSaveKeepsTheWindowPaintingAndCancelLeavesEverythingAsItWas) {
  SetThreadCount(1);                                                  // the PNG writer: waves of two bands
  const QString file = Write("p.png", MakeSynthetic(1500, 1500, 4));  // four bands
  const QByteArray old = test::ReadFileBytes(file);
  OpenAndBlurUnheld(file);
  const TBitmap shown = Shown();
  const size_t states = Window->History().StateCount();
  const QString title = Window->windowTitle();
  ASSERT_TRUE(Window->isWindowModified());

  TPaints paints(Window->imgTest);
  QElapsedTimer clock;
  WhenWorking([&] {
    for (QAction* a : {Window->actSave, Window->actSaveAs, Window->actUndo, Window->actOpen, Window->actRevert})
      EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    EXPECT_FALSE(Window->btnBlur->isEnabled());
    EXPECT_TRUE(Window->actZoomIn->isEnabled());  // the view still zooms
    EXPECT_FALSE(Window->Save());                 // no second work
    if (clock.elapsed() < TBackgroundWork::ShowAfterMs - 50) {
      EXPECT_EQ(Window->findChild<TfrmProgress*>(), nullptr);
    }

    const int before = paints.Count;
    Window->imgTest->update();
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints.Count > before; }, WaitMs)) << "no repaint while saving";

    TfrmProgress* dialog = ProgressDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_GE(clock.elapsed(), TBackgroundWork::ShowAfterMs);
    EXPECT_EQ(dialog->barProgress->maximum(), 0);  // busy until the writer tells how far it is
    // One stop point at a time up to the writer's first report: one wave of two.
    for (int k = 0; k < 20 && dialog->barProgress->maximum() == 0; ++k) {
      ++Hold.Passes;
      (void)QTest::qWaitFor([&] { return dialog->barProgress->maximum() > 0; }, 300);
    }
    EXPECT_EQ(dialog->barProgress->value() * 2, dialog->barProgress->maximum());

    const int shownPaints = paints.Count;
    Window->imgTest->update();
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints.Count > shownPaints; }, WaitMs));
    CancelWork();
  });
  clock.start();
  EXPECT_FALSE(Window->Save());

  EXPECT_TRUE(SamePixels(Shown(), shown));
  EXPECT_EQ(Window->History().StateCount(), states);
  EXPECT_TRUE(Window->actUndo->isEnabled());
  EXPECT_TRUE(Window->isWindowModified());
  EXPECT_EQ(Window->windowTitle(), title);
  EXPECT_EQ(test::ReadFileBytes(file), old);
  EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"p.png"});
  EXPECT_EQ(Window->findChild<TfrmProgress*>(), nullptr);
  EXPECT_FALSE(Window->Working());
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();

  // Not held, the same save writes the file and the mark goes.
  ASSERT_TRUE(Window->Save());
  EXPECT_FALSE(Window->isWindowModified());
  EXPECT_TRUE(SamePixels(LoadPicture(file), shown));
}

// Opening another picture and a filter, each cancelled while it runs: the picture, its
// history, its file name and its unsaved mark stay, and no question was asked.
TEST_F(WindowWorkTest, CancelledOpeningAndFilteringChangeNothing) {
  const QString file = Write("p.png", MakeSynthetic(300, 200, 5));
  const QString other = Write("other.png", MakeSynthetic(200, 300, 6));
  struct TRow {
    const char* Name;
    std::function<void()> Work;
  };
  const TRow rows[] = {{"open", [&] { Open(other); }}, {"filter", [&] { Blur(7); }}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    NewWindow();
    Window->SetWorkStopPointHook([this] { Hold.Wait(); });
    OpenAndBlurUnheld(file);
    const TBitmap shown = Shown();
    const size_t states = Window->History().StateCount();
    Asked.clear();
    WhenWorking([&] { CancelWork(); });
    row.Work();
    EXPECT_FALSE(Window->Working());
    EXPECT_TRUE(SamePixels(Shown(), shown));
    EXPECT_EQ(Window->History().StateCount(), states);
    EXPECT_EQ(Window->FileName(), file);
    EXPECT_TRUE(Window->isWindowModified());
    EXPECT_TRUE(Asked.isEmpty());
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
    // The window goes on: the same work, not held, is done.
    Answer = saDiscard;
    row.Work();
    EXPECT_FALSE(SamePixels(Shown(), shown));
  }
}

// Closing while work runs waits for it: a save that then completes closes the window with
// nothing to ask; after a cancelled filter the question about the unsaved changes comes, and
// its Cancel keeps the window and the picture.
TEST_F(WindowWorkTest, ClosingWhileWorkRunsWaitsForItAndNeverLosesThePicture) {
  const QString file = Write("p.png", MakeSynthetic(300, 200, 7));
  OpenAndBlurUnheld(file);
  const auto closeMeanwhile = [this] {
    EXPECT_FALSE(Window->close());
    TfrmProgress* dialog = ProgressDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->lblText->text().contains("closes once this is done")) << dialog->lblText->text().toStdString();
    EXPECT_TRUE(Window->isVisible());
  };
  WhenWorking([&] {
    closeMeanwhile();
    Hold.Released = true;
  });
  EXPECT_TRUE(Window->Save());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Window->isVisible(); }, WaitMs));
  EXPECT_TRUE(Asked.isEmpty());

  NewWindow();
  Window->SetWorkStopPointHook([this] { Hold.Wait(); });
  Hold.Released = true;
  Open(file);
  Blur(2);
  Hold.Released = false;
  const TBitmap shown = Shown();
  Answer = saCancel;
  WhenWorking([&] {
    closeMeanwhile();
    CancelWork();
  });
  Blur(5);
  QTest::qWait(50);  // the close asked for comes once the work is done
  EXPECT_EQ(Asked, QStringList{"p.png"});
  EXPECT_TRUE(Window->isVisible());
  EXPECT_TRUE(SamePixels(Shown(), shown));
  EXPECT_TRUE(Window->isWindowModified());
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

}  // namespace
}  // namespace lumaret
