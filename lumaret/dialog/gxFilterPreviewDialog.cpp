#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <QWindow>
#include <memory>
#include <vector>

#include <lumaret/dialog/detail/gxImageView.h>
#include <lumaret/dialog/gxControlLines.h>
#include <lumaret/dialog/gxErrorReport.h>
#include <lumaret/dialog/gxFilterDialogForm.h>
#include <lumaret/dialog/gxFilterPreviewDialog.h>
#include <lumaret/dialog/gxFitResample.h>
#include <lumaret/platform/qt/BitmapQt.h>

namespace lumaret {
namespace {

// The platform's default heights; positions and widths come from the plan.
constexpr int TrackBarHeight = 45;
constexpr int RadioButtonHeight = 17;

// The window of the component's owner, if the owner is (inside) a widget.
QWidget* OwnerWindow(QObject* AOwner) {
  for (QObject* o = AOwner; o; o = o->parent())
    if (o->isWidgetType()) return static_cast<QWidget*>(o)->window();
  return nullptr;
}

// The application's main window: the first visible main window, else the active window.
QWidget* MainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && qobject_cast<QMainWindow*>(w)) return w;
  return QApplication::activeWindow();
}

QRect ScreenArea(const QWidget& AForm, bool AWholeDesktop) {
  const QScreen* scr = AForm.screen() ? AForm.screen() : QGuiApplication::primaryScreen();
  if (!scr) return QRect();
  return AWholeDesktop ? scr->availableVirtualGeometry() : scr->availableGeometry();
}

// The frame around the client area: the window's own once it has a native window, else
// that of another visible window (the window manager may tell only after mapping).
QMargins FrameMargins(QWidget& AForm) {
  (void)AForm.winId();  // creates the native window
  if (const QWindow* own = AForm.windowHandle(); own && !own->frameMargins().isNull()) return own->frameMargins();
  for (const QWindow* w : QGuiApplication::topLevelWindows())
    if (w->isVisible() && !w->frameMargins().isNull()) return w->frameMargins();
  return QMargins();
}

// Centres the whole window, frame included, on AArea.
void CentreOn(QWidget& AForm, const QRect& AArea) {
  if (AArea.isEmpty()) return;
  const QMargins m = FrameMargins(AForm);
  const QSize outer = AForm.size().grownBy(m);
  AForm.move(AArea.x() + (AArea.width() - outer.width()) / 2, AArea.y() + (AArea.height() - outer.height()) / 2);
}

// The track bar's value as its tool tip: shown on hovering, and while the thumb is dragged
// or the tool tip is up, moved along with the thumb at every change.
void FollowValueWithToolTip(QSlider* ABar) {
  const auto update = [ABar] {
    const QString text = QString::number(ABar->value());
    ABar->setToolTip(text);
    if (!ABar->isSliderDown() && !(QToolTip::isVisible() && ABar->underMouse())) return;
    QStyleOptionSlider opt;
    opt.initFrom(ABar);
    opt.orientation = ABar->orientation();
    opt.minimum = ABar->minimum();
    opt.maximum = ABar->maximum();
    opt.sliderPosition = ABar->sliderPosition();
    opt.sliderValue = ABar->value();
    opt.tickPosition = ABar->tickPosition();
    opt.tickInterval = ABar->tickInterval();
    const QRect handle = ABar->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, ABar);
    QToolTip::showText(ABar->mapToGlobal(handle.topLeft()), text, ABar, handle);
  };
  update();
  QObject::connect(ABar, &QSlider::valueChanged, ABar, update);
  QObject::connect(ABar, &QSlider::sliderPressed, ABar, update);
}

}  // namespace

TgxFilterPreviewDialog::TgxFilterPreviewDialog(QObject* AOwner) : QObject(AOwner) {}

TgxFilterPreviewDialog::~TgxFilterPreviewDialog() = default;

void TgxFilterPreviewDialog::SetRadioBtn(int32_t AIndex) {
  lumaret::SetRadioBtn(FCtrls, FUseBeginEnd, FStart, FEnd, AIndex);
}

void TgxFilterPreviewDialog::SetTrackbarPos(int32_t AIndex, int32_t AValue) {
  lumaret::SetTrackbarPos(FCtrls, FUseBeginEnd, FStart, FEnd, AIndex, AValue);
}

void TgxFilterPreviewDialog::SetPicture(const TBitmap& AValue) {
  FPicture.Assign(AValue);
  img.Clear();
}

