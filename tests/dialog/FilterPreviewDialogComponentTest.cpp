// The preview dialog component with real widgets on the offscreen platform, driven from
// inside its modal loop as a user would drive it.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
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
#include <QToolTip>
#include <QWheelEvent>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <lumaret/dialog/detail/gxImageView.h>
#include <lumaret/dialog/gxControlLines.h>
#include <lumaret/dialog/gxErrorReport.h>
#include <lumaret/dialog/gxFilterDialogForm.h>
#include <lumaret/dialog/gxFilterPreviewDialog.h>
#include <lumaret/dialog/gxFitResample.h>
#include <lumaret/filters/Filters.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/Random.h>
#include <lumaret/settings/FilterSettings.h>

#include "tests/support/BitmapFixtures.h"

using namespace lumaret;

namespace {

// Opens the dialog component for real and acts on its widgets while its modal loop runs. The
// fixture's two handlers append to one shared log, so a test can check what was reported, in which
// order and with which pixels. Run queues the test's actions on a zero timer, enters Execute and
// cancels a window left open; the actions then empty the log with Take before or after each step.
// Handlers and dialog are rebuilt by NewDialog, which has to follow a change of the test picture.
// A derived fixture swaps in a filter that depends on the whole picture to test zooming, and free
// helpers send raw events and read back painted pixels.
enum class EventKind { Ctrl, Process };

// One record type serves both handlers, so the order between a change and its preview is kept in a
// single vector. The handlers fill it by position, so a new field has to go at the end or the
// initialisers in NewDialog must change too.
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

// Counts the resize events sent to the one object it is installed on. A single resize call may
// arrive as more than one event, and the dialog is expected to render once for each.
class ResizeCounter : public QObject {
 public:
  int Count = 0;
  // Returning false passes the event on to the watched window; returning true would swallow the
  // resize and the dialog would never lay itself out again.
  bool eventFilter(QObject*, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Resize) ++Count;
    return false;
  }
};

// Collects the panel's direct children of one widget type, without the two buttons. The result
// keeps the panel's child order, on which the tests rely when they match widget i with planned
// control i.
template <class W>
std::vector<W*> PanelControls(const TgxFilterDialogForm& AForm) {
  std::vector<W*> out;
  for (W* w : AForm.CtrlPanel->findChildren<W*>(Qt::FindDirectChildrenOnly))
    if (static_cast<QWidget*>(w) != AForm.BtnOk && static_cast<QWidget*>(w) != AForm.BtnCancel) out.push_back(w);
  return out;
}

// Searches track bars alone, so a radio button with the same tag is not returned. The first match
// wins and null means none; the tag is the index that the change handler receives.
QSlider* TrackBarWithTag(const TgxFilterDialogForm& AForm, int32_t ATag) {
  for (QSlider* s : PanelControls<QSlider>(AForm))
    if (ControlTag(s) == ATag) return s;
  return nullptr;
}
// Works as TrackBarWithTag does, for radio buttons, and also gives null when no button has the
// tag.
QRadioButton* RadioWithTag(const TgxFilterDialogForm& AForm, int32_t ATag) {
  for (QRadioButton* r : PanelControls<QRadioButton>(AForm))
    if (ControlTag(r) == ATag) return r;
  return nullptr;
}

// The slider's own method for filling a style option is protected in Qt, so the fields that decide
// where the handle lies are copied by hand.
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
  // The centre is in the slider's own coordinates and holds for the current value only. After a
  // value change it has to be computed again before a new press.
  return ASlider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, ASlider).center();
}

// Builds the button fields as Qt does: a move names no button but has the left one held, while a
// release names the left button and holds none. The event is sent, not posted, so the handlers it
// triggers have run on return.
void SendMouse(QWidget* AWidget, QEvent::Type AType, QPoint APos) {
  const Qt::MouseButton button = AType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButtons held = AType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(AType, APos, AWidget->mapToGlobal(APos), button, held, Qt::NoModifier);
  QApplication::sendEvent(AWidget, &e);
}

// The bounding box of the pixels of one colour in a rendering of the widget.
QRect PaintedRect(QWidget* AWidget, QColor AColour) {
  // The grab is taken at the screen's pixel ratio, so the coordinates found below are device
  // pixels, not widget units.
  const QImage shot = AWidget->grab().toImage();
  // Starts as a null rectangle, which a union replaces by the other operand. When no pixel has
  // exactly this colour the result stays null; blended edge pixels do not count.
  QRect box;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (shot.pixelColor(x, y) == AColour) box |= QRect(x, y, 1, 1);
  return box;
}

// Reads the channels by name because TRGB24 is initialised blue first, whereas QColor takes red
// first.
QColor ToColour(TRGB24 APixel) { return QColor(APixel.R, APixel.G, APixel.B); }

// A dark theme: light text on dark grey.
QPalette DarkPalette() {
  QPalette p(QColor(0x35, 0x35, 0x35), QColor(0x2B, 0x2B, 0x2B));  // button, window
  // Setting a role without naming a colour group sets it for active, inactive and disabled widgets
  // alike, so the text stays light in a window that is not active.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(role, QColor(0xF0, 0xF0, 0xF0));
  p.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
  return p;
}

