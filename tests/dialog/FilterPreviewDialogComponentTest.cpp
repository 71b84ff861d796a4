// The preview dialog component with real widgets on the offscreen platform, driven from
// inside its modal loop as a user would drive it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <lumaret/app/FilterSettings.h>
#include <lumaret/dialog/gxControlLines.h>
#include <lumaret/dialog/gxErrorReport.h>
#include <lumaret/dialog/gxFilterDialogForm.h>
#include <lumaret/dialog/gxFilterPreviewDialog.h>
#include <lumaret/dialog/gxFitResample.h>
#include <lumaret/dialog/gxImageView.h>
#include <lumaret/platform/Errors.h>

#include "tests/support/BitmapFixtures.h"

using namespace lumaret;

namespace {

enum class EventKind { Ctrl, Process };

struct Event {
  EventKind Kind;
  QObject* Sender;
  int32_t Idx = 0, Value = 0;  // Ctrl
  QSize Size;                  // Process: the bitmap handed over
  uint64_t Hash = 0;           // Process: its pixels as handed over
};

// The preview filter of the tests paints the bitmap in one colour whose blue is the
// number of the call, so the shown picture tells which call produced it.
TRGB24 ProcessColour(size_t ACall) { return TRGB24{static_cast<uint8_t>(ACall), 0x40, 0x80}; }

class ResizeCounter : public QObject {
 public:
  int Count = 0;
  bool eventFilter(QObject*, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Resize) ++Count;
    return false;
  }
};

template <class W>
std::vector<W*> PanelControls(const TgxFilterDialogForm& AForm) {
  std::vector<W*> out;
  for (W* w : AForm.CtrlPanel->findChildren<W*>(Qt::FindDirectChildrenOnly))
    if (static_cast<QWidget*>(w) != AForm.BtnOk && static_cast<QWidget*>(w) != AForm.BtnCancel) out.push_back(w);
  return out;
}

QSlider* TrackBarWithTag(const TgxFilterDialogForm& AForm, int32_t ATag) {
  for (QSlider* s : PanelControls<QSlider>(AForm))
    if (ControlTag(s) == ATag) return s;
  return nullptr;
}
QRadioButton* RadioWithTag(const TgxFilterDialogForm& AForm, int32_t ATag) {
  for (QRadioButton* r : PanelControls<QRadioButton>(AForm))
    if (ControlTag(r) == ATag) return r;
  return nullptr;
}

QPoint HandleCentre(QSlider* ASlider) {
  QStyleOptionSlider opt;
  opt.initFrom(ASlider);
  opt.orientation = ASlider->orientation();
  opt.minimum = ASlider->minimum();
  opt.maximum = ASlider->maximum();
  opt.sliderPosition = ASlider->sliderPosition();
  opt.sliderValue = ASlider->value();
  opt.tickPosition = ASlider->tickPosition();
  opt.tickInterval = ASlider->tickInterval();
  opt.subControls = QStyle::SC_All;
  return ASlider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, ASlider).center();
}

void SendMouse(QWidget* AWidget, QEvent::Type AType, QPoint APos) {
  const Qt::MouseButton button = AType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = AType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(AType, APos, AWidget->mapToGlobal(APos), button, held, Qt::NoModifier);
  QApplication::sendEvent(AWidget, &e);
}

// The bounding box of the pixels of one colour in a rendering of the widget.
QRect PaintedRect(QWidget* AWidget, QColor AColour) {
  const QImage shot = AWidget->grab().toImage();
  QRect box;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (shot.pixelColor(x, y) == AColour) box |= QRect(x, y, 1, 1);
  return box;
}

QColor ToColour(TRGB24 APixel) { return QColor(APixel.R, APixel.G, APixel.B); }

class DialogComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    SetApplicationErrorReporter([this](const QString& AMessage) { Reports.push_back(AMessage); });
    Owner = std::make_unique<QWidget>();
    NewDialog();
  }
  void TearDown() override { SetApplicationErrorReporter({}); }

  // A fresh component, configured as the main window configures it.
  void NewDialog() {
    delete Dlg;
    Dlg = new TgxFilterPreviewDialog(Owner.get());
    Dlg->SetControls(DesignControlLines());
    Dlg->SetUseBeginEnd(true);
    Dlg->SetPosition(poDesigned);
    Dlg->SetDlgHeight(512);
    Dlg->SetPicture(Picture);
    Dlg->SetOnControlChange([this](QObject* ASender, int32_t AIdx, int32_t AValue) {
      if (ThrowOnValue && AValue == *ThrowOnValue) throw EPlatformError(kFloatDivideByZero);
      Log.push_back({EventKind::Ctrl, ASender, AIdx, AValue, {}, 0});
    });
    Dlg->SetOnImageProcess([this](QObject* ASender, TBitmap& ABitmap) {
      if (ThrowOnProcess) throw EPlatformError(kScanLineOutOfRange);
      Log.push_back(
          {EventKind::Process, ASender, 0, 0, QSize(ABitmap.Width(), ABitmap.Height()), test::PixelHash(ABitmap)});
      ++ProcessCalls;
      ABitmap = test::MakeUniform(ABitmap.Width(), ABitmap.Height(), ProcessColour(ProcessCalls));
    });
  }

  void SelectGroup(int AGroup) {
    const TGroupInfo& g = GroupInfos()[static_cast<size_t>(AGroup)];
    Dlg->SetCaption(QString::fromUtf8(g.DialogCaption));
    Dlg->SetCtrlBegin(g.CtrlBegin);
    Dlg->SetCtrlEnd(g.CtrlEnd);
  }

  // Execute, with AInside acting from inside the modal loop; a window that AInside leaves
  // open is cancelled so that a failing test cannot hang.
  bool Run(const std::function<void(TgxFilterDialogForm&)>& AInside) {
    bool ran = false;
    QTimer::singleShot(0, Dlg, [&] {
      TgxFilterDialogForm* form = Dlg->Form();
      if (!form) return;
      ran = true;
      AInside(*form);
      if (Dlg->Form() && Dlg->Form()->isVisible()) Dlg->Form()->reject();
    });
    const bool result = Dlg->Execute();
    EXPECT_TRUE(ran) << "the modal loop never ran";
    EXPECT_EQ(Dlg->Form(), nullptr);
    return result;
  }

  std::vector<Event> Take() { return std::exchange(Log, {}); }
  static QSize AreaOf(const TgxFilterDialogForm& AForm) { return AForm.ImgDest->size(); }
  TFitSize FitOfPicture(QSize AArea) const {
    return ScaleToFit(Picture.Width(), Picture.Height(), AArea.width(), AArea.height());
  }

  TBitmap Picture = test::MakeSynthetic(800, 600, 11);
  std::unique_ptr<QWidget> Owner;
  TgxFilterPreviewDialog* Dlg = nullptr;  // freed with its owner
  std::vector<Event> Log;
  size_t ProcessCalls = 0;
  std::vector<QString> Reports;
  std::optional<int32_t> ThrowOnValue;
  bool ThrowOnProcess = false;
};

