#pragma once
// TgxFilterDialogForm: the preview dialog window that TgxFilterPreviewDialog::Execute
// creates for one opening and destroys before it returns. The preview fills the client
// area left of a white control panel 185 pixels wide; OK and Cancel sit at the panel's
// bottom. The controls of the description lines are added into CtrlPanel by Execute. The
// panel and everything on it take light-theme colours under any host palette; the window
// cannot be made smaller than a 2 x 2 preview area.
// Every size change, once showing has begun, lays out the children and then calls the
// resize handler.
#include <QDialog>
#include <QWidget>
#include <cstdint>
#include <functional>

class QPushButton;

namespace lumaret {

class TgxImageView;

// The white control panel. It keeps the colours of a light theme under any host or
// application palette, also when the theme changes while it is shown.
class TgxControlPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TgxControlPanel(QWidget* AParent);
  // True when the panel carries a palette of its own rather than its class's shared one.
  bool OwnPalette() const { return FOwnPalette; }

 protected:
  void changeEvent(QEvent* AEvent) override;

 private:
  void KeepLightPalette();
  bool FOwnPalette = false;
  bool FKeeping = false;
};

// The dynamic property that carries a control's tag (1, 2, ... for radio buttons and
// track bars).
inline constexpr const char* TagProperty = "Tag";
int32_t ControlTag(const QObject* AControl);

class TgxFilterDialogForm : public QDialog {
  Q_OBJECT
 public:
  static constexpr int PanelWidth = 185;
  static constexpr int ButtonWidth = 75, ButtonHeight = 25;
  static constexpr int OkLeft = 16, CancelLeft = 97;
  static constexpr int ButtonBottomOffset = 33;  // top = client height - 33: 8 pixels below
  static constexpr int MinPreviewSide = 2;       // the window's minimum leaves a 2 x 2 preview area

  explicit TgxFilterDialogForm(QWidget* AParent = nullptr);
  ~TgxFilterDialogForm() override;

  QPushButton* BtnOk = nullptr;
  QPushButton* BtnCancel = nullptr;
  TgxControlPanel* CtrlPanel = nullptr;
  TgxImageView* ImgDest = nullptr;

  // Called after the layout on every size notification from the start of showing on;
  // its errors go to the application's error report.
  void SetOnResize(std::function<void()> AHandler) { FOnResize = std::move(AHandler); }
  // The size the window takes when the window system chooses it.
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;

 private:
  void AlignControls();
  std::function<void()> FOnResize;
};

}  // namespace lumaret
