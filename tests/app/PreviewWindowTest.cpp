// The window's dialogs at actual pixels: what the preview shows at 100 % is what OK applies,
// for every mode of every group, and a drag at 24 MP never blocks the GUI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include <lumaret/dialog/detail/gxImageView.h>
#include <lumaret/dialog/gxErrorReport.h>
#include <lumaret/dialog/gxFilterDialogForm.h>
#include <lumaret/platform/qt/BitmapQt.h>
#include <lumaret/settings/FilterDispatch.h>
#include <lumaret/settings/FilterSettings.h>

#include "app/frmMain.h"
#include "tests/app/WindowTest.h"
#include "tests/support/BitmapFixtures.h"

using namespace lumaret;

namespace {

// A full-size result of a 24 MP picture may take seconds.
constexpr int ResultTimeoutMs = 60000;

// What the view shows at 100 %: its rendering and where the picture lies in it.
struct TShot {
  QImage Image;
  TZoomView View;
  TPictureRegion Region;
};

TShot ShotOf(TgxImageView* AView) {
  return {AView->grab().toImage().convertToFormat(QImage::Format_RGB32), *AView->View(), AView->ShownRegion()};
}

// Success when every shown picture pixel has AFull's colour, one device pixel each.
testing::AssertionResult ShowsOneForOne(const TShot& AShot, const TBitmap& AFull) {
  if (AShot.View.Zoom != 1.0 || AShot.Region.Width <= 0) return testing::AssertionFailure() << "not at 100 %";
  for (int64_t y = AShot.Region.Y; y < AShot.Region.Y + AShot.Region.Height; ++y)
    for (int64_t x = AShot.Region.X; x < AShot.Region.X + AShot.Region.Width; ++x) {
      const QColor shown =
          AShot.Image.pixelColor(static_cast<int>(AShot.View.Left + x), static_cast<int>(AShot.View.Top + y));
      const TRGB24 p = test::PixelAt(AFull, static_cast<int>(x), static_cast<int>(y));
      if (shown != QColor(p.R, p.G, p.B))
        return testing::AssertionFailure()
               << "picture pixel " << x << ", " << y << " shows " << qPrintable(shown.name());
    }
  return testing::AssertionSuccess();
}

class PreviewWindowTest : public test::WindowTest {
 protected:
  using WindowTest::Open;
  void Open(const TBitmap& APicture) {
    const QString path = Dir.filePath("photo.bmp");
    ASSERT_TRUE(ToQImage(APicture).save(path));
    Window->OpenPictureFile(path);
  }
  // Opens group AGroup's dialog, runs AInside in it and presses OK unless AInside closed it.
  void InDialog(int AGroup, const std::function<void(TgxFilterDialogForm&)>& AInside) {
    QPushButton* const buttons[] = {Window->btnAdjColor, Window->btnBlur, Window->btnMisc, Window->btnMisc2};
    bool ran = false;
    QTimer::singleShot(0, Window.get(), [&] {
      TgxFilterDialogForm* form = Window->dlgPreview->Form();
      ASSERT_NE(form, nullptr);
      ran = true;
      AInside(*form);
      if (form->isVisible()) form->BtnOk->click();
    });
    buttons[AGroup]->click();
    EXPECT_TRUE(ran);
  }
  // Zooms the preview to 100 % at a point by a double-click and waits for the full result.
  void OneHundredPercent(TgxFilterDialogForm& AForm, QPointF AAt) {
    TgxImageView* view = AForm.ImgDest;
    const QRectF fitted = view->PictureRect();
    const QPoint pos = (fitted.topLeft() + QPointF(fitted.width() * AAt.x(), fitted.height() * AAt.y())).toPoint();
    QMouseEvent e(QEvent::MouseButtonDblClick, pos, view->mapToGlobal(pos), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(view, &e);
    ASSERT_TRUE(view->Zoomed());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !Window->dlgPreview->Processing() && view->ZoomedPicture().size() == view->PictureSize(); },
        ResultTimeoutMs));
  }
};

// A mode of a group (its radio button's tag, 0 for BoxBlur's single one) and the track bar
// that its other setting moves (0 for none).
struct TModeCase {
  int Group;
  int RadioTag, BarTag;
};