TEST_F(DialogComponent, BuildsThePlannedControlsOfEachGroupAndRendersTheFirstPreview) {
  struct Case {
    const char* name;
    std::optional<int> group;  // a group of the main window, or the lines below
    TStringList lines;
  };
  const std::vector<Case> cases = {
      {"AdjustColor", 0, {}},
      {"BoxBlur", 1, {}},
      {"Misc", 2, {}},
      {"Misc2", 3, {}},
      // Two radio lines marked "1": the later one stays checked; a position above the
      // maximum settles at the maximum.
      {"TwoCheckedAndAPositionAboveMax", std::nullopt, {"R:First:1", "R:Second:1", "T:0:10:50:2"}},
      {"NoControls", std::nullopt, {"--- nothing", "S:20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.group) {
      SelectGroup(*c.group);
    } else {
      Dlg->SetControls(c.lines);
      Dlg->SetUseBeginEnd(false);
    }
    const TLineRange range =
        ResolveLineRange(Dlg->Controls().Count(), Dlg->UseBeginEnd(), Dlg->CtrlBegin(), Dlg->CtrlEnd());
    const std::vector<ControlPlanItem> plan = PlanControls(Dlg->Controls(), range.First, range.Last);
    Log.clear();
    Run([&](TgxFilterDialogForm& form) {
      EXPECT_EQ(form.windowTitle(), Dlg->Caption());
      EXPECT_EQ(form.windowType(), Qt::Tool);
      const int w = form.width(), h = form.height();
      EXPECT_EQ(form.CtrlPanel->geometry(), QRect(w - 185, 0, 185, h));
      EXPECT_EQ(form.ImgDest->geometry(), QRect(0, 0, w - 185, h));
      EXPECT_TRUE(form.CtrlPanel->autoFillBackground());
      EXPECT_EQ(form.CtrlPanel->palette().color(QPalette::Window), QColor(Qt::white));
      EXPECT_EQ(form.BtnOk->geometry(), QRect(16, h - 33, 75, 25));
      EXPECT_EQ(form.BtnCancel->geometry(), QRect(97, h - 33, 75, 25));
      EXPECT_EQ(form.BtnOk->text(), "&Ok");
      EXPECT_EQ(form.BtnCancel->text(), "&Cancel");
      EXPECT_TRUE(form.BtnOk->isDefault());

      const auto widgets = PanelControls<QWidget>(form);
      ASSERT_EQ(widgets.size(), plan.size());
      std::vector<QWidget*> tabbed = {form.BtnOk, form.BtnCancel};
      for (size_t i = 0; i < plan.size(); ++i) {
        const ControlPlanItem& p = plan[i];
        QWidget* wdg = widgets[i];
        SCOPED_TRACE(testing::Message() << "control " << i << " tag " << p.Tag);
        EXPECT_EQ(ControlTag(wdg), p.Tag);
        switch (p.Kind) {
          case TControlKind::Label: {
            auto* label = qobject_cast<QLabel*>(wdg);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text().toStdString(), p.Caption);
            EXPECT_EQ(label->geometry(), QRect(QPoint(p.Left, p.Top), label->sizeHint()));
            break;
          }
          case TControlKind::RadioButton: {
            auto* radio = qobject_cast<QRadioButton*>(wdg);
            ASSERT_NE(radio, nullptr);
            EXPECT_EQ(radio->text().toStdString(), p.Caption);
            EXPECT_EQ(radio->geometry(), QRect(p.Left, p.Top, 154, 17));
            const bool laterChecked = std::any_of(plan.begin() + static_cast<ptrdiff_t>(i) + 1, plan.end(),
                                                  [](const ControlPlanItem& q) { return q.Checked; });
            EXPECT_EQ(radio->isChecked(), p.Checked && !laterChecked);
            tabbed.push_back(radio);
            break;
          }
          case TControlKind::TrackBar: {
            auto* bar = qobject_cast<QSlider*>(wdg);
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->orientation(), Qt::Horizontal);
            EXPECT_EQ(bar->geometry(), QRect(p.Left, p.Top, 154, 45));
            EXPECT_EQ(bar->minimum(), p.Min);
            EXPECT_EQ(bar->maximum(), p.Max);
            EXPECT_EQ(bar->value(), std::clamp(p.Position, p.Min, p.Max));
            EXPECT_EQ(bar->tickPosition(), QSlider::TicksAbove);
            EXPECT_EQ(bar->tickInterval(), p.Frequency);
            tabbed.push_back(bar);
            break;
          }
        }
      }
      // Tab order: OK, Cancel, then the radio buttons and track bars in line order.
      std::vector<QWidget*> chain;
      QWidget* wdg = form.BtnOk;
      do {
        if ((wdg->focusPolicy() & Qt::TabFocus) && form.CtrlPanel->isAncestorOf(wdg)) chain.push_back(wdg);
        wdg = wdg->nextInFocusChain();
      } while (wdg != form.BtnOk);
      EXPECT_EQ(chain, tabbed);

      // Building reported nothing; the showing rendered the first preview.
      const std::vector<Event> log = Take();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].Kind, EventKind::Process);
      EXPECT_EQ(log[0].Sender, Dlg);
      const TFitSize fit = FitOfPicture(AreaOf(form));
      EXPECT_EQ(log[0].Size, QSize(fit.Width, fit.Height));
      EXPECT_EQ(form.ImgDest->Picture().size(), log[0].Size);
      QTest::keyClick(&form, Qt::Key_Escape);
    });
  }
}

