#pragma once
// TImage: the window's image control. It owns one 24-bit bitmap and paints it, either scaled
// to fit and centred (the shown picture) or unscaled at the top left (the shade strip).
#include <QWidget>

#include <lumaret/dialog/gxFitResample.h>
#include <lumaret/platform/Bitmap.h>

namespace lumaret {

// Every paint shows the bitmap as it is then; a change in place needs Invalidate to be shown.
class TImage : public QWidget {
  Q_OBJECT
 public:
  enum TMode { imFitCentred, imTopLeft };
  TImage(TMode AMode, QWidget* AParent);

  TBitmap& Picture() { return FPicture; }
  const TBitmap& Picture() const { return FPicture; }
  // Where the picture is drawn in the current client area.
  TDestRect DestRect() const;
  // Schedules a repaint from the bitmap as it is now.
  void Invalidate() { update(); }

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  TMode FMode;
  TBitmap FPicture;
};

}  // namespace lumaret