// The contrast ratio of two colours, from their relative luminance: 1 to 21.
double Contrast(QColor A, QColor B) {
  // Undoes the sRGB curve of each channel and then weighs the channels; the weights add up to 1,
  // so white gives 1 and black gives 0.
  auto luminance = [](QColor c) {
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double a = luminance(A), b = luminance(B);
  // The lighter colour goes on top, so the order of the arguments does not matter. White on black
  // gives (1 + 0.05) / (0 + 0.05) = 21, and two equal colours give 1.
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Asks through the same interface a screen reader would use. An object without one gives an empty
// string, so a comparison with an expected name fails instead of crashing.
QString AccessibleText(QObject* AObject, QAccessible::Text AText) {
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(AObject);
  return face ? face->text(AText) : QString();
}

// Resident memory of this process.
long ResidentKb() {
  // The second number in statm is the resident size in pages, taken here as 4 KB each: 1000 pages
  // give 4000. If the file cannot be read, both numbers stay 0.
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4;
}

// Each test gets a new instance. The handlers capture this and read the members when they are
// called, so a test can set ThrowOnValue or ThrowOnProcess while the dialog is open and the next
// call obeys.
class DialogComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    // Collects the errors the dialog reports while it is open, so tests can check both their text
    // and their number.
    SetApplicationErrorReporter([this](const QString& AMessage) { Reports.push_back(AMessage); });
    Owner = std::make_unique<QWidget>();
    NewDialog();
  }
  // The reporter set in SetUp captures this fixture and has to be taken out before the fixture is
  // destroyed.
  void TearDown() override { SetApplicationErrorReporter({}); }

  // A fresh component, configured as the main window configures it.
  void NewDialog() {
    // On the first call Dlg is null and the delete does nothing. Later the old component leaves
    // its owner here; the log and the call count are not reset.
    delete Dlg;
    Dlg = new TgxFilterPreviewDialog(Owner.get());
    Dlg->SetControls(DesignControlLines());
    // All lines of the main window are handed over; with this on, the range that SelectGroup sets
    // picks out one group of them.
    Dlg->SetUseBeginEnd(true);
    Dlg->SetPosition(poDesigned);
    // The width stays at the component's default of 600. With the panel's 185 that leaves a
    // preview area of 415 x 512, the size on which several expectations below are built.
    Dlg->SetDlgHeight(512);
    Dlg->SetPicture(Picture);
    Dlg->SetOnControlChange([this](QObject* ASender, int32_t AIdx, int32_t AValue) {
      // Throws before the log entry is made, so a failed change leaves no trace in the log and a
      // test can tell it from a reported one.
      if (ThrowOnValue && AValue == *ThrowOnValue) throw EPlatformError(FloatDivideByZero);
      Log.push_back({EventKind::Ctrl, ASender, AIdx, AValue, {}, 0});
    });
    Dlg->SetOnImageProcess([this](QObject* ASender, TBitmap& ABitmap) {
      if (ThrowOnProcess) throw EPlatformError(ScanLineOutOfRange);
      // Size and hash are taken before the bitmap is painted over below, so they describe what the
      // dialog handed in rather than what it got back.
      Log.push_back(
          {EventKind::Process, ASender, 0, 0, QSize(ABitmap.Width(), ABitmap.Height()), test::PixelHash(ABitmap)});
      // Counted before painting, so the first call paints number 1 and the tests can use
      // ProcessCalls itself for the latest colour. The colour keeps the low 8 bits, so call 257
      // would look like call 1.
      ++ProcessCalls;
      ABitmap = test::MakeUniform(ABitmap.Width(), ABitmap.Height(), ProcessColour(ProcessCalls));
    });
  }

  void SelectGroup(int AGroup) {
    // Only the caption and the line range change here. Set them before Run, as the form is built
    // inside Execute; UseBeginEnd must be on for the range to count.
    const TGroupInfo& g = GroupInfos()[static_cast<size_t>(AGroup)];
    Dlg->SetCaption(QString::fromUtf8(g.DialogCaption));
    Dlg->SetCtrlBegin(g.CtrlBegin);
    Dlg->SetCtrlEnd(g.CtrlEnd);
  }

  // Execute, with AInside acting from inside the modal loop; a window that AInside leaves
  // open is cancelled so that a failing test cannot hang.
  bool Run(const std::function<void(TgxFilterDialogForm&)>& AInside) {
    bool ran = false;
    // Queued before Execute starts, so it fires once the modal loop runs, when the window is
    // already shown. Passing Dlg as context drops the call if the component is gone by then.
    QTimer::singleShot(0, Dlg, [&] {
      TgxFilterDialogForm* form = Dlg->Form();
      if (!form) return;
      ran = true;
      // A failing ASSERT inside AInside returns from that lambda alone, so control comes back here
      // and the window is still closed below.
      AInside(*form);
      // The form is looked up again because AInside may have closed it. A window already accepted
      // is not visible any more and keeps its result.
      if (Dlg->Form() && Dlg->Form()->isVisible()) Dlg->Form()->reject();
    });
    const bool result = Dlg->Execute();
    EXPECT_TRUE(ran) << "the modal loop never ran";
    // The form lives no longer than Execute, so pointers to it or to its controls must not be kept
    // after Run.
    EXPECT_EQ(Dlg->Form(), nullptr);
    return result;
  }

  // Hands out the events so far and leaves the log empty. Calling it without using the result
  // discards earlier events, so that a following count covers one action.
  std::vector<Event> Take() { return std::exchange(Log, {}); }
  // The preview area in device pixels, which the preview covers.
  static QSize AreaOf(const TgxFilterDialogForm& AForm) {
    // The products are cut, not rounded: at ratio 1.5 a width of 415 gives 622.5 and so 622. The
    // expected preview sizes depend on this.
    const qreal ratio = AForm.ImgDest->devicePixelRatio();
    return QSize(static_cast<int>(AForm.ImgDest->width() * ratio), static_cast<int>(AForm.ImgDest->height() * ratio));
  }
  // Gives the size expected for the fixture's current Picture. For 800 x 600 in 415 x 512 the
  // width decides: 600 x 415 / 800 = 311.25, so the preview is 415 x 311.
  TFitSize FitOfPicture(QSize AArea) const {
    return ScaleToFit(Picture.Width(), Picture.Height(), AArea.width(), AArea.height());
  }

  // Larger than the opening's preview area, so the usual preview is a scaled one. A test that
  // replaces it calls NewDialog afterwards, which passes it to the component.
  TBitmap Picture = test::MakeSynthetic(800, 600, 11);
  std::unique_ptr<QWidget> Owner;
  TgxFilterPreviewDialog* Dlg = nullptr;  // freed with its owner
  std::vector<Event> Log;
  // Runs on through several openings and dialogs of one test, so it identifies the latest call
  // rather than the calls of one opening.
  size_t ProcessCalls = 0;
  std::vector<QString> Reports;
  // An optional rather than a reserved number, since any value, 0 included, may be one that a
  // control reports.
  std::optional<int32_t> ThrowOnValue;
  bool ThrowOnProcess = false;
};

// The expected controls come from PlanControls for the same lines and range. The test therefore
// checks that the widgets follow the plan; it does not check the plan.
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
      // Neither the lines nor the range switch are put back by SelectGroup, so the cases with
      // their own lines have to come after those of the main window's groups.
      Dlg->SetControls(c.lines);
      Dlg->SetUseBeginEnd(false);
    }
    const TLineRange range =
        ResolveLineRange(Dlg->Controls().Count(), Dlg->UseBeginEnd(), Dlg->CtrlBegin(), Dlg->CtrlEnd());
    const std::vector<ControlPlanItem> plan = PlanControls(Dlg->Controls(), range.First, range.Last);
    // Drops what the previous case logged, so that the single event expected below belongs to this
    // opening.
    Log.clear();
    Run([&](TgxFilterDialogForm& form) {
      EXPECT_EQ(form.windowTitle(), Dlg->Caption());
      EXPECT_EQ(form.windowType(), Qt::Tool);
      // The panel has a fixed width on the right and the buttons hang from the bottom edge. At 600
      // x 512 the panel starts at x = 415 and the buttons at y = 479.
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
      // Has to stop on a mismatch because the loop below indexes both lists with the same i.
      ASSERT_EQ(widgets.size(), plan.size());
      std::vector<QWidget*> tabbed = {form.BtnOk, form.BtnCancel};
      // Set at the first radio button, so later ones of the group add no further Tab stop to the
      // expected order.
      bool groupStop = false;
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
            // Looks at the planned controls after this one. With two lines marked "1" the first
            // finds the second and is expected unchecked; the last finds nothing behind it and
            // stays checked.
            const bool laterChecked = std::any_of(plan.begin() + static_cast<ptrdiff_t>(i) + 1, plan.end(),
                                                  [](const ControlPlanItem& q) { return q.Checked; });
            EXPECT_EQ(radio->isChecked(), p.Checked && !laterChecked);
            // The group has one Tab stop, where it begins: its checked radio button (the
            // first while none is checked).
            if (!groupStop) {
              groupStop = true;
              QWidget* stop = radio;
              for (QRadioButton* r : PanelControls<QRadioButton>(form))
                if (r->isChecked()) stop = r;
              tabbed.push_back(stop);
            }
            break;
          }
          case TControlKind::TrackBar: {
            auto* bar = qobject_cast<QSlider*>(wdg);
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->orientation(), Qt::Horizontal);
            EXPECT_EQ(bar->geometry(), QRect(p.Left, p.Top, 154, 45));
            EXPECT_EQ(bar->minimum(), p.Min);
            EXPECT_EQ(bar->maximum(), p.Max);
            // A position outside the range is expected at the nearer end: 50 in a range of 0 to 10
            // gives 10.
            EXPECT_EQ(bar->value(), std::clamp(p.Position, p.Min, p.Max));
            EXPECT_EQ(bar->tickPosition(), QSlider::TicksAbove);
            EXPECT_EQ(bar->tickInterval(), p.Frequency);
            tabbed.push_back(bar);
            break;
          }
        }
      }
      // Tab order: OK, Cancel, then the radio buttons and track bars in line order, then the
      // preview.
      std::vector<QWidget*> chain;
      // Qt's focus chain is a ring through all widgets of the window, so the walk starts at OK and
      // ends on coming back to it. Widgets without Tab focus and those outside the panel are
      // skipped.
      QWidget* wdg = form.BtnOk;
      do {
        if ((wdg->focusPolicy() & Qt::TabFocus) && form.CtrlPanel->isAncestorOf(wdg)) chain.push_back(wdg);
        wdg = wdg->nextInFocusChain();
      } while (wdg != form.BtnOk);
      // Comparing pointers checks order and completeness together: a second radio button that
      // still took Tab would make the chain too long.
      EXPECT_EQ(chain, tabbed);
      EXPECT_EQ(form.ImgDest->nextInFocusChain(), form.BtnOk) << "the preview closes the chain";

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

