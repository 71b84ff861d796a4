#pragma once
// TgxImageView: the preview image control. Shows its picture centred; a picture larger
// than the control is shrunk to fit, keeping its proportions; a smaller one is never
// enlarged.
#include <QImage>
#include <QRect>
#include <QWidget>

namespace lumaret {

class TgxImageView : public QWidget {
  Q_OBJECT
 public:
  explicit TgxImageView(QWidget* AParent = nullptr);

  // Takes a copy of the picture; the next paint shows it.
  void SetPicture(const QImage& APicture);
  const QImage& Picture() const { return FPicture; }
  // Where the picture is drawn inside the control (empty without a picture).
  QRect PictureRect() const;

 protected:
  void paintEvent(QPaintEvent* AEvent) override;

 private:
  QImage FPicture;
};

}  // namespace lumaret
