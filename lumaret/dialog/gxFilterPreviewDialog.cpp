#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include <lumaret/dialog/detail/gxImageView.h>
#include <lumaret/dialog/gxControlLines.h>
#include <lumaret/dialog/gxErrorReport.h>
#include <lumaret/dialog/gxFilterDialogForm.h>
#include <lumaret/dialog/gxFilterPreviewDialog.h>
#include <lumaret/dialog/gxFitResample.h>
#include <lumaret/platform/Random.h>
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

// The screen a window at APoint opens on: the one holding the point, else AOwner's, else
// the primary one.
QScreen* ScreenFor(QPoint APoint, const QWidget* AOwner) {
  if (QScreen* at = QGuiApplication::screenAt(APoint)) return at;
  if (AOwner && AOwner->screen()) return AOwner->screen();
  return QGuiApplication::primaryScreen();
}

// Client size AWidth x AHeight, reduced so that the whole window, frame included, fits the
// available area of AScreen (never below the window's minimum).
void ResizeWithin(QWidget& AForm, int AWidth, int AHeight, const QScreen* AScreen) {
  QSize size(AWidth, AHeight);
  if (AScreen) size = size.boundedTo(AScreen->availableGeometry().size().shrunkBy(FrameMargins(AForm)));
  AForm.resize(size.expandedTo(AForm.minimumSize()));
}

// Moves the window, of client size ASize, so that its frame lies inside the available area
// of AScreen, the top left corner first where it cannot.
void KeepOnScreen(QWidget& AForm, QSize ASize, const QScreen* AScreen) {
  if (!AScreen) return;
  const QRect area = AScreen->availableGeometry();
  const QSize outer = ASize.grownBy(FrameMargins(AForm));
  const int x = std::max(area.left(), std::min(AForm.x(), area.left() + area.width() - outer.width()));
  const int y = std::max(area.top(), std::min(AForm.y(), area.top() + area.height() - outer.height()));
  if (x != AForm.x() || y != AForm.y()) AForm.move(x, y);
}

// A picture over a bitmap's pixels without copying them; the image keeps the bitmap alive.
QImage SharedImage(std::shared_ptr<const TBitmap> ABitmap) {
  if (ABitmap->PixelFormat() != pf24bit || ABitmap->Empty()) return ToQImage(*ABitmap);
  auto* keep = new std::shared_ptr<const TBitmap>(std::move(ABitmap));
  const TBitmap& b = **keep;
  return QImage(
      b.Bits(), b.Width(), b.Height(), b.BytesPerRow(), QImage::Format_BGR888,
      [](void* AKeep) { delete static_cast<std::shared_ptr<const TBitmap>*>(AKeep); }, keep);
}

// A picture over the pixels of a pf24bit bitmap that outlives it (null for another format).
QImage ViewOf(const TBitmap& ABitmap) {
  if (ABitmap.PixelFormat() != pf24bit || ABitmap.Empty()) return QImage();
  return QImage(ABitmap.Bits(), ABitmap.Width(), ABitmap.Height(), ABitmap.BytesPerRow(), QImage::Format_BGR888);
}

// The program-wide generator's state, read without advancing it.
uint64_t CurrentSeed() {
  TRandomLease lease;
  return lease.Generator().State();
}

// The radio buttons of one parent are one group with one Tab stop, its checked button (the
// first while none is checked), placed where the group begins, right after ABefore; the
// arrow keys move within the group.
void UpdateRadioTabStops(QWidget* APanel, QWidget* ABefore) {
  const QList<QRadioButton*> radios = APanel->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
  if (radios.isEmpty()) return;
  const auto checked = std::find_if(radios.begin(), radios.end(), [](QRadioButton* r) { return r->isChecked(); });
  QRadioButton* const stop = checked != radios.end() ? *checked : radios.front();
  for (QRadioButton* r : radios) r->setFocusPolicy(r == stop ? Qt::StrongFocus : Qt::ClickFocus);
  if (ABefore) QWidget::setTabOrder(ABefore, stop);
}

}  // namespace