// Every case opens the dialog twice: first to move, size and close it in the case's way, then to
// see where it comes back. The bounds are kept after a cancel as well as after OK.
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
    // Inside the screen also at scale factor 2 (400 x 300 offscreen).
    const QRect moved(24, 18, 340, 250);
    const bool result = Run([&](TgxFilterDialogForm& form) {
      form.move(moved.topLeft());  // the user moves the frame and sizes the window
      form.resize(moved.size());
      // Lets the events of the move and the resize arrive before the layout is checked and the
      // window is closed.
      QCoreApplication::processEvents();
      EXPECT_EQ(form.BtnOk->geometry(), QRect(16, 250 - 33, 75, 25));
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

// Separates two questions for each position value: whether the place comes from the stored bounds,
// and whether the size does. Whatever the answer, the bounds really shown are written back on
// closing.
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
  // Smaller than the screen also at scale factor 2 (400 x 300 offscreen), where the platform
  // would round a window's negative position once more after showing.
  const QRect asked(30, 25, 300, 220);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << int(c.position));
    Dlg->SetPosition(c.position);
    // The bounds are set again for each case because the previous opening overwrote them with the
    // ones it was shown at.
    Dlg->SetDlgLeft(asked.x()), Dlg->SetDlgTop(asked.y()), Dlg->SetDlgWidth(asked.width()),
        Dlg->SetDlgHeight(asked.height());
    QRect shown;
    Run([&](TgxFilterDialogForm& form) {
      shown = QRect(form.pos(), form.size());
      if (c.ownPos) {
        EXPECT_EQ(form.pos(), asked.topLeft());
      }
      // Where the stored size is not used, the window is expected at its own size hint.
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
    // Throws away the preview rendered on showing, so the log holds nothing but the consequences
    // of the actions below.
    Take();
    // A control change filters the working copy again without rescaling it, so one size is
    // expected for all the previews that follow.
    const QSize imgSize(Dlg->WorkingCopy().Width(), Dlg->WorkingCopy().Height());
    // Expects exactly two events, the change and then its preview. The events are sent
    // synchronously, so nothing needs to be waited for.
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
    // The press lands in the middle of the handle, so it grabs the handle without moving it and no
    // change may be reported.
    SendMouse(brightness, QEvent::MouseButtonPress, at);
    EXPECT_TRUE(Take().empty());
    int last = brightness->value();
    for (int step = 0; step < 3; ++step) {
      // The track is at most 154 pixels long for 512 values, over 3 values a pixel, so a step of
      // 12 pixels is certain to change the value.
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
    // Checking this button also unchecks the other one. As exactly one change is expected, the
    // unchecking must not be reported; the value sent for becoming checked is 1.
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
    // Installed on the window alone, so resizes of the panel and of the preview are not counted.
    form.installEventFilter(&resizes);
    // Sizes below the window's minimum (a 2 x 2 preview area) end at it; where the picture
    // fits that area below 2 x 2 (800 x 600 in 2 pixels' width at ratio 1) nothing renders.
    const std::vector<QSize> steps = {{700, 500}, {520, 460}, {186, 460}, {190, 1}, {187, 460}, {650, 300}};
    // At ratio 1, 186 x 460 ends at 187 wide and leaves 2 pixels for the preview; the picture
    // would be 600 x 2 / 800 = 1.5 high and is refused. At 190 x 1 the area is 5 x 2, where it
    // still fits as 2 x 2.
    for (const QSize& asked : steps) {
      SCOPED_TRACE(testing::Message() << asked.width() << " x " << asked.height());
      Take();
      resizes.Count = 0;
      // Copied so that a refused resize can be shown to leave the working copy as it was.
      const TBitmap before = Dlg->WorkingCopy();
      form.resize(asked);
      QCoreApplication::processEvents();
      // The smallest window is the 185 of the panel plus 2 for the preview in width, and 2 in
      // height.
      ASSERT_EQ(form.size(), asked.expandedTo(QSize(187, 2)));
      ASSERT_GE(resizes.Count, 1);
      const std::vector<Event> log = Take();
      const TFitSize fit = FitOfPicture(AreaOf(form));
      if (fit.Width >= 2 && fit.Height >= 2) {
        ASSERT_EQ(log.size(), static_cast<size_t>(resizes.Count));
        // The working copy is the full picture rescaled to the new area.
        TBitmap picture = Picture, expected;
        ASSERT_TRUE(RescaleToFit(picture, AreaOf(form).width(), AreaOf(form).height(), expected));
        EXPECT_TRUE(test::SamePixels(Dlg->WorkingCopy(), expected));
        const TBitmap preview = MakePreviewCopy(Dlg->WorkingCopy(), AreaOf(form).width(), AreaOf(form).height());
        for (const Event& e : log) {
          EXPECT_EQ(e.Kind, EventKind::Process);
          EXPECT_EQ(e.Size, QSize(preview.Width(), preview.Height()));
          // The handler paints over each bitmap it gets. A matching hash shows that every call
          // started from a new copy of the working copy and not from the last filtered result.
          EXPECT_EQ(e.Hash, test::PixelHash(preview));
        }
      } else {
        EXPECT_TRUE(log.empty());
        EXPECT_TRUE(test::SamePixels(Dlg->WorkingCopy(), before));
      }
    }
    // Refused again (at ratio 1), then a control change still renders from the last
    // working copy.
    form.resize(187, 400);
    QCoreApplication::processEvents();
    Take();
    QTest::keyClick(TrackBarWithTag(form, 1), Qt::Key_Right);
    const std::vector<Event> log = Take();
    // The refused resize must not have thrown the working copy away: the key press still gives a
    // change and a preview.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].Size, QSize(Dlg->WorkingCopy().Width(), Dlg->WorkingCopy().Height()));
    // The counter is a local of this lambda, so the window stops using it before it goes out of
    // scope.
    form.removeEventFilter(&resizes);
  });
}

TEST_F(DialogComponent, APictureSmallerThanTheAreaIsShownAtItsOwnSizeCentred) {
  Picture = test::MakeSynthetic(12, 8, 3);
  // The component was given the larger picture in SetUp, so it has to be rebuilt to get this one.
  NewDialog();
  SelectGroup(1);
  Run([&](TgxFilterDialogForm& form) {
    EXPECT_EQ(Dlg->WorkingCopy().Width(), 12);
    EXPECT_EQ(Dlg->WorkingCopy().Height(), 8);
    // In device pixels: the grab is at the screen's ratio, and so is the preview.
    const QSize area = AreaOf(form);
    // Whole-number division drops a half: in an area of 415 x 512 the corner is (415 - 12) / 2 =
    // 201 and (512 - 8) / 2 = 252.
    const QRect expected((area.width() - 12) / 2, (area.height() - 8) / 2, 12, 8);
    EXPECT_EQ(PaintedRect(form.ImgDest, ToColour(ProcessColour(ProcessCalls))), expected);
  });
}

// Checks the computed rectangle and the painted one separately. 200 x 40 in 100 x 80 is halved to
// 100 x 20 and starts at y = 30; 30 x 160 becomes 15 x 80 and starts at 42, the half pixel
// dropped.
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
  const qreal ratio = view.devicePixelRatio();  // the grab's device pixels
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage picture(c.picture, QImage::Format_RGB32);
    picture.fill(colour);
    view.SetPicture(picture);
    EXPECT_EQ(view.PictureRect(), QRectF(c.shown));
    const QRect device(QPoint(c.shown.x() * ratio, c.shown.y() * ratio), c.shown.size() * ratio);
    EXPECT_EQ(PaintedRect(&view, colour), device);
  }
}

