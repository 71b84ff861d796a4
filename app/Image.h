#pragma once
// TImage: the window's image control. It shows one 24-bit bitmap, either scaled to fit and
// centred (the shown picture) or unscaled at the top left (the shade strip). The bitmap is
// shared, never changed here: the window's picture and its undo history's current state are
// one buffer, and a change is a new bitmap set in its place.
//
// The shown picture can also be zoomed, from its fit up to 800 % (or down to 100 % for a
// picture that the fit enlarges further); a zoom counts device pixels, so at 100 % one
// picture pixel is one device pixel. The steps, the zoom about a point, where panning stops
// and the part in sight are the zoom model's (gxPreviewZoom.h, the window's rules). The
// wheel zooms about the pointer, a double-click goes to 100 % about the clicked point (and
// back to fit from 100 %), and ZoomIn, ZoomOut, ZoomToFit and ZoomToActualPixels serve the
// window's keys. A zoomed picture larger than the control pans by dragging and with scroll
// bars. Only the part of the picture that a paint exposes is drawn. The accessible name
// gives the picture's size, the accessible description the zoom and the part shown. A
// picture of a new size is shown fitted again.
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <memory>
#include <optional>

#include <lumaret/dialog/gxFitResample.h>
#include <lumaret/dialog/gxPreviewZoom.h>
#include <lumaret/platform/Bitmap.h>

class QScrollBar;

namespace lumaret {

class TImage : public QWidget {
  Q_OBJECT
 public:
  enum TMode { imFitCentred, imTopLeft };
  TImage(TMode AMode, QWidget* AParent);

  TMode Mode() const { return FMode; }
  const TBitmap& Picture() const { return *FPicture; }
  const std::shared_ptr<const TBitmap>& SharedPicture() const { return FPicture; }
  // Shows APicture (nullptr: none) from the next paint on; the TBitmap form takes it over.
  void SetPicture(std::shared_ptr<const TBitmap> APicture);
  void SetPicture(TBitmap APicture);
  // Where the picture is drawn in the current client area when it is fitted.
  TDestRect DestRect() const;
  // Schedules a repaint of the picture.
  void Invalidate();

  // True while the picture is shown scaled to fit (the default).
  bool Fitted() const { return !FView; }
  // Device pixels per picture pixel, fitted or not (0 without a picture).
  double Zoom() const;
  // The picture position (in picture pixels, fractional) under a point of the control.
  QPointF PictureAt(const QPointF& APos) const;
  // The picture pixels in sight, clipped to the picture (the whole picture when fitted).
  QRect ShownRegion() const;

  void ZoomIn();
  void ZoomOut();
  void ZoomToFit();
  void ZoomToActualPixels();

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;

 private:
  bool Zoomable() const { return FMode == imFitCentred && !FPicture->Empty(); }
  double FitZoom() const;
  // One zoom step in or out from the current zoom, about a point of the control.
  void StepZoom(bool AIn, const QPointF& AAbout);
  // AZoom about APos (which keeps the picture position under it); the fit when AZoom is it.
  void ZoomAbout(double AZoom, const QPointF& APos);
  // The area that shows the picture, in the control's coordinates (without the scroll bars).
  QRect ViewRect() const;
  QSize ViewDeviceSize() const;
  bool Pannable() const;
  // Clamps or centres the zoomed view, places the scroll bars and the cursor and updates the
  // accessible texts.
  void UpdateView();
  void PanTo(int64_t ALeft, int64_t ATop);

  TMode FMode;
  std::shared_ptr<const TBitmap> FPicture;  // never null
  QSize FLaidOutSize;                       // the picture size that the view belongs to
  std::optional<TZoomView> FView;           // zoomed (none: fitted), in the view's device pixels
  int FWheelAngle = 0;                      // wheel turning not yet taken as a step
  bool FDragging = false;
  QPoint FDragStart;
  TZoomView FDragView;
  QScrollBar* FHorzBar = nullptr;
  QScrollBar* FVertBar = nullptr;
};

}  // namespace lumaret