// One full-size preview call on the worker thread, for the settings of change FGen.
struct TgxFilterPreviewDialog::TRenderJob {
  uint64_t Request = 0;
  uint64_t Seed = 0;
  TOnProcessEvent Process;
  TBitmap Bitmap;  // the copy of the picture, made and filtered on the worker
  std::exception_ptr Error;
};

TgxFilterPreviewDialog::TgxFilterPreviewDialog(QObject* AOwner) : QObject(AOwner) {}

TgxFilterPreviewDialog::~TgxFilterPreviewDialog() { StopWorker(); }

void TgxFilterPreviewDialog::SetRadioBtn(int32_t AIndex) {
  lumaret::SetRadioBtn(FCtrls, FUseBeginEnd, FStart, FEnd, AIndex);
}

void TgxFilterPreviewDialog::SetTrackbarPos(int32_t AIndex, int32_t AValue) {
  lumaret::SetTrackbarPos(FCtrls, FUseBeginEnd, FStart, FEnd, AIndex, AValue);
}

void TgxFilterPreviewDialog::SetPicture(const TBitmap& AValue) {
  // The worker may be reading the picture.
  if (FBusy) FWorker.join(), FBusy = false, FDone.reset();
  FPicture.Assign(AValue);
  img.Clear();
  if (!ImageLink) return;
  FPicture.SetPixelFormat(pf24bit);
  FFullFor.reset();
  ImageLink->SetPictureSize(QSize(FPicture.Width(), FPicture.Height()));
  ImageLink->SetZoomedOriginal(ViewOf(FPicture));
}