TEST(ImageView, APictureAtTheScreensRatioIsDrawnPixelForPixel) {
  TgxImageView view;
  view.resize(100, 80);
  const QColor colour(200, 10, 30);
  for (const qreal ratio : {1.0, 2.0}) {
    SCOPED_TRACE(ratio);
    // At ratio 2 the image has 60 x 42 pixels but, once the ratio is set on it, still covers 30 x
    // 21 units of the control.
    QImage picture(QSize(30, 21) * ratio, QImage::Format_RGB32);
    picture.fill(colour);
    picture.setDevicePixelRatio(ratio);
    view.SetPicture(picture);
    // Centred in the area's device pixels (200 x 160 at ratio 2), then in the control's units.
    const QSize area = QSize(100, 80) * ratio;
    // Halves are dropped in device pixels, before the division by the ratio. The top edge is (80 -
    // 21) / 2 = 29 at ratio 1, but (160 - 42) / 2 = 59 and so 29.5 at ratio 2.
    const QPoint corner((area.width() - picture.width()) / 2, (area.height() - picture.height()) / 2);
    EXPECT_EQ(view.PictureRect(), QRectF(QPointF(corner) / ratio, QSizeF(30, 21)));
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
    // One resize may render more than once and so report more than once, which is why the last
    // report is checked and not the number.
    ASSERT_FALSE(Reports.empty());
    EXPECT_EQ(Reports.back(), ScanLineOutOfRange);
    EXPECT_TRUE(form.isVisible());

    Reports.clear();
    Take();
    // The bar stands at 0, so the next step reports 1 and throws. The bar itself has moved all the
    // same, and the step after that reports 2.
    ThrowOnValue = 1;  // the host's change handler fails: no preview follows it
    QTest::keyClick(bar, Qt::Key_Right);
    EXPECT_EQ(Reports, std::vector<QString>{FloatDivideByZero});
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
  // The reports of the failed resize were cleared above, so the one left is that of the change
  // handler.
  EXPECT_EQ(Reports.size(), 1u);
}

// Shows that the change handler does not depend on a preview being possible: it is called without
// a picture and without a filter, and neither case counts as an error.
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
    // NewDialog has just set the recording handler, so it is taken away again here.
    if (!c.processHandler) Dlg->SetOnImageProcess({});
    SelectGroup(1);
    Run([&](TgxFilterDialogForm& form) {
      QTest::keyClick(TrackBarWithTag(form, 2), Qt::Key_Right);
      const std::vector<Event> log = Take();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].Kind, EventKind::Ctrl);
      EXPECT_EQ(log[0].Idx, 2);
      // One key press from the bar's starting position of 10.
      EXPECT_EQ(log[0].Value, 11);
      EXPECT_TRUE(form.ImgDest->Picture().isNull());
    });
    EXPECT_TRUE(Reports.empty());
  }
}

TEST_F(DialogComponent, NoPreviewOfAnEarlierPictureOrOpening) {
  // 40 x 3000 previews in the opening's 415 x 512 area but not in the smallest window's
  // 2 x 2; 2 x 3000 never fits at least 2 x 2 (at ratio 1 or 2).
  struct Case {
    const char* name;
    TBitmap first;
    std::function<void()> between;  // what the host does before the second opening
  };
  // The lambdas reach Dlg through the fixture when they are called, so they act on the component
  // that NewDialog makes for their case. In the second case 100 x 1 is raised to the smallest
  // window.
  const std::vector<Case> cases = {
      {"PictureReplaced", test::MakeSynthetic(800, 600, 3), [&] { Dlg->SetPicture(test::MakeSynthetic(2, 3000, 4)); }},
      {"ReopenedTooSmall", test::MakeSynthetic(40, 3000, 5), [&] { Dlg->SetDlgWidth(100), Dlg->SetDlgHeight(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture = c.first;
    NewDialog();
    SelectGroup(1);
    Run([&](TgxFilterDialogForm&) { EXPECT_EQ(Take().size(), 1u); });  // the first picture previews
    // Makes sure that something old exists which a faulty second opening could show; without it
    // the test would prove nothing.
    ASSERT_FALSE(Dlg->WorkingCopy().Empty());
    c.between();
    Run([&](TgxFilterDialogForm& form) {
      // Checked before any key is pressed: showing the window must not render from the earlier
      // working copy.
      EXPECT_TRUE(Take().empty());
      QTest::keyClick(TrackBarWithTag(form, 2), Qt::Key_Right);
      // The change is reported; with no working copy of this picture nothing is previewed.
      const std::vector<Event> log = Take();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].Kind, EventKind::Ctrl);
      EXPECT_TRUE(form.ImgDest->Picture().isNull());
    });
    EXPECT_TRUE(Reports.empty());
  }
}

// The picture is 70000 wide and is scaled to 415 x 3 in the opening's area at ratio 1 (600 x 415 /
// 70000 = 3.6), just high enough to be rendered. The expected pixels come from the same two
// scaling calls the resize test uses.
TEST_F(DialogComponent, APictureWiderThan65536PixelsPreviews) {
  Picture = test::MakeSynthetic(70000, 600, 8);
  NewDialog();
  SelectGroup(2);
  const bool result = Run([&](TgxFilterDialogForm& form) {
    const std::vector<Event> log = Take();
    ASSERT_EQ(log.size(), 1u);
    TBitmap picture = Picture, img;
    ASSERT_TRUE(RescaleToFit(picture, AreaOf(form).width(), AreaOf(form).height(), img));
    const TBitmap preview = MakePreviewCopy(img, AreaOf(form).width(), AreaOf(form).height());
    EXPECT_EQ(log[0].Size, QSize(preview.Width(), preview.Height()));
    EXPECT_EQ(log[0].Hash, test::PixelHash(preview));
    QTest::keyClick(TrackBarWithTag(form, 2), Qt::Key_Right);
    EXPECT_EQ(Take().size(), 2u);
    QTest::keyClick(&form, Qt::Key_Return);
  });
  EXPECT_TRUE(result);
  EXPECT_TRUE(Reports.empty());
}

TEST_F(DialogComponent, TheWindowKeepsAPreviewAreaOfAtLeastTwoByTwo) {
  Picture = test::MakeSynthetic(64, 64, 6);  // a square fits 2 x 2
  NewDialog();
  SelectGroup(1);
  Run([&](TgxFilterDialogForm& form) {
    form.resize(100, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.size(), QSize(187, 2));
    EXPECT_EQ(form.ImgDest->size(), QSize(2, 2));
    // A square picture fills the smallest area completely, so its working copy is as wide as that
    // area in device pixels.
    EXPECT_EQ(Dlg->WorkingCopy().Width(), AreaOf(form).width());
  });
  EXPECT_EQ(QSize(Dlg->DlgWidth(), Dlg->DlgHeight()), QSize(187, 2));
  // Reopened at the stored smallest bounds, and at bounds the host sets below them: a preview.
  for (const QSize stored : {QSize(187, 2), QSize(10, 0)}) {
    Dlg->SetDlgWidth(stored.width()), Dlg->SetDlgHeight(stored.height());
    Take();
    Run([&](TgxFilterDialogForm& form) {
      EXPECT_EQ(form.size(), QSize(187, 2));
      const std::vector<Event> log = Take();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].Size, AreaOf(form));
    });
  }
}

TEST_F(DialogComponent, CaptionsArePlainText) {
  // The markup would render as bold and italic if a widget guessed the format. The three lines
  // give a label, a radio button found by tag 1 and a track bar found by tag 2.
  Dlg->SetControls({"L:<b>x</b>", "R:<i>y</i>:1", "T:0:10:5:1"});
  Dlg->SetUseBeginEnd(false);
  Run([&](TgxFilterDialogForm& form) {
    auto* label = qobject_cast<QLabel*>(PanelControls<QWidget>(form).at(0));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // Shown as written: as wide as the text with its tags, not a bold x.
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(QStringLiteral("<b>x</b>")));
    EXPECT_EQ(AccessibleText(label, QAccessible::Name), "<b>x</b>");
    QRadioButton* radio = RadioWithTag(form, 1);
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(AccessibleText(radio, QAccessible::Name), "<i>y</i>");
    // A track bar has no text of its own and takes its name from the caption before it, here that
    // of the radio button, with the tags kept.
    EXPECT_EQ(AccessibleText(TrackBarWithTag(form, 2), QAccessible::Name), "<i>y</i>");
  });
}

