#pragma once
// TgxImageView: the preview image control.
// - Fitted (the default): shows its picture centred; a picture larger than the control is
//   shrunk to fit, keeping its proportions; a smaller one is never enlarged. Sizes are
//   compared in the picture's device pixels (its device pixel ratio), so that a picture
//   made at the screen's ratio is drawn pixel for pixel.
// - Zoomed: shows a full-size picture of PictureSize at a zoom (gxPreviewZoom.h) in the
//   control's device pixels, nearest pixel at 100 % and above. A zoomed picture of another
//   size (a stand-in while the full one is made) is stretched over the same place.
// The user zooms and pans here: double-click toggles fit and 100 % at the clicked point,
// the wheel zooms about the pointer, dragging pans, and with the focus on the control
// + / - zoom, 0 fits, 1 shows 100 %, the arrow keys pan. Pressing and holding the mouse
// button, or holding Space, shows the original picture instead of the result.
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <optional>

#include <lumaret/dialog/gxPreviewZoom.h>

namespace lumaret {

class TgxImageView : public QWidget {
  Q_OBJECT
 public:
  explicit TgxImageView(QWidget* AParent = nullptr);

  // Takes a copy of the fitted picture; the next paint shows it.
  void SetPicture(const QImage& APicture);
  const QImage& Picture() const { return FPicture; }
  // The fitted picture before filtering, shown while the original is held.
  void SetOriginalPicture(const QImage& APicture) { FOriginalPicture = APicture; }
  // Where the fitted picture is drawn inside the control, in the control's coordinates
  // (empty without a picture); at ratio 1 on whole pixels.
  QRectF PictureRect() const;
  // The control's size in whole device pixels at ARatio (truncated).
  QSize DeviceSize(qreal ARatio) const;

  // The full picture's size (zooming needs one), its result and its original.
  void SetPictureSize(QSize ASize) { FPictureSize = ASize; }
  QSize PictureSize() const { return FPictureSize; }
  void SetZoomedPicture(const QImage& APicture);
  const QImage& ZoomedPicture() const { return FZoomed; }
  void SetZoomedOriginal(const QImage& APicture) { FZoomedOriginal = APicture; }

  bool Zoomed() const { return FView.has_value(); }
  // The zoom and placement while zoomed (device pixels of the control).
  const std::optional<TZoomView>& View() const { return FView; }
  // Zooms to AZoom about the control's point APoint (logical coordinates); 0 fits.
  void ZoomTo(double AZoom, QPointF APoint);
  void ZoomTo(double AZoom) { ZoomTo(AZoom, rect().center()); }
  // The picture pixels shown while zoomed.
  TPictureRegion ShownRegion() const;
  bool ShowingOriginal() const { return FHeldByMouse || FHeldByKey; }

  // How long a press is held before the original shows: a click, or the first press of a
  // double-click, shows none.
  static constexpr int HoldDelayMs = 200;

 signals:
  // Fitted <-> zoomed, another zoom, or panned.
  void ViewChanged();

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void keyReleaseEvent(QKeyEvent* AEvent) override;
  void focusOutEvent(QFocusEvent* AEvent) override;

 private:
  QSize AreaSize() const;  // device pixels at the control's own ratio
  void SetView(std::optional<TZoomView> AView);
  // One zoom step in (ADirection > 0) or out about APoint (logical coordinates).
  void StepZoom(int ADirection, QPointF APoint);
  void PanBy(QPointF ADevice);
  void SetHeld(bool& AFlag, bool AValue);
  void UpdateDescription();

  QImage FPicture, FOriginalPicture;
  QSize FPictureSize;
  QImage FZoomed, FZoomedOriginal;
  std::optional<TZoomView> FView;
  QTimer FHoldTimer;
  QPointF FPressPos, FLastPos;
  bool FPressed = false, FPanning = false;
  bool FHeldByMouse = false, FHeldByKey = false;
  int FWheelDelta = 0;
};

}  // namespace lumaret