std::vector<TModeCase> ModeCases() {
  std::vector<TModeCase> cases;
  for (const TGroupInfo& g : GroupInfos()) {
    const auto barAfter = [&](size_t AFrom) {
      for (size_t j = AFrom; j < g.Controls.size(); ++j) {
        if (g.Controls[j].Kind == TControlKind::RadioButton) break;
        if (g.Controls[j].Kind == TControlKind::TrackBar) return g.Controls[j].Tag;
      }
      return 0;
    };
    bool anyRadio = false;
    for (size_t i = 0; i < g.Controls.size(); ++i)
      if (g.Controls[i].Kind == TControlKind::RadioButton) {
        anyRadio = true;
        cases.push_back({g.Number, g.Controls[i].Tag, barAfter(i + 1)});
      }
    if (!anyRadio) cases.push_back({g.Number, 0, barAfter(0)});
  }
  return cases;
}

TEST_F(PreviewWindowTest, AtOneHundredPercentEveryModeShowsWhatOkAppliesAndHoldingShowsTheOriginal) {
  const TBitmap photo = test::MakeSynthetic(4000, 3000, 22);
  Open(photo);
  bool heldOnce = false;
  const std::vector<TModeCase> cases = ModeCases();
  EXPECT_EQ(
      cases.size(), 1 + [] {
        size_t radios = 0;
        for (const TGroupInfo& g : GroupInfos()) radios += g.ModeCaptions.size();
        return radios;
      }());
  for (const TModeCase& c : cases) {
    for (bool other : {false, true}) {
      if (other && !c.BarTag) continue;
      SCOPED_TRACE(testing::Message() << "group " << c.Group << " radio " << c.RadioTag << (other ? " moved" : ""));
      SetDefaultSettings(Window->Settings());
      std::optional<TShot> shot;
      InDialog(c.Group, [&](TgxFilterDialogForm& form) {
        for (QRadioButton* r : form.CtrlPanel->findChildren<QRadioButton*>())
          if (ControlTag(r) == c.RadioTag) r->click();
        if (other)
          for (QSlider* b : form.CtrlPanel->findChildren<QSlider*>())
            if (ControlTag(b) == c.BarTag) b->setValue(b->minimum() + (b->maximum() - b->minimum()) / 3 + 1);
        OneHundredPercent(form, QPointF(0.6, 0.3));
        shot = ShotOf(form.ImgDest);
        if (!heldOnce) {
          heldOnce = true;
          TgxImageView* view = form.ImgDest;
          QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, view->rect().center());
          ASSERT_TRUE(QTest::qWaitFor([&] { return view->ShowingOriginal(); }, ResultTimeoutMs));
          EXPECT_TRUE(ShowsOneForOne(ShotOf(view), photo));
          QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, view->rect().center());
        }
      });
      ASSERT_TRUE(shot);
      EXPECT_TRUE(ShowsOneForOne(*shot, Window->imgTest->Picture()));
      Window->Undo();
    }
  }
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

TEST_F(PreviewWindowTest, DraggingATrackBarAt24MegapixelsNeverBlocksTheGuiThread) {
  Open(test::MakeSynthetic(6000, 4000, 23));
  qint64 longest = 0;
  InDialog(1, [&](TgxFilterDialogForm& form) {  // BoxBlur
    OneHundredPercent(form, QPointF(0.5, 0.5));
    QSlider* bar = nullptr;
    for (QSlider* b : form.CtrlPanel->findChildren<QSlider*>())
      if (ControlTag(b) == 2) bar = b;  // Horizontal
    ASSERT_NE(bar, nullptr);
    // The watchdog: a 5 ms timer notes the longest time between two of its turns.
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      longest = std::max(longest, clock.elapsed() - last);
      last = clock.elapsed();
    });
    clock.start();
    watchdog.start(5);
    // The thumb dragged over the range with the mouse, a step every 10 ms.
    for (int v = bar->minimum(); v <= bar->maximum(); v += 2) {
      bar->setSliderDown(true);
      bar->setSliderPosition(v);
      QTest::qWait(10);
    }
    bar->setSliderPosition(bar->maximum());
    bar->setSliderDown(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Window->dlgPreview->Processing(); }, ResultTimeoutMs));
    watchdog.stop();
    TBitmap expected = Window->dlgPreview->Picture();
    EXPECT_EQ(Window->Settings().BlurHorizontal, bar->maximum());
    ApplyFilter(Window->Settings(), expected);
    EXPECT_TRUE(ShowsOneForOne(ShotOf(form.ImgDest), expected)) << "the last value's exact result";
    form.BtnCancel->click();
  });
  std::printf("longest pause of the GUI thread while dragging at 24 MP: %lld ms\n", static_cast<long long>(longest));
  RecordProperty("LongestGuiPauseMs", static_cast<int>(longest));
#if !defined(__SANITIZE_ADDRESS__)
  // The bound holds for the program as users run it; a sanitizer build slows every step.
  EXPECT_LT(longest, 50);
#endif
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

}  // namespace