TEST_F(DialogComponent, CaptionsAreReadableUnderADarkTheme) {
  enum class Dark { Application, HostWindow, SwitchedWhileOpen };
  struct Case {
    const char* name;
    Dark dark;
  };
  // The application palette is shared by the whole process, so it is remembered here and put back
  // after each case for the tests that follow.
  const QPalette original = QApplication::palette();
  for (const Case c : {Case{"ApplicationPalette", Dark::Application}, Case{"HostWindowPalette", Dark::HostWindow},
                       Case{"SwitchedWhileOpen", Dark::SwitchedWhileOpen}}) {
    SCOPED_TRACE(c.name);
    if (c.dark == Dark::Application) QApplication::setPalette(DarkPalette());
    if (c.dark == Dark::HostWindow) Owner->setPalette(DarkPalette());
    for (int group = 0; group < GroupCount; ++group) {
      SCOPED_TRACE(group);
      SelectGroup(group);
      Run([&](TgxFilterDialogForm& form) {
        if (c.dark == Dark::SwitchedWhileOpen) {
          // Even groups switch to dark and odd ones switch back, so the change is tested in both
          // directions: group 1 opens under the dark palette that group 0 left behind.
          QApplication::setPalette(group % 2 ? original : DarkPalette());  // and back, in turn
          QCoreApplication::processEvents();
        }
        const QColor panel = form.CtrlPanel->palette().color(QPalette::Window);
        EXPECT_EQ(panel, QColor(Qt::white));
        // The controls are direct children of the panel, so their geometry can be used in this
        // picture as soon as it is multiplied by the ratio.
        const QImage shot = form.CtrlPanel->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        std::vector<QWidget*> captions = PanelControls<QWidget>(form);
        captions.push_back(form.BtnOk);
        captions.push_back(form.BtnCancel);
        for (QWidget* w : captions) {
          if (qobject_cast<QSlider*>(w)) continue;
          SCOPED_TRACE(AccessibleText(w, QAccessible::Name).toStdString());
          const bool button = qobject_cast<QPushButton*>(w) != nullptr;
          // Labels and radio buttons draw on the panel; buttons on their own face.
          const QColor text = w->palette().color(w->foregroundRole());
          const QColor back = button ? w->palette().color(QPalette::Button) : panel;
          EXPECT_GE(Contrast(text, back), 4.5) << text.name().toStdString() << " on " << back.name().toStdString();
          if (button) continue;
          // And what is painted: the strongest pixel of the caption stands out from the panel.
          const QRect area(w->geometry().topLeft() * ratio, w->size() * ratio);
          // 1 is the contrast of two equal colours, the lowest there is. Glyph edges blend into
          // the panel, so the strongest pixel is what counts.
          double strongest = 1;
          for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
              strongest = std::max(strongest, Contrast(shot.pixelColor(x, y), panel));
          EXPECT_GE(strongest, 4.5);
        }
      });
    }
    QApplication::setPalette(original);
    // An empty palette clears the owner's own colours and lets it follow the application again.
    Owner->setPalette(QPalette());
  }
}

TEST_F(DialogComponent, ManyOpeningsKeepMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer holds freed memory back";
#endif
  // Repeats what happens in one use of the dialog, going through the groups in turn, and cleans up
  // after each opening so that only memory really kept is counted.
  auto openings = [&](int ACount) {
    for (int i = 0; i < ACount; ++i) {
      SelectGroup(i % GroupCount);
      Dlg->SetPicture(Picture);
      Run([&](TgxFilterDialogForm& form) {
        // A screen reader asks for every control; a control change renders once more.
        for (QWidget* w : form.findChildren<QWidget*>()) (void)AccessibleText(w, QAccessible::Name);
        QTest::keyClick(PanelControls<QSlider>(form).at(0), Qt::Key_Right);
        QCoreApplication::processEvents();  // the window is painted as a user sees it
      });
      // Objects given to deleteLater wait for an event loop, and none runs between two openings.
      // Without this line they would pile up and look like growth.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      // The test's own log would otherwise grow with the openings and be measured too.
      Take();
    }
  };
  // Three rounds of the four groups, so each kind of window has been built before the first
  // measurement.
  openings(12);  // caches that fill once
  const long before = ResidentKb();
  openings(160);
  // The limit below allows 2560 KB for 160 openings, which is 16 KB each.
  const long grown = ResidentKb() - before;
  RecordProperty("grown_kb", static_cast<int>(grown));
  // About 60 KB an opening grew before (some 7 to 9 MB here); what is left is noise, up to
  // about 1.5 MB on a loaded machine.
  EXPECT_LT(grown, 2560) << grown << " KB over 160 openings";
}

TEST_F(DialogComponent, ScreenReadersNameEveryControlOfTheFourGroups) {
  // One row for each group, in control order. A label and its track bar have the same name, so
  // most names come twice; where two bars follow one caption they are numbered 1 and 2. A new
  // group needs a row here, since the loop indexes by group.
  const std::vector<std::vector<const char*>> expected = {
      {"Auto adjust", "Exposure", "Exposure adjustment", "Exposure adjustment", "Manuel adjustment", "Brightness",
       "Brightness", "Contrast", "Contrast", "Saturation", "Saturation", "Grayscale(Hybrid)", "Grayscale(Average)",
       "Grayscale(Lightness)"},
      {"Iterations", "Iterations", "Horizontal blur", "Horizontal blur", "Vertical blur", "Vertical blur"},
      {"Mosaic", "Mosaic", "Split light", "Split light", "Split blur", "Split blur", "Spray", "Spray",
       "Roll Horizontal/Vertical", "Roll Horizontal/Vertical 1", "Roll Horizontal/Vertical 2"},
      {"Diverse Graphics fx", "Split color", "Split color", "Auto adjust Y channel", "Auto contrast", "Soft filter"},
  };
  for (int group = 0; group < GroupCount; ++group) {
    SCOPED_TRACE(group);
    SelectGroup(group);
    Run([&](TgxFilterDialogForm& form) {
      std::vector<std::string> names;
      for (QWidget* w : PanelControls<QWidget>(form)) {
        names.push_back(AccessibleText(w, QAccessible::Name).toStdString());
        if (qobject_cast<QSlider*>(w)) {
          EXPECT_EQ(QAccessible::queryAccessibleInterface(w)->role(), QAccessible::Slider);
        }
      }
      EXPECT_EQ(names, std::vector<std::string>(expected[static_cast<size_t>(group)].begin(),
                                                expected[static_cast<size_t>(group)].end()));
      // The ampersand that marks the shortcut in the button's text must not be read out.
      EXPECT_EQ(AccessibleText(form.BtnOk, QAccessible::Name), "Ok");
      EXPECT_EQ(AccessibleText(form.BtnCancel, QAccessible::Name), "Cancel");
      EXPECT_EQ(AccessibleText(form.ImgDest, QAccessible::Name), "Preview");
      // The description counts the pixels of the shown image, which at ratio 2 are more than the
      // units it covers in the window.
      const QImage& shown = form.ImgDest->Picture();
      EXPECT_EQ(AccessibleText(form.ImgDest, QAccessible::Description),
                QStringLiteral("The filtered picture, %1 x %2 pixels").arg(shown.width()).arg(shown.height()));
    });
  }
}

TEST_F(DialogComponent, ATrackBarShowsItsValueAsAToolTip) {
  SelectGroup(0);
  Run([&](TgxFilterDialogForm& form) {
    QSlider* brightness = TrackBarWithTag(form, 5);  // 0..512 at 255
    ASSERT_NE(brightness, nullptr);
    // Kept to show at the end that the tool tip takes no room in the panel and moves nothing.
    const QRect laidOut = brightness->geometry();
    EXPECT_EQ(brightness->toolTip(), "255");
    QTest::keyClick(brightness, Qt::Key_Right);
    EXPECT_EQ(brightness->toolTip(), "256");

    // Hovering shows it.
    const QPoint at = HandleCentre(brightness);
    // A real hover would have to wait for Qt's delay; the help event that ends such a wait is sent
    // directly.
    QHelpEvent hover(QEvent::ToolTip, at, brightness->mapToGlobal(at));
    QApplication::sendEvent(brightness, &hover);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "256");
    // Hidden so that the tool tip found after the press below is the one the press brought up.
    QToolTip::hideText();

    // Dragging shows it at once and it follows the value.
    QPoint drag = HandleCentre(brightness);
    SendMouse(brightness, QEvent::MouseButtonPress, drag);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "256");
    for (int step = 0; step < 3; ++step) {
      drag += QPoint(12, 0);
      SendMouse(brightness, QEvent::MouseMove, drag);
      EXPECT_EQ(QToolTip::text(), QString::number(brightness->value()));
      EXPECT_EQ(brightness->toolTip(), QString::number(brightness->value()));
    }
    // Makes sure that the drag moved the bar; otherwise the comparisons in the loop could hold for
    // an unchanged value.
    EXPECT_GT(brightness->value(), 256);
    SendMouse(brightness, QEvent::MouseButtonRelease, drag);
    QToolTip::hideText();
    EXPECT_EQ(brightness->geometry(), laidOut);
  });
}