TEST_F(DialogComponent, OkAndCancelGiveTheResultAndTheLastBoundsAreKept) {
  struct Case {
    const char* name;
    std::function<void(TgxFilterDialogForm&)> close;
    bool result;
  };
  auto firstBar = [](TgxFilterDialogForm& f) { return TrackBarWithTag(f, 1); };
  const std::vector<Case> cases = {
      {"EnterOnTheDialog", [](TgxFilterDialogForm& f) { QTest::keyClick(&f, Qt::Key_Return); }, true},
      {"EnterOnATrackBar", [&](TgxFilterDialogForm& f) { QTest::keyClick(firstBar(f), Qt::Key_Enter); }, true},
      {"EscOnATrackBar", [&](TgxFilterDialogForm& f) { QTest::keyClick(firstBar(f), Qt::Key_Escape); }, false},
      {"ClickCancel", [](TgxFilterDialogForm& f) { QTest::mouseClick(f.BtnCancel, Qt::LeftButton); }, false},
      {"CloseBox", [](TgxFilterDialogForm& f) { f.close(); }, false},
  };
  SelectGroup(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect moved(120, 90, 700, 500);
    const bool result = Run([&](TgxFilterDialogForm& form) {
      form.move(moved.topLeft());  // the user moves the frame and sizes the window
      form.resize(moved.size());
      QCoreApplication::processEvents();
      EXPECT_EQ(form.BtnOk->geometry(), QRect(16, 500 - 33, 75, 25));
      c.close(form);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(QRect(Dlg->DlgLeft(), Dlg->DlgTop(), Dlg->DlgWidth(), Dlg->DlgHeight()), moved);
    // Reopened with poDesigned, the window comes back where it was left.
    Run([&](TgxFilterDialogForm& form) {
      EXPECT_EQ(form.pos(), moved.topLeft());
      EXPECT_EQ(form.size(), moved.size());
    });
  }
}

TEST_F(DialogComponent, PositionPlacesTheWindow) {
  struct Case {
    TPosition position;
    bool ownPos, ownSize, centred;  // pos from DlgLeft/Top, size from DlgWidth/Height, centred on the screen
  };
  const std::vector<Case> cases = {
      {poDesigned, true, true, false},        {poDefault, false, false, false},
      {poDefaultPosOnly, false, true, false}, {poDefaultSizeOnly, true, false, false},
      {poScreenCenter, false, true, true},
  };
  const QRect asked(30, 25, 500, 360);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << int(c.position));
    Dlg->SetPosition(c.position);
    Dlg->SetDlgLeft(asked.x()), Dlg->SetDlgTop(asked.y()), Dlg->SetDlgWidth(asked.width()),
        Dlg->SetDlgHeight(asked.height());
    QRect shown;
    Run([&](TgxFilterDialogForm& form) {
      shown = QRect(form.pos(), form.size());
      if (c.ownPos) {
        EXPECT_EQ(form.pos(), asked.topLeft());
      }
      EXPECT_EQ(form.size(), c.ownSize ? asked.size() : form.sizeHint());
      if (c.centred) {
        EXPECT_EQ(form.frameGeometry().center(), form.screen()->availableGeometry().center());
      }
    });
    EXPECT_EQ(QRect(Dlg->DlgLeft(), Dlg->DlgTop(), Dlg->DlgWidth(), Dlg->DlgHeight()), shown);
  }
}

