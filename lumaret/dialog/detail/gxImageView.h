#pragma once
// TgxImageView: the preview image control. Shows its picture centred; a picture larger
// than the control is shrunk to fit, keeping its proportions; a smaller one is never
// enlarged. Sizes are compared in the picture's device pixels (its device pixel ratio), so
// that a picture made at the screen's ratio is drawn pixel for pixel.
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QWidget>

namespace lumaret {

class TgxImageView : public QWidget {
  Q_OBJECT
 public:
  explicit TgxImageView(QWidget* AParent = nullptr);

  // Takes a copy of the picture; the next paint shows it.
  void SetPicture(const QImage& APicture);
  const QImage& Picture() const { return FPicture; }
  // Where the picture is drawn inside the control, in the control's coordinates (empty
  // without a picture); at ratio 1 on whole pixels.
  QRectF PictureRect() const;
  // The control's size in whole device pixels at ARatio (truncated).
  QSize DeviceSize(qreal ARatio) const;

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  QImage FPicture;
};

}  // namespace lumaret