TEST_F(DialogComponent, ThePreviewCoversTheAreasDevicePixels) {
  Picture = test::MakeSynthetic(1600, 1200, 12);  // larger than the area at ratio 2
  NewDialog();
  SelectGroup(1);
  Run([&](TgxFilterDialogForm& form) {
    const qreal ratio = form.ImgDest->devicePixelRatio();
    // Checked only in a run with this scale factor; the other expectations use whatever ratio the
    // screen has.
    if (qgetenv("QT_SCALE_FACTOR") == "2") {
      EXPECT_EQ(ratio, 2.0);
    }
    const QSize device(static_cast<int>(form.ImgDest->width() * ratio),
                       static_cast<int>(form.ImgDest->height() * ratio));
    const std::vector<Event> log = Take();
    ASSERT_EQ(log.size(), 1u);
    // 1600 x 1200 in 415 x 512: 415 x 311 at ratio 1, 830 x 622 at ratio 2.
    const TFitSize fit = ScaleToFit(1600, 1200, device.width(), device.height());
    EXPECT_EQ(log[0].Size, QSize(fit.Width, fit.Height));
    // The picture is wider in shape than the area, so the width limits it and the preview reaches
    // from edge to edge.
    EXPECT_EQ(log[0].Size.width(), device.width());
    // Shown at the screen's ratio: as wide as the area, pixel for pixel.
    EXPECT_EQ(form.ImgDest->Picture().devicePixelRatio(), ratio);
    EXPECT_EQ(form.ImgDest->PictureRect().width(), form.ImgDest->width());
    const QImage shot = form.ImgDest->grab().toImage();
    const QColor shown = ToColour(ProcessColour(ProcessCalls));
    EXPECT_EQ(PaintedRect(form.ImgDest, shown).size(), log[0].Size);
    EXPECT_EQ(shot.size(), device);
  });
}

// Success when the view, zoomed, shows every picture pixel of its shown region in one
// colour block of the zoom, taken from AFull: at 100 % the pixels of AFull, one for one.
testing::AssertionResult ShowsRegionOf(TgxImageView* AView, const TBitmap& AFull) {
  // Without a zoom there is no view to compare with, so this is reported as a failure and not
  // dereferenced.
  if (!AView->View()) return testing::AssertionFailure() << "not zoomed";
  const TZoomView v = *AView->View();
  const QImage shot = AView->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const TPictureRegion r = AView->ShownRegion();
  // An empty region would leave the loops below with nothing to compare and the check would pass
  // for no reason.
  if (r.Width <= 0 || r.Height <= 0) return testing::AssertionFailure() << "nothing shown";
  for (int64_t y = r.Y; y < r.Y + r.Height; ++y)
    for (int64_t x = r.X; x < r.X + r.Width; ++x) {
      // The device pixel at the centre of the picture pixel's block, where it is on screen.
      const auto dx =
          static_cast<int>(std::floor(static_cast<double>(v.Left) + (static_cast<double>(x) + 0.5) * v.Zoom));
      // Zoom turns picture pixels into device pixels, and Left and Top say where the picture's
      // corner lies. With Top -100, Zoom 1.5 and y = 80 it is -100 + 80.5 x 1.5 = 20.75, so row
      // 20. Rounding down matters left of and above the view: -0.5 becomes -1, while a plain cast
      // would give 0.
      const auto dy =
          static_cast<int>(std::floor(static_cast<double>(v.Top) + (static_cast<double>(y) + 0.5) * v.Zoom));
      // A pixel at the edge of the region may show only part of its block, with the centre outside
      // the view. It is skipped, not counted as wrong.
      if (dx < 0 || dy < 0 || dx >= shot.width() || dy >= shot.height()) continue;
      const TRGB24 want = test::PixelAt(AFull, static_cast<int>(x), static_cast<int>(y));
      if (shot.pixelColor(dx, dy) != ToColour(want))
        return testing::AssertionFailure()
               << "picture pixel " << x << ", " << y << " shows " << qPrintable(shot.pixelColor(dx, dy).name())
               << ", the result has " << qPrintable(ToColour(want).name());
    }
  return testing::AssertionSuccess();
}

// Sends the double click alone, with no press before it and no release after it.
void DoubleClick(QWidget* AWidget, QPoint APos) {
  QMouseEvent e(QEvent::MouseButtonDblClick, APos, AWidget->mapToGlobal(APos), Qt::LeftButton, Qt::LeftButton,
                Qt::NoModifier);
  QApplication::sendEvent(AWidget, &e);
}

