#include <QGuiApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include <lumaret/dialog/gxErrorReport.h>
#include <lumaret/dialog/gxFilterDialogForm.h>
#include <lumaret/dialog/gxImageView.h>

namespace lumaret {

int32_t ControlTag(const QObject* AControl) { return AControl ? AControl->property(kTagProperty).toInt() : 0; }

TgxFilterDialogForm::TgxFilterDialogForm(QWidget* AParent) : QDialog(AParent) {
  // The dialog takes its host window's font and palette, as a dialog of that window would.
  setAttribute(Qt::WA_WindowPropagation);
  // Creation order is the default tab order: the panel first, then OK and Cancel inside it.
  CtrlPanel = new QWidget(this);
  CtrlPanel->setObjectName(QStringLiteral("CtrlPanel"));
  QPalette white = CtrlPanel->palette();
  white.setColor(QPalette::Window, Qt::white);
  CtrlPanel->setPalette(white);
  CtrlPanel->setAutoFillBackground(true);

  ImgDest = new TgxImageView(this);
  ImgDest->setObjectName(QStringLiteral("ImgDest"));

  BtnOk = new QPushButton(QStringLiteral("&Ok"), CtrlPanel);
  BtnOk->setObjectName(QStringLiteral("BtnOk"));
  BtnOk->setDefault(true);
  connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);

  BtnCancel = new QPushButton(QStringLiteral("&Cancel"), CtrlPanel);
  BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);

  setTabOrder(BtnOk, BtnCancel);
  AlignControls();
}

TgxFilterDialogForm::~TgxFilterDialogForm() = default;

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
