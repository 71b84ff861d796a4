#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QPixmapCache>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include <lumaret/dialog/detail/gxImageView.h>
#include <lumaret/dialog/gxErrorReport.h>
#include <lumaret/dialog/gxFilterDialogForm.h>

namespace lumaret {
namespace {

// The panel stays white under any theme, so everything on it takes the colours of a light
// theme: black text, light grey buttons (a host's dark palette would give light text).
QPalette PanelPalette() { return QPalette(QColor(0xEF, 0xEF, 0xEF), Qt::white); }  // button, window

// The panel palette with an empty resolve mask, as the panel class's application palette.
QPalette SharedPanelPalette() {
  QPalette shared = PanelPalette();
  shared.setResolveMask(0);
  return shared;
}

}  // namespace

int32_t ControlTag(const QObject* AControl) { return AControl ? AControl->property(TagProperty).toInt() : 0; }

TgxControlPanel::TgxControlPanel(QWidget* AParent) : QWidget(AParent) { KeepLightPalette(); }

// As the application palette of the panel's class (with an empty resolve mask), the panel
// and its controls share one palette object from opening to opening, and so the style
// pixmaps cached under its key; a palette set on each opening's panel would be a new one
// each time, whose cached pixmaps nothing finds again. Where the host's own palette roles
// reach the panel through the window, the palette is set on the panel itself.
void TgxControlPanel::KeepLightPalette() {
  FKeeping = true;
  const QPalette shared = SharedPanelPalette();
  const char* const panelClass = staticMetaObject.className();
  // A change of the application palette resolves the class palette against it.
  if (!(QApplication::palette(panelClass) == shared)) QApplication::setPalette(shared, panelClass);
  // A palette resolved while the panel was being constructed could not see its class yet.
  ensurePolished();
  if (!(palette() == shared)) {
    QPalette own = PanelPalette();  // every role set, so that nothing of the host's shows through
    for (int g = 0; g < QPalette::NColorGroups; ++g)
      for (int r = 0; r < QPalette::NColorRoles; ++r) {
        const auto group = static_cast<QPalette::ColorGroup>(g);
        const auto role = static_cast<QPalette::ColorRole>(r);
        own.setBrush(group, role, own.brush(group, role));
      }
    setPalette(own);
    FOwnPalette = true;
  }
  FKeeping = false;
}

void TgxControlPanel::changeEvent(QEvent* AEvent) {
  QWidget::changeEvent(AEvent);
  // The host's theme changed while the dialog is open.
  if (AEvent->type() == QEvent::PaletteChange && !FKeeping && !(palette() == SharedPanelPalette())) KeepLightPalette();
}

TgxFilterDialogForm::TgxFilterDialogForm(QWidget* AParent) : QDialog(AParent) {
  // The dialog takes its host window's font and palette, as a dialog of that window would.
  setAttribute(Qt::WA_WindowPropagation);
  // Creation order is the default tab order: the panel first, then OK and Cancel inside it.
  CtrlPanel = new TgxControlPanel(this);
  CtrlPanel->setObjectName(QStringLiteral("CtrlPanel"));
  CtrlPanel->setAutoFillBackground(true);

  ImgDest = new TgxImageView(this);
  ImgDest->setObjectName(QStringLiteral("ImgDest"));
  ImgDest->setAccessibleName(QStringLiteral("Preview"));
  ImgDest->setAccessibleDescription(QStringLiteral("No picture shown"));

  BtnOk = new QPushButton(QStringLiteral("&Ok"), CtrlPanel);
  BtnOk->setObjectName(QStringLiteral("BtnOk"));
  BtnOk->setDefault(true);
  connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);

  BtnCancel = new QPushButton(QStringLiteral("&Cancel"), CtrlPanel);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

  setTabOrder(BtnOk, BtnCancel);
  // The preview area never falls below 2 x 2 pixels, where no preview can be made.
  setMinimumSize(PanelWidth + MinPreviewSide, MinPreviewSide);
  AlignControls();
}

TgxFilterDialogForm::~TgxFilterDialogForm() {
  // The pixmaps cached under this window's own panel palette can never be found again.
  if (CtrlPanel->OwnPalette()) QPixmapCache::clear();
}

QSize TgxFilterDialogForm::sizeHint() const {
  const QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!scr) return QSize(600, 400);  // no screen: the component's designed width and height
  const QSize avail = scr->availableSize();
  return QSize(avail.width() * 2 / 3, avail.height() * 2 / 3);
}

void TgxFilterDialogForm::AlignControls() {
  const int w = width(), h = height();
  // The panel sticks to the right edge at full height; the preview takes what is left.
  CtrlPanel->setGeometry(w - PanelWidth, 0, PanelWidth, h);
  ImgDest->setGeometry(0, 0, std::max(0, w - PanelWidth), h);
  // Anchored to the panel's bottom: they keep their distance to it on every resize.
  BtnOk->setGeometry(OkLeft, h - ButtonBottomOffset, ButtonWidth, ButtonHeight);
  BtnCancel->setGeometry(CancelLeft, h - ButtonBottomOffset, ButtonWidth, ButtonHeight);
}

void TgxFilterDialogForm::resizeEvent(QResizeEvent* AEvent) {
  QDialog::resizeEvent(AEvent);
  AlignControls();
  // A hidden window receives its size notifications when showing begins; none reaches
  // the handler before that.
  if (FOnResize && !isHidden()) GuardedCall(FOnResize);
}

void TgxFilterDialogForm::keyPressEvent(QKeyEvent* AEvent) {
  // Esc presses Cancel (rather than rejecting behind the button's back).
  if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier) {
    BtnCancel->click();
    return;
  }
  QDialog::keyPressEvent(AEvent);
}

}  // namespace lumaret