// Only the angle is filled in, in eighths of a degree as Qt counts it: 120 is one notch of a usual
// wheel, and positive zooms in.
void Wheel(QWidget* AWidget, QPoint APos, int ADelta) {
  QWheelEvent e(APos, AWidget->mapToGlobal(APos), QPoint(), QPoint(0, ADelta), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(AWidget, &e);
}

// The dialog with a filter that looks at the whole picture: Mosaic's grid from the corner,
// then a cyclic shift by the first track bar's value. A scaled copy filtered so is no
// scaled result.
class ZoomedPreview : public DialogComponent {
 protected:
  void SetUp() override {
    // The base sets up the owner, the reporter and a first component. NewDialog below installs the
    // recording handlers again, so this class has to set its own after it.
    DialogComponent::SetUp();
    Picture = test::MakeSynthetic(1300, 900, 21);
    NewDialog();
    SelectGroup(1);  // BoxBlur: three track bars
    Dlg->SetOnControlChange([this](QObject*, int32_t AIdx, int32_t AValue) {
      // This rule is what lets Shift be a plain int although the filter may run on another thread:
      // the handler must not write while the filter reads.
      EXPECT_FALSE(InFilter.load()) << "a change reported while the filter runs";
      if (AIdx == 2) Shift = AValue;
      Changes.push_back(AValue);
    });
    Dlg->SetOnImageProcess([this](QObject*, TBitmap& ABitmap) {
      InFilter = true;
      // The size tells the two kinds of call apart: 1300 x 900 for a zoomed view, the scaled size
      // for the fitted one.
      Sizes.push_back(QSize(ABitmap.Width(), ABitmap.Height()));
      if (Delay.count() > 0) std::this_thread::sleep_for(Delay);
      Filter(ABitmap, Shift);
      // Lets a test prove that the filter really ran on another thread; with the default settings
      // it is not looked at.
      if (std::this_thread::get_id() != GuiThread) ++OffThreadCalls;
      InFilter = false;
    });
  }
  // Shared by the handler and by FullResult, so the expected pixels come from the same two steps
  // in the same order.
  static void Filter(TBitmap& ABitmap, int AShift) {
    Mosaic(ABitmap, 9);
    Roll(ABitmap, 37 + AShift, 11);
  }
  TBitmap FullResult(int AShift) const {
    // The filter changes its bitmap in place, so it works on a copy and Picture stays usable as
    // the original.
    TBitmap full(Picture);
    Filter(full, AShift);
    return full;
  }

  // Set when the fixture is built, on the thread that runs the test and the dialog.
  const std::thread::id GuiThread = std::this_thread::get_id();
  std::atomic<bool> InFilter{false};
  std::atomic<int> OffThreadCalls{0};
  std::chrono::milliseconds Delay{0};
  int Shift = 0;  // written by the change handler, read by the filter
  std::vector<QSize> Sizes;
  std::vector<int32_t> Changes;
};

TEST_F(ZoomedPreview, ShowsTheFullResultPixelForPixelAtTheClickedPoint) {
  Run([&](TgxFilterDialogForm& form) {
    TgxImageView* view = form.ImgDest;
    const QString fitted = view->accessibleDescription();
    EXPECT_TRUE(fitted.startsWith("The filtered picture, ")) << qPrintable(fitted);
    const QRectF shown = view->PictureRect();
    // Away from the centre in both directions, so a zoom that simply centred the picture would be
    // noticed.
    const QPoint click = (shown.topLeft() + QPointF(shown.width() * 0.7, shown.height() * 0.4)).toPoint();
    const qreal ratio = view->devicePixelRatio();
    // Turns the click into a picture column. With 1300 columns shown on 415 device pixels, a click
    // 290 pixels in gives 290 / (415 / 1300) = 908. At 100 % the left edge must then lie near 290
    // - 908 = -618.
    const double pictureX = (click.x() - shown.x()) * ratio / (shown.width() * ratio / Picture.Width());
    Sizes.clear();
    DoubleClick(view, click);
    ASSERT_TRUE(view->Zoomed());
    EXPECT_EQ(view->View()->Zoom, 1.0);
    // The full picture is filtered later, from the event loop, so the call has to be waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Sizes.empty(); }));
    EXPECT_EQ(Sizes, std::vector<QSize>{QSize(1300, 900)}) << "one call, with the whole picture";
    // The clicked picture point stays under the pointer.
    EXPECT_NEAR(static_cast<double>(view->View()->Left) + pictureX, click.x() * ratio, 2.0);
    EXPECT_TRUE(ShowsRegionOf(view, FullResult(0)));
    const TPictureRegion r = view->ShownRegion();
    EXPECT_EQ(view->accessibleDescription(),
              QString("The filtered picture at 100 %, showing %1, %2, %3 x %4 of the picture")
                  .arg(r.X)
                  .arg(r.Y)
                  .arg(r.Width)
                  .arg(r.Height));
    EXPECT_EQ(r.Width, std::min<int64_t>(1300, AreaOf(form).width()));

    // Changes in a row: each reported, one call for the last settings.
    Sizes.clear();
    QSlider* bar = TrackBarWithTag(form, 2);
    // Moves the bar to a known end first, so the values below are real changes; the wait and the
    // second clearing remove the call this causes.
    bar->setValue(bar->minimum());
    QTest::qWait(20);
    Sizes.clear(), Changes.clear();
    // The three changes come without a return to the event loop. Each is reported at once, while
    // the filtering is put off and so sees just the last value.
    for (int v : {3, 5, 8}) bar->setValue(v);
    EXPECT_EQ(Changes, (std::vector<int32_t>{3, 5, 8}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Sizes.empty(); }));
    // Gives an unwanted second call the time to show up before the calls are counted.
    QTest::qWait(20);
    EXPECT_EQ(Sizes.size(), 1u);
    EXPECT_TRUE(ShowsRegionOf(view, FullResult(8)));

    // Dragging pans; the shown pixels follow.
    const TZoomView before = *view->View();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 200));
    SendMouse(view, QEvent::MouseMove, QPoint(190, 195));
    SendMouse(view, QEvent::MouseMove, QPoint(150, 170));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(150, 170));
    const TZoomView after = *view->View();
    // The pan is the whole way from the press to the last move, 150 - 200 = -50 and 170 - 200 =
    // -30, turned into device pixels.
    EXPECT_EQ(after.Left - before.Left, std::lround(-50 * ratio));
    EXPECT_EQ(after.Top - before.Top, std::lround(-30 * ratio));
    EXPECT_TRUE(ShowsRegionOf(view, FullResult(8)));

    // The wheel zooms about the pointer, the keys too; 0 fits again.
    Wheel(view, QPoint(100, 100), 120);
    EXPECT_EQ(view->View()->Zoom, 1.5);
    EXPECT_TRUE(view->accessibleDescription().startsWith("The filtered picture at 150 %, showing "));
    QTest::keyClick(view, Qt::Key_Plus);
    EXPECT_EQ(view->View()->Zoom, 2.0);
    EXPECT_TRUE(ShowsRegionOf(view, FullResult(8)));
    QTest::keyClick(view, Qt::Key_1);
    EXPECT_EQ(view->View()->Zoom, 1.0);
    const TZoomView one = *view->View();
    QTest::keyClick(view, Qt::Key_Right);
    // Right moves the view to the right over the picture, so the picture's left edge goes further
    // left.
    EXPECT_LT(view->View()->Left, one.Left);
    EXPECT_EQ(Sizes.size(), 1u) << "zooming and panning filter nothing";
    // Returning to the fit renders at once, which is why the new call is checked below without
    // waiting.
    QTest::keyClick(view, Qt::Key_0);
    EXPECT_FALSE(view->Zoomed());
    // Back at the fit: the fitted preview for the latest settings, described as before.
    ASSERT_EQ(Sizes.size(), 2u);
    EXPECT_EQ(Sizes[1], view->Picture().size());
    EXPECT_EQ(view->accessibleDescription(), fitted);
    Wheel(view, QPoint(100, 100), -120);
    EXPECT_FALSE(view->Zoomed()) << "never below the fit";
  });
}

TEST_F(ZoomedPreview, PressAndHoldShowsTheOriginalWithoutFilteringAgain) {
  Run([&](TgxFilterDialogForm& form) {
    TgxImageView* view = form.ImgDest;
    // Kept as the reference for the moment of release, when the same picture must come back.
    const QImage fittedResult = view->grab().toImage();
    const QPoint inside = view->PictureRect().center().toPoint();
    Sizes.clear();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_FALSE(view->ShowingOriginal()) << "not at the press itself";
    // The original appears after the button has been held for a while, so the event loop has to
    // run here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->ShowingOriginal(); }));
    EXPECT_TRUE(view->accessibleDescription().startsWith("The original picture, "));
    EXPECT_NE(view->grab().toImage(), fittedResult);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_FALSE(view->ShowingOriginal());
    EXPECT_EQ(view->grab().toImage(), fittedResult);

    // Zoomed, Space held shows the picture's own pixels.
    QTest::keyClick(view, Qt::Key_1);
    // Sizes was cleared before the press and hold. A count of exactly 1 after zooming therefore
    // also shows that the hold filtered nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Sizes.size() == 1; }));
    // A press without a release keeps the key down while the pixels are compared.
    QTest::keyPress(view, Qt::Key_Space);
    EXPECT_TRUE(view->ShowingOriginal());
    EXPECT_TRUE(ShowsRegionOf(view, Picture));
    EXPECT_TRUE(view->accessibleDescription().startsWith("The original picture at 100 %, showing "));
    QTest::keyRelease(view, Qt::Key_Space);
    EXPECT_TRUE(ShowsRegionOf(view, FullResult(0)));
    EXPECT_EQ(Sizes.size(), 1u) << "nothing filtered for the comparison";
  });
}

TEST_F(ZoomedPreview, OffTheGuiThreadOnlyTheLatestSettingsAreRenderedAndTheDialogKeepsRepainting) {
  Dlg->SetProcessOffGuiThread(true);
  Delay = std::chrono::milliseconds(120);
  QElapsedTimer clock;
  qint64 longestPause = 0, last = 0;
  int finalValue = -1;
  QTimer watchdog;
  // The timer ticks on the GUI thread, so it stands still whenever that thread is busy. The
  // longest gap between two ticks is the longest time the window could not repaint.
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    longestPause = std::max(longestPause, clock.elapsed() - last);
    last = clock.elapsed();
  });
  const bool ok = Run([&](TgxFilterDialogForm& form) {
    TgxImageView* view = form.ImgDest;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Sizes.empty() && !Dlg->Processing(); }));
    QTest::keyClick(view, Qt::Key_1);
    // The first call was the fitted preview of the opening and the second is the full picture for
    // the zoom.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Dlg->Processing() && Sizes.size() == 2; }));
    EXPECT_TRUE(ShowsRegionOf(view, FullResult(0)));
    Sizes.clear();
    Changes.clear();
    // A drag over the bar's range, one step every 10 ms, while the filter takes 120 ms.
    QSlider* bar = TrackBarWithTag(form, 2);
    const int top = bar->maximum();
    ASSERT_GE(top - bar->minimum(), 8);
    clock.start();
    watchdog.start(5);
    for (int v = bar->minimum(); v <= top; ++v) {
      // Each step waits 15 ms against 120 ms for one filter run, so about eight settings pass
      // during a run. The limits below rely on this: fewer than a quarter of the steps may be
      // rendered.
      bar->setValue(v);
      QTest::qWait(15);
    }
    // Waits until no work is running or pending, so the last setting has been both reported and
    // rendered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Dlg->Processing(); }));
    watchdog.stop();