TEST_F(DialogComponent, EveryControlChangeReportsBeforeItsPreview) {
  SelectGroup(0);  // Adjust color
  const bool result = Run([&](TgxFilterDialogForm& form) {
    Take();
    const QSize imgSize(Dlg->WorkingCopy().Width(), Dlg->WorkingCopy().Height());
    auto expectChangeThenPreview = [&](QObject* sender, int32_t idx, int32_t value) {
      const std::vector<Event> log = Take();
      ASSERT_EQ(log.size(), 2u);
      EXPECT_EQ(log[0].Kind, EventKind::Ctrl);
      EXPECT_EQ(log[0].Sender, sender);
      EXPECT_EQ(log[0].Idx, idx);
      EXPECT_EQ(log[0].Value, value);
      EXPECT_EQ(log[1].Kind, EventKind::Process);
      EXPECT_EQ(log[1].Sender, Dlg);
      EXPECT_EQ(log[1].Size, imgSize);
      // What the host left in the bitmap is what the dialog shows.
      EXPECT_EQ(form.ImgDest->Picture().pixelColor(0, 0), ToColour(ProcessColour(ProcessCalls)));
    };

    // Keyboard: one step per key press.
    QSlider* exposure = TrackBarWithTag(form, 3);  // -255..512 at 0
    ASSERT_NE(exposure, nullptr);
    QTest::keyClick(exposure, Qt::Key_Right);
    expectChangeThenPreview(exposure, 3, 1);
    QTest::keyClick(exposure, Qt::Key_Left);
    expectChangeThenPreview(exposure, 3, 0);

    // A drag reports every intermediate position, each with its preview.
    QSlider* brightness = TrackBarWithTag(form, 5);  // 0..512 at 255
    ASSERT_NE(brightness, nullptr);
    QPoint at = HandleCentre(brightness);
    SendMouse(brightness, QEvent::MouseButtonPress, at);
    EXPECT_TRUE(Take().empty());
    int last = brightness->value();
    for (int step = 0; step < 3; ++step) {
      at += QPoint(12, 0);
      SendMouse(brightness, QEvent::MouseMove, at);
      ASSERT_GT(brightness->value(), last);
      last = brightness->value();
      expectChangeThenPreview(brightness, 5, last);
    }
    SendMouse(brightness, QEvent::MouseButtonRelease, at);
    EXPECT_TRUE(Take().empty());

    // A radio button reports becoming checked, not being clicked while checked.
    QRadioButton* autoAdjust = RadioWithTag(form, 1);
    QRadioButton* exposureMode = RadioWithTag(form, 2);
    ASSERT_TRUE(autoAdjust && exposureMode);
    QTest::mouseClick(exposureMode, Qt::LeftButton);
    expectChangeThenPreview(exposureMode, 2, 1);
    EXPECT_FALSE(autoAdjust->isChecked());
    QTest::mouseClick(exposureMode, Qt::LeftButton);
    EXPECT_TRUE(exposureMode->isChecked());
    EXPECT_TRUE(Take().empty());
    QTest::keyClick(&form, Qt::Key_Escape);
  });
  EXPECT_FALSE(result);
  EXPECT_TRUE(Reports.empty());
}

TEST_F(DialogComponent, EverySizeNotificationRescalesAndRendersOnceUnlessBelowTwoPixels) {
  SelectGroup(1);
  Run([&](TgxFilterDialogForm& form) {
    ResizeCounter resizes;
    form.installEventFilter(&resizes);
    struct Step {
      QSize window;
      bool renders;
    };
    const std::vector<Step> steps = {
        {{700, 500}, true}, {{520, 460}, true}, {{186, 460}, false},  // a preview area 1 pixel wide
        {{190, 1}, false},                                            // 1 pixel high
        {{650, 300}, true},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(testing::Message() << s.window.width() << " x " << s.window.height());
      Take();
      resizes.Count = 0;
      const TBitmap before = Dlg->WorkingCopy();
      form.resize(s.window);
      QCoreApplication::processEvents();
      ASSERT_EQ(form.size(), s.window);
      ASSERT_GE(resizes.Count, 1);
      const std::vector<Event> log = Take();
      if (s.renders) {
        ASSERT_EQ(log.size(), static_cast<size_t>(resizes.Count));
        // The working copy is the full picture rescaled to the new area.
        TBitmap picture = Picture, expected;
        ASSERT_TRUE(RescaleToFit(picture, AreaOf(form).width(), AreaOf(form).height(), expected));
        EXPECT_TRUE(test::SamePixels(Dlg->WorkingCopy(), expected));
        const TBitmap preview = MakePreviewCopy(Dlg->WorkingCopy(), AreaOf(form).width(), AreaOf(form).height());
        for (const Event& e : log) {
          EXPECT_EQ(e.Kind, EventKind::Process);
          EXPECT_EQ(e.Size, QSize(preview.Width(), preview.Height()));
          EXPECT_EQ(e.Hash, test::PixelHash(preview));
        }
      } else {
        EXPECT_TRUE(log.empty());
        EXPECT_TRUE(test::SamePixels(Dlg->WorkingCopy(), before));
      }
    }
    // Refused again, then a control change still renders from the last working copy.
    form.resize(186, 400);
    QCoreApplication::processEvents();
    Take();
    QTest::keyClick(TrackBarWithTag(form, 1), Qt::Key_Right);
    const std::vector<Event> log = Take();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].Size, QSize(Dlg->WorkingCopy().Width(), Dlg->WorkingCopy().Height()));
    form.removeEventFilter(&resizes);
  });
}