bool TgxFilterPreviewDialog::Execute() {
  // Until this opening's first rescale there is no working copy.
  img.Clear();
  // The window dies on every path out of here, before an error passes on.
  auto form = std::make_unique<TgxFilterDialogForm>(OwnerWindow(parent()));
  struct TOpenState {
    TgxFilterPreviewDialog* Self;
    ~TOpenState() { Self->FForm = nullptr, Self->ImageLink = nullptr; }
  } openState{this};

  form->setWindowTitle(FCaption);
  form->setWindowFlags(Qt::Tool);  // a resizable tool window
  // Left and top address the window's frame, width and height its client area, the
  // same terms in which the bounds are stored back below.
  switch (FPosition) {
    case poDesigned:
      form->move(FLeft, FTop);
      form->resize(FWidth, FHeight);
      break;
    case poDefault: break;  // position and size of the window system's choosing
    case poDefaultPosOnly: form->resize(FWidth, FHeight); break;
    case poDefaultSizeOnly: form->move(FLeft, FTop); break;
    case poScreenCenter:
    case poDesktopCenter:
      form->resize(FWidth, FHeight);
      CentreOn(*form, ScreenArea(*form, FPosition == poDesktopCenter));
      break;
    case poMainFormCenter:
    case poOwnerFormCenter: {
      form->resize(FWidth, FHeight);
      QWidget* over = FPosition == poOwnerFormCenter ? OwnerWindow(parent()) : nullptr;
      if (!over) over = MainWindow();
      CentreOn(*form, over && over != form.get() ? over->frameGeometry() : ScreenArea(*form, false));
      break;
    }
  }
  form->SetOnResize([this] { DialogResize(); });
  FForm = form.get();
  ImageLink = form->ImgDest;

  const TLineRange range = ResolveLineRange(FCtrls.Count(), FUseBeginEnd, FStart, FEnd);
  if (!range.Empty()) {
    QWidget* const panel = form->CtrlPanel;
    QWidget* tabPrev = form->BtnCancel;
    const std::vector<ControlPlanItem> plan = PlanControls(FCtrls, range.First, range.Last);
    const std::vector<std::string> names = AccessibleNames(plan);
    for (size_t i = 0; i < plan.size(); ++i) {
      const ControlPlanItem& item = plan[i];
      const QString caption = QString::fromStdString(item.Caption);
      switch (item.Kind) {
        case TControlKind::RadioButton: {
          auto* radio = new QRadioButton(caption, panel);
          radio->setGeometry(item.Left, item.Top, item.Width, RadioButtonHeight);
          radio->setChecked(item.Checked);
          radio->setProperty(kTagProperty, item.Tag);
          // Reports becoming checked only; the radio that loses the check stays silent.
          connect(radio, &QRadioButton::toggled, radio, [this, radio](bool AChecked) {
            if (AChecked) GuardedCall([&] { ControlChanged(radio); });
          });
          QWidget::setTabOrder(tabPrev, radio);
          tabPrev = radio;
          break;
        }
        case TControlKind::TrackBar: {
          auto* bar = new QSlider(Qt::Horizontal, panel);
          bar->setGeometry(item.Left, item.Top, item.Width, TrackBarHeight);
          bar->setMinimum(item.Min);
          bar->setMaximum(item.Max);
          bar->setValue(item.Position);
          bar->setTickInterval(item.Frequency);
          bar->setTickPosition(QSlider::TicksAbove);
          bar->setProperty(kTagProperty, item.Tag);
          bar->setAccessibleName(QString::fromStdString(names[i]));
          FollowValueWithToolTip(bar);
          connect(bar, &QSlider::valueChanged, bar, [this, bar](int) { GuardedCall([&] { ControlChanged(bar); }); });
          QWidget::setTabOrder(tabPrev, bar);
          tabPrev = bar;
          break;
        }
        case TControlKind::Label: {
          auto* label = new QLabel(panel);
          label->setTextFormat(Qt::PlainText);  // a caption, never markup
          label->setText(caption);
          label->move(item.Left, item.Top);
          label->adjustSize();
          break;
        }
      }
    }
  }

  // The first size notification of the showing renders the first preview.
  const bool ok = form->exec() == QDialog::Accepted;
  FLeft = form->x();
  FTop = form->y();
  FWidth = form->width();
  FHeight = form->height();
  return ok;
}

void TgxFilterPreviewDialog::DialogResize() { RescaleSource(); }

// The preview is made at the area's device pixels: as sharp as the screen, and at ratio 1
// the area's own size.
qreal TgxFilterPreviewDialog::PreviewRatio() const { return ImageLink ? ImageLink->devicePixelRatio() : 1.0; }

void TgxFilterPreviewDialog::RescaleSource() {
  if (!ImageLink) return;
  const QSize area = ImageLink->DeviceSize(PreviewRatio());
  // Refused below 2 x 2: the working copy and the shown preview stay as they were.
  if (!RescaleToFit(FPicture, area.width(), area.height(), img)) return;
  UpdatePreview();
}

void TgxFilterPreviewDialog::UpdatePreview() {
  if (!FOnProcess || !ImageLink) return;
  const qreal ratio = PreviewRatio();
  const QSize area = ImageLink->DeviceSize(ratio);
  TBitmap dest = MakePreviewCopy(img, area.width(), area.height());
  // No working copy yet (every rescale so far was refused): nothing to filter or show.
  if (dest.Empty()) return;
  FOnProcess(this, dest);
  QImage shown = ToQImage(dest);
  shown.setDevicePixelRatio(ratio);
  ImageLink->SetPicture(shown);
  ImageLink->setAccessibleDescription(
      QStringLiteral("The filtered picture, %1 x %2 pixels").arg(dest.Width()).arg(dest.Height()));
  ImageLink->repaint();
}

void TgxFilterPreviewDialog::ControlChanged(QObject* ASender) {
  int32_t idx = -1, value = -1;
  if (const auto* bar = qobject_cast<const QSlider*>(ASender)) {
    idx = ControlTag(bar);
    value = bar->value();
  } else if (const auto* radio = qobject_cast<const QRadioButton*>(ASender)) {
    idx = ControlTag(radio);
    value = 1;
  }
  if (FOnCtrlChg) FOnCtrlChg(ASender, idx, value);
  UpdatePreview();
}

}  // namespace lumaret