#if !defined(__SANITIZE_ADDRESS__)
    // The bound holds for the component as hosts run it; a sanitizer build slows every step.
    EXPECT_LT(longestPause, 50) << "the GUI thread paused";
#endif
    const size_t steps = static_cast<size_t>(top - bar->minimum() + 1);
    EXPECT_LT(Sizes.size() * 4, steps) << "outdated settings are not rendered one by one";
    EXPECT_LT(Changes.size(), steps) << "changes made while the filter ran are reported once each";
    EXPECT_EQ(Changes.back(), top);
    EXPECT_EQ(Shift, top);
    EXPECT_TRUE(ShowsRegionOf(view, FullResult(top)));
    // A change while the worker runs, then OK at once: Execute waits and reports it.
    bar->setValue(top - 1);
    // The worker must really be busy here, or the next change would be reported directly and the
    // wait in Execute would not be tested.
    ASSERT_TRUE(Dlg->Processing());
    bar->setValue(top - 2);
    finalValue = top - 2;
    form.BtnOk->click();
  });
  EXPECT_TRUE(ok);
  // The last change was held back while the worker ran. It can have reached Shift only if Execute
  // passed it on before returning.
  EXPECT_EQ(Shift, finalValue) << "every change reported before Execute returns";
  EXPECT_FALSE(Dlg->Processing());
  EXPECT_GT(OffThreadCalls.load(), 0);
  std::printf("longest pause of the GUI thread while dragging: %lld ms\n", static_cast<long long>(longestPause));
}

TEST_F(ZoomedPreview, ADrawingFilterShowsTheDrawsThatOkMakesAndLeavesTheGeneratorAsItWas) {
  RandSeed(77);
  // Replaces the handler that records sizes, so the test waits for the zoomed picture itself
  // further down.
  Dlg->SetOnImageProcess([](QObject*, TBitmap& ABitmap) { Spray(ABitmap, 6); });
  uint64_t before = 0;
  Run([&](TgxFilterDialogForm& form) {
    TgxImageView* view = form.ImgDest;
    QTest::keyClick(view, Qt::Key_1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->ZoomedPicture().size() == QSize(1300, 900); }));
    {
      // The lease ends with its block, before the filter below draws numbers again.
      TRandomLease lease;
      before = lease.Generator().State();
    }
    // What OK then applies: Spray on the picture, from the generator as it is now.
    TBitmap applied(Picture);
    {
      // Starts Spray from the state just read, which reproduces the draws without moving the
      // shared generator on.
      const TRandomSeedScope scope(before);
      Spray(applied, 6);
    }
    EXPECT_TRUE(ShowsRegionOf(view, applied));
  });
  TRandomLease lease;
  EXPECT_EQ(lease.Generator().State(), before) << "previews at 100 % draw from a scope of their own";
}

TEST_F(DialogComponent, TabIntoARadioGroupLandsOnItsCheckedButton) {
  SelectGroup(2);  // Misc
  // Counts from 1, so the checked button is the one at index 2 below.
  Dlg->SetRadioBtn(3);
  Run([&](TgxFilterDialogForm& form) {
    // Keyboard focus is given only within the active window; without this focusWidget could return
    // null.
    QApplication::setActiveWindow(&form);
    form.BtnCancel->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form.BtnCancel, Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    auto* radio = qobject_cast<QRadioButton*>(focused);
    ASSERT_NE(radio, nullptr) << (focused ? focused->metaObject()->className() : "nothing");
    EXPECT_TRUE(radio->isChecked());
    EXPECT_EQ(radio->text(), PanelControls<QRadioButton>(form)[2]->text());
    // Tab leaves the group: the next stop is no radio button of it.
    QTest::keyClick(radio, Qt::Key_Tab);
    EXPECT_EQ(qobject_cast<QRadioButton*>(QApplication::focusWidget()), nullptr);
    // The arrow keys move the check within the group, and Tab follows it.
    radio->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(radio, Qt::Key_Down);
    // Goes back in front of the group, so the Tab that follows enters it again and shows where its
    // stop is now.
    form.BtnCancel->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form.BtnCancel, Qt::Key_Tab);
    auto* moved = qobject_cast<QRadioButton*>(QApplication::focusWidget());
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(moved->isChecked());
    EXPECT_NE(moved, radio);
  });
}

// The dialog as the main window opens it, and once with a stored size larger than any
// screen, on a 1600 x 1000 screen at the scale factor of the run (the runs at 1, 1.5 and
// 2 are registered in CMakeLists.txt).
TEST(DialogOnScreen, FitsTheAvailableAreaWithOkAndCancelOnIt) {
  QWidget owner;
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  if (qgetenv("QT_QPA_PLATFORM").contains("Screen1600x1000")) {
    const QSizeF device = QSizeF(screen->geometry().size()) * screen->devicePixelRatio();
    // One pixel of tolerance, because the logical size is a whole number: at factor 1.5 a width of
    // 1600 becomes 1067 units, and 1067 x 1.5 is 1600.5.
    EXPECT_NEAR(device.width(), 1600, 1);
    EXPECT_NEAR(device.height(), 1000, 1);
  }
  // The second rectangle is too large for the screen and also starts near its lower right corner,
  // so both size and place have to be corrected.
  for (const QRect stored : {QRect(40, 40, 600, 512), QRect(1500, 900, 2400, 1800)}) {
    SCOPED_TRACE(testing::Message() << "stored " << stored.width() << " x " << stored.height());
    TgxFilterPreviewDialog dlg(&owner);
    dlg.SetControls(DesignControlLines());
    dlg.SetUseBeginEnd(true);
    dlg.SetPosition(poDesigned);
    dlg.SetDlgLeft(stored.x()), dlg.SetDlgTop(stored.y()), dlg.SetDlgWidth(stored.width()),
        dlg.SetDlgHeight(stored.height());
    const TGroupInfo& g = GroupInfos()[2];
    dlg.SetCtrlBegin(g.CtrlBegin);
    dlg.SetCtrlEnd(g.CtrlEnd);
    dlg.SetPicture(test::MakeSynthetic(400, 300, 3));
    dlg.SetOnImageProcess([](QObject*, TBitmap&) {});
    // There is no fixture here, so the timer and the closing that Run provides elsewhere are done
    // by hand.
    QTimer::singleShot(0, &dlg, [&] {
      TgxFilterDialogForm* form = dlg.Form();
      ASSERT_NE(form, nullptr);
      // The frame includes the title bar, which has to stay on the screen as well.
      EXPECT_TRUE(area.contains(form->frameGeometry()))
          << "frame " << form->frameGeometry().x() << ", " << form->frameGeometry().y() << ", "
          << form->frameGeometry().width() << " x " << form->frameGeometry().height();
      for (QPushButton* b : {form->BtnOk, form->BtnCancel})
        EXPECT_TRUE(area.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())));
      form->reject();
    });
    dlg.Execute();
  }
}

TEST(FilterPreviewDialog, IsFreedWithItsOwner) {
  auto owner = std::make_unique<QObject>();
  // The guarded pointer turns null when the object is deleted, which makes the deletion by the
  // owner visible below.
  QPointer<TgxFilterPreviewDialog> dlg = new TgxFilterPreviewDialog(owner.get());
  EXPECT_EQ(dlg->Position(), poDefault);
  EXPECT_EQ(QRect(dlg->DlgLeft(), dlg->DlgTop(), dlg->DlgWidth(), dlg->DlgHeight()), QRect(40, 40, 600, 400));
  owner.reset();
  EXPECT_TRUE(dlg.isNull());
}

}  // namespace

int main(int argc, char** argv) {
  // Has to be set before the application object exists, because Qt chooses its platform plugin
  // then. A platform given from outside is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  // Comes after the test library has taken its own options out of the arguments, and lives until
  // all tests have run, since widgets need it.
  QApplication app(argc, argv);
  // The whole suite again under a dark theme: LUMARET_TEST_PALETTE=dark.
  if (qgetenv("LUMARET_TEST_PALETTE") == "dark") QApplication::setPalette(DarkPalette());
  return RUN_ALL_TESTS();
}