TEST_F(DialogComponent, APictureSmallerThanTheAreaIsShownAtItsOwnSizeCentred) {
  Picture = test::MakeSynthetic(12, 8, 3);
  NewDialog();
  SelectGroup(1);
  Run([&](TgxFilterDialogForm& form) {
    EXPECT_EQ(Dlg->WorkingCopy().Width(), 12);
    EXPECT_EQ(Dlg->WorkingCopy().Height(), 8);
    const QSize area = AreaOf(form);
    const QRect expected((area.width() - 12) / 2, (area.height() - 8) / 2, 12, 8);
    EXPECT_EQ(PaintedRect(form.ImgDest, ToColour(ProcessColour(ProcessCalls))), expected);
  });
}

TEST(ImageView, ShowsItsPictureCentredAndShrinksOnlyWhatIsLarger) {
  struct Case {
    const char* name;
    QSize picture;
    QRect shown;  // in a 100 x 80 control
  };
  const std::vector<Case> cases = {
      {"Smaller", {12, 8}, {44, 36, 12, 8}},
      {"SameSize", {100, 80}, {0, 0, 100, 80}},
      {"Wider", {200, 40}, {0, 30, 100, 20}},
      {"Taller", {30, 160}, {42, 0, 15, 80}},
  };
  TgxImageView view;
  view.resize(100, 80);
  const QColor colour(10, 200, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage picture(c.picture, QImage::Format_RGB32);
    picture.fill(colour);
    view.SetPicture(picture);
    EXPECT_EQ(view.PictureRect(), c.shown);
    EXPECT_EQ(PaintedRect(&view, colour), c.shown);
  }
}

TEST_F(DialogComponent, ErrorsInsideTheOpenDialogAreReportedAndItStaysUsable) {
  SelectGroup(0);
  const bool result = Run([&](TgxFilterDialogForm& form) {
    QSlider* bar = TrackBarWithTag(form, 3);  // at 0
    ASSERT_NE(bar, nullptr);

    ThrowOnProcess = true;  // the host's filter fails during a resize
    form.resize(640, 480);
    QCoreApplication::processEvents();
    ThrowOnProcess = false;
    ASSERT_FALSE(Reports.empty());
    EXPECT_EQ(Reports.back(), kScanLineOutOfRange);
    EXPECT_TRUE(form.isVisible());

    Reports.clear();
    Take();
    ThrowOnValue = 1;  // the host's change handler fails: no preview follows it
    QTest::keyClick(bar, Qt::Key_Right);
    EXPECT_EQ(Reports, std::vector<QString>{kFloatDivideByZero});
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(form.isVisible());

    QTest::keyClick(bar, Qt::Key_Right);  // still usable
    const std::vector<Event> log = Take();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].Value, 2);
    EXPECT_EQ(log[1].Kind, EventKind::Process);
    QTest::keyClick(&form, Qt::Key_Return);
  });
  EXPECT_TRUE(result);
  EXPECT_EQ(Reports.size(), 1u);
}

TEST_F(DialogComponent, AChangeWithNothingToPreviewOnlyReportsTheChange) {
  struct Case {
    const char* name;
    TBitmap picture;
    bool processHandler;
  };
  const std::vector<Case> cases = {
      // Every rescale refused: there is no working copy to resample.
      {"NoWorkingCopyYet", TBitmap(), true},
      {"NoImageProcessHandler", test::MakeSynthetic(64, 48, 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture = c.picture;
    NewDialog();
    if (!c.processHandler) Dlg->SetOnImageProcess({});
    SelectGroup(1);
    Run([&](TgxFilterDialogForm& form) {
      QTest::keyClick(TrackBarWithTag(form, 2), Qt::Key_Right);
      const std::vector<Event> log = Take();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].Kind, EventKind::Ctrl);
      EXPECT_EQ(log[0].Idx, 2);
      EXPECT_EQ(log[0].Value, 11);
      EXPECT_TRUE(form.ImgDest->Picture().isNull());
    });
    EXPECT_TRUE(Reports.empty());
  }
}

TEST(FilterPreviewDialog, IsFreedWithItsOwner) {
  auto owner = std::make_unique<QObject>();
  QPointer<TgxFilterPreviewDialog> dlg = new TgxFilterPreviewDialog(owner.get());
  EXPECT_EQ(dlg->Position(), poDefault);
  EXPECT_EQ(QRect(dlg->DlgLeft(), dlg->DlgTop(), dlg->DlgWidth(), dlg->DlgHeight()), QRect(40, 40, 600, 400));
  owner.reset();
  EXPECT_TRUE(dlg.isNull());
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