bool TgxFilterPreviewDialog::Execute() {
  // Until this opening's first rescale there is no working copy.
  img.Clear();
  // The window dies on every path out of here, before an error passes on.
  auto form = std::make_unique<TgxFilterDialogForm>(OwnerWindow(parent()));
  struct TOpenState {
    TgxFilterPreviewDialog* Self;
    ~TOpenState() {
      Self->StopWorker();
      Self->FForm = nullptr, Self->ImageLink = nullptr, Self->FFullTimer = nullptr;
      Self->FDeferred.clear();
      Self->FClosing = false;
    }
  } openState{this};
  // The worker reads the picture as it is: converted before any call.
  FPicture.SetPixelFormat(pf24bit);
  FGen = FFitWanted = FFitShown = 0;
  FFullFor.reset();

  form->setWindowTitle(FCaption);
  form->setWindowFlags(Qt::Tool);  // a resizable tool window
  // Left and top address the window's frame, width and height its client area, the
  // same terms in which the bounds are stored back below.
  // The size, stored or designed, never exceeds the available area of the screen.
  QScreen* const scr = ScreenFor(QPoint(FLeft, FTop), OwnerWindow(parent()));
  switch (FPosition) {
    case poDesigned:
      form->move(FLeft, FTop);
      ResizeWithin(*form, FWidth, FHeight, scr);
      KeepOnScreen(*form, form->size(), scr);
      break;
    case poDefault: break;  // position and size of the window system's choosing
    case poDefaultPosOnly: ResizeWithin(*form, FWidth, FHeight, scr); break;
    case poDefaultSizeOnly:
      form->move(FLeft, FTop);
      KeepOnScreen(*form, form->sizeHint(), scr);  // the size the window system will give
      break;
    case poScreenCenter:
    case poDesktopCenter:
      ResizeWithin(*form, FWidth, FHeight, scr);
      CentreOn(*form, ScreenArea(*form, FPosition == poDesktopCenter));
      break;
    case poMainFormCenter:
    case poOwnerFormCenter: {
      ResizeWithin(*form, FWidth, FHeight, scr);
      QWidget* over = FPosition == poOwnerFormCenter ? OwnerWindow(parent()) : nullptr;
      if (!over) over = MainWindow();
      CentreOn(*form, over && over != form.get() ? over->frameGeometry() : ScreenArea(*form, false));
      KeepOnScreen(*form, form->size(), scr);
      break;
    }
  }
  form->SetOnResize([this] { DialogResize(); });
  FForm = form.get();
  ImageLink = form->ImgDest;
  ImageLink->SetPictureSize(QSize(FPicture.Width(), FPicture.Height()));
  ImageLink->SetZoomedOriginal(ViewOf(FPicture));
  connect(ImageLink, &TgxImageView::ViewChanged, form.get(), [this] { GuardedCall([this] { ViewChanged(); }); });
  FFullTimer = new QTimer(form.get());
  FFullTimer->setSingleShot(true);
  connect(FFullTimer, &QTimer::timeout, form.get(), [this] { GuardedCall([this] { RenderFull(); }); });

  const TLineRange range = ResolveLineRange(FCtrls.Count(), FUseBeginEnd, FStart, FEnd);
  if (!range.Empty()) {
    QWidget* const panel = form->CtrlPanel;
    QWidget* tabPrev = form->BtnCancel;
    QWidget* beforeRadios = nullptr;  // where the radio group's Tab stop goes
    const std::vector<ControlPlanItem> plan = PlanControls(FCtrls, range.First, range.Last);
    const std::vector<std::string> names = AccessibleNames(plan);
    for (size_t i = 0; i < plan.size(); ++i) {
      const ControlPlanItem& item = plan[i];
      const QString caption = QString::fromStdString(item.Caption);
      switch (item.Kind) {
        case TControlKind::RadioButton: {
          if (!beforeRadios) beforeRadios = tabPrev;
          auto* radio = new QRadioButton(caption, panel);
          radio->setGeometry(item.Left, item.Top, item.Width, RadioButtonHeight);
          radio->setChecked(item.Checked);
          radio->setProperty(TagProperty, item.Tag);
          // Reports becoming checked only; the radio that loses the check stays silent.
          connect(radio, &QRadioButton::toggled, radio, [this, radio, panel, beforeRadios](bool AChecked) {
            UpdateRadioTabStops(panel, beforeRadios);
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
          bar->setProperty(TagProperty, item.Tag);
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
    QWidget::setTabOrder(tabPrev, form->ImgDest);
    UpdateRadioTabStops(panel, beforeRadios);  // the preview last, after the controls
  }

  // The first size notification of the showing renders the first preview.
  const bool ok = form->exec() == QDialog::Accepted;
  // The running call ends and every change made meanwhile is reported before the host
  // hears the result.
  FClosing = true;
  if (FBusy) GuardedCall([this] { CollectJob(); });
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
  ++FFitWanted;
  Render();
}

// What the view needs next: at the fit the fitted preview, at once on the GUI thread (once
// the worker is free); zoomed the full-size result, coalesced, on the worker when the host
// allows it.
void TgxFilterPreviewDialog::Render() {
  if (!FOnProcess || !ImageLink || FBusy) return;
  if (ImageLink->Zoomed()) {
    if (FullIsCurrent()) return;
    if (FOffThread) return StartJob();
    FFullTimer->start(0);
    return;
  }
  if (FFitShown == FFitWanted) return;
  FFitShown = FFitWanted;
  RenderFitted();
}

void TgxFilterPreviewDialog::RenderFitted() {
  const qreal ratio = PreviewRatio();
  const QSize area = ImageLink->DeviceSize(ratio);
  TBitmap dest = MakePreviewCopy(img, area.width(), area.height());
  // No working copy yet (every rescale so far was refused): nothing to filter or show.
  if (dest.Empty()) return;
  const QImage original = ToQImage(dest);
  FOnProcess(this, dest);
  ShowFitted(dest, original, ratio);
}

void TgxFilterPreviewDialog::ShowFitted(const TBitmap& ADest, const QImage& AOriginal, qreal ARatio) {
  QImage shown = ToQImage(ADest);
  shown.setDevicePixelRatio(ARatio);
  QImage original = AOriginal;
  original.setDevicePixelRatio(ARatio);
  ImageLink->SetOriginalPicture(original);
  ImageLink->SetPicture(shown);  // also describes it
  ImageLink->repaint();
}

bool TgxFilterPreviewDialog::FullIsCurrent() const {
  return FFullFor && FFullFor->first == FGen && FFullFor->second == CurrentSeed();
}

void TgxFilterPreviewDialog::RenderFull() {
  if (!FOnProcess || !ImageLink || !ImageLink->Zoomed() || FullIsCurrent()) return;
  const uint64_t seed = CurrentSeed();
  FFullFor = {FGen, seed};  // a failing call is not repeated before the next change
  TBitmap full(FPicture);
  {
    const TRandomSeedScope scope(seed);
    FOnProcess(this, full);
  }
  ShowFull(std::move(full));
}

void TgxFilterPreviewDialog::ShowFull(TBitmap&& AResult) {
  ImageLink->SetZoomedPicture(SharedImage(std::make_shared<const TBitmap>(std::move(AResult))));
  ImageLink->repaint();
}

void TgxFilterPreviewDialog::ViewChanged() {
  // Zoomed in from the fit: the fitted result stands in until the full one is made.
  if (ImageLink->Zoomed() && ImageLink->ZoomedPicture().isNull()) ImageLink->SetZoomedPicture(ImageLink->Picture());
  Render();
}

void TgxFilterPreviewDialog::StartJob() {
  if (FClosing) return;
  auto job = std::make_unique<TRenderJob>();
  job->Request = FGen;
  job->Seed = CurrentSeed();
  job->Process = FOnProcess;
  FBusy = true;
  if (FWorker.joinable()) FWorker.join();
  // The form outlives the thread: Execute joins it before the form goes.
  FWorker = std::thread([this, job = job.release(), notify = static_cast<QObject*>(FForm)] {
    std::unique_ptr<TRenderJob> own(job);
    try {
      own->Bitmap = FPicture;
      const TRandomSeedScope scope(own->Seed);
      own->Process(this, own->Bitmap);
    } catch (...) {
      own->Error = std::current_exception();
    }
    FDone = std::move(own);
    QMetaObject::invokeMethod(
        notify, [this] { GuardedCall([this] { CollectJob(); }); }, Qt::QueuedConnection);
  });
}

void TgxFilterPreviewDialog::CollectJob() {
  if (!FBusy) return;
  FWorker.join();
  FBusy = false;
  const std::unique_ptr<TRenderJob> job = std::move(FDone);
  // The host hears of the changes made meanwhile first; a result they outdate is dropped.
  for (const QPointer<QObject>& control : std::exchange(FDeferred, {}))
    if (control) GuardedCall([&] { ReportChange(control); });
  FFullFor = {job->Request, job->Seed};  // a failing call is not repeated before the next change
  if (!job->Error && job->Request == FGen && ImageLink) ShowFull(std::move(job->Bitmap));
  if (!FClosing) Render();
  if (job->Error) std::rethrow_exception(job->Error);
}

void TgxFilterPreviewDialog::StopWorker() {
  if (FWorker.joinable()) FWorker.join();
  FBusy = false;
  FDone.reset();
}

void TgxFilterPreviewDialog::ReportChange(QObject* ASender) {
  int32_t idx = -1, value = -1;
  if (const auto* bar = qobject_cast<const QSlider*>(ASender)) {
    idx = ControlTag(bar);
    value = bar->value();
  } else if (const auto* radio = qobject_cast<const QRadioButton*>(ASender)) {
    if (!radio->isChecked()) return;  // checked and unchecked again while deferred
    idx = ControlTag(radio);
    value = 1;
  }
  ++FGen;
  ++FFitWanted;
  if (FOnCtrlChg) FOnCtrlChg(ASender, idx, value);
}

void TgxFilterPreviewDialog::ControlChanged(QObject* ASender) {
  if (FBusy) {
    // Reported once the worker's call returns, never during it.
    if (std::find(FDeferred.begin(), FDeferred.end(), ASender) == FDeferred.end()) FDeferred.emplace_back(ASender);
    return;
  }
  ReportChange(ASender);
  Render();
}

}  // namespace lumaret
