// The main window's zoomed picture on the offscreen platform, driven by the real keys, wheel
// and mouse: the fitted view as the default, 100 % pixel for pixel, zoom about the pointer,
// panning, and what assistive technology is told. Runs at device pixel ratio 1 and 2.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <lumaret/platform/qt/BitmapQt.h>

#include "app/frmMain.h"
#include "tests/app/WindowTest.h"
#include "tests/support/BitmapFixtures.h"

namespace lumaret {
namespace {

using test::MakeSynthetic;

class WindowZoomTest : public test::WindowTest {
 protected:
  TImage& View() { return *Window->imgTest; }
  double Ratio() { return View().devicePixelRatioF(); }
  // The control as painted, in device pixels.
  QImage Grab() { return View().grab().toImage().convertToFormat(QImage::Format_RGB32); }
  QScrollBar* Bar(Qt::Orientation AOrientation) {
    for (QScrollBar* bar : View().findChildren<QScrollBar*>())
      if (bar->orientation() == AOrientation) return bar;
    return nullptr;
  }
  // A paint of the part APart of the control alone, in device pixels (black elsewhere).
  QImage Render(const QRect& APart) {
    QImage image(View().size() * Ratio(), QImage::Format_RGB32);
    image.setDevicePixelRatio(Ratio());
    image.fill(Qt::black);
    View().render(&image, APart.topLeft(), QRegion(APart));  // the part at its place
    return image;
  }
  bool BarShown(Qt::Orientation AOrientation) { return !Bar(AOrientation)->isHidden(); }
  // Where picture pixel 0, 0 lies in the control, in device pixels.
  QPoint DeviceOrigin() {
    const QPointF at = View().PictureAt(QPointF(0, 0));
    return QPoint(static_cast<int>(std::lround(-at.x() * View().Zoom())),
                  static_cast<int>(std::lround(-at.y() * View().Zoom())));
  }
  // The area of the control that shows the picture, less the scroll bars, in device pixels.
  QSize ViewDeviceSize() {
    const int w = View().width() - (BarShown(Qt::Vertical) ? Bar(Qt::Vertical)->width() : 0);
    const int h = View().height() - (BarShown(Qt::Horizontal) ? Bar(Qt::Horizontal)->height() : 0);
    return QSize(static_cast<int>(std::lround(w * Ratio())), static_cast<int>(std::lround(h * Ratio())));
  }
  // A shortcut of the window, once it is active again (a progress dialog of a long open or
  // filter, on a slow run, may have held the activation).
  void Key(Qt::Key AKey) {
    Window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
    QTest::keyClick(Window.get(), AKey, Qt::ControlModifier);
  }
  void Wheel(const QPointF& AAt, int AAngle) {
    QWheelEvent event(AAt, View().mapToGlobal(AAt), QPoint(), QPoint(0, AAngle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&View(), &event);
  }
  QString Description() { return QAccessible::queryAccessibleInterface(&View())->text(QAccessible::Description); }
  // Every picture pixel in sight is drawn as one device pixel at its place; empty when so.
  std::string ExactAtActualPixels() {
    const QImage shot = Grab();
    const QImage picture = ToQImage(Shown()).convertToFormat(QImage::Format_RGB32);
    const QPoint origin = DeviceOrigin();
    const QRect shown = View().ShownRegion();
    for (int y = shown.top(); y <= shown.bottom(); ++y)
      for (int x = shown.left(); x <= shown.right(); ++x)
        if (shot.pixel(origin.x() + x, origin.y() + y) != picture.pixel(x, y))
          return "picture pixel " + std::to_string(x) + ", " + std::to_string(y) + " differs";
    return {};
  }

  const TBitmap Picture = MakeSynthetic(2400, 1800, 11);
};

bool Near(const QPointF& A, const QPointF& B, double ATolerance) {
  return std::abs(A.x() - B.x()) <= ATolerance && std::abs(A.y() - B.y()) <= ATolerance;
}

TEST_F(WindowZoomTest, TheFitIsTheDefaultAndCtrl0ComesBackToItsVeryPixels) {
  Open(Write("p.bmp", Picture));
  ASSERT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
  EXPECT_TRUE(View().Fitted());
  EXPECT_FALSE(BarShown(Qt::Horizontal) || BarShown(Qt::Vertical));
  EXPECT_EQ(View().ShownRegion(), QRect(0, 0, 2400, 1800));
  const TDestRect r = View().DestRect();
  EXPECT_EQ(r, (TDestRect{36, 0, 548, 411}));

  // The fitted picture is the whole picture drawn smoothly into its place, as it always was.
  const QImage fitted = Grab();
  QImage expected(fitted.size(), QImage::Format_RGB32);
  expected.setDevicePixelRatio(Ratio());
  {
    QPainter painter(&expected);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(r.Left, r.Top, r.Width, r.Height), ToQImage(Picture));
  }
  const QRect inside(QPoint(r.Left, r.Top) * Ratio(), QSize(r.Width, r.Height) * Ratio());
  EXPECT_EQ(fitted.copy(inside), expected.copy(inside));

  // Zoomed, panned, and back: the same pixels, no scroll bars.
  Key(Qt::Key_1);
  Wheel(QPointF(200, 150), 240);
  Bar(Qt::Horizontal)->setValue(Bar(Qt::Horizontal)->value() + 77);
  ASSERT_FALSE(View().Fitted());
  EXPECT_NE(Grab(), fitted);
  Key(Qt::Key_0);
  EXPECT_TRUE(View().Fitted());
  EXPECT_FALSE(BarShown(Qt::Horizontal) || BarShown(Qt::Vertical));
  EXPECT_EQ(Grab(), fitted);

  // A filter keeps the zoom and the place; a picture of another size is shown fitted.
  Key(Qt::Key_1);
  const QRect place = View().ShownRegion();
  Blur();
  EXPECT_FALSE(View().Fitted());
  EXPECT_EQ(View().ShownRegion(), place);
  EXPECT_EQ(ExactAtActualPixels(), "");
  Answer = saDiscard;
  Open(Write("q.bmp", MakeSynthetic(300, 200, 2)));
  EXPECT_TRUE(View().Fitted());
  EXPECT_FALSE(BarShown(Qt::Horizontal) || BarShown(Qt::Vertical));
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

TEST_F(WindowZoomTest, ActualPixelsShowEachPicturePixelAsOneDevicePixel) {
  Open(Write("p.bmp", Picture));
  const QPointF centre = QRectF(View().rect()).center();
  const QPointF atCentre = View().PictureAt(centre);

  // Ctrl+1 about the centre of the view.
  Key(Qt::Key_1);
  ASSERT_FALSE(View().Fitted());
  EXPECT_EQ(View().Zoom(), 1.0);
  EXPECT_TRUE(BarShown(Qt::Horizontal) && BarShown(Qt::Vertical));
  // The scroll bars take their room: the picture shows behind the rest only.
  EXPECT_EQ(View().ShownRegion().size(), ViewDeviceSize());
  EXPECT_TRUE(Near(View().PictureAt(centre), atCentre, 0.5));
  EXPECT_EQ(ExactAtActualPixels(), "");
  const QRect shown = View().ShownRegion();
  EXPECT_EQ(Description(), QStringLiteral("The picture at 100 %, showing %1, %2, %3 x %4 of the picture")
                               .arg(shown.x())
                               .arg(shown.y())
                               .arg(shown.width())
                               .arg(shown.height()));

  // A double-click toggles: 100 % at the clicked point, and from 100 % back to the fit.
  Key(Qt::Key_0);
  const QPoint clicked(View().DestRect().Left + 314, 237);
  const QPointF under = View().PictureAt(clicked);
  QTest::mouseDClick(&View(), Qt::LeftButton, {}, clicked);
  ASSERT_FALSE(View().Fitted());
  EXPECT_EQ(View().Zoom(), 1.0);
  const QPointF after = View().PictureAt(clicked);
  EXPECT_TRUE(Near(after, under, 0.5)) << after.x() << ", " << after.y();
  const QPoint pixel(static_cast<int>(std::floor(after.x())), static_cast<int>(std::floor(after.y())));
  EXPECT_EQ(Grab().pixel(clicked * Ratio()), ToQImage(Picture).convertToFormat(QImage::Format_RGB32).pixel(pixel));
  EXPECT_EQ(ExactAtActualPixels(), "");
  QTest::mouseDClick(&View(), Qt::LeftButton, {}, clicked);
  EXPECT_TRUE(View().Fitted());
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

TEST_F(WindowZoomTest, WheelAndKeysStepFromTheFitTo800PercentAndBack) {
  struct Row {
    const char* Name;
    int Width, Height;
  };
  // A picture that the fit shrinks and one that it enlarges beyond 800 %.
  for (const Row& row : {Row{"large", 2400, 1800}, Row{"small", 40, 30}}) {
    SCOPED_TRACE(row.Name);
    Open(Write(QStringLiteral("%1.bmp").arg(row.Name), MakeSynthetic(row.Width, row.Height, 5)));
    const double fit = View().Zoom();
    const QPointF pointer(View().DestRect().Left + 200, 130);

    // Up by the wheel, a notch at a time, about the pointer: each zoom at most half as large
    // again as the one before, through 100 %, up to 800 % or the fit.
    std::vector<double> zooms{fit};
    for (int notch = 0; notch < 30 && !(zooms.size() > 1 && zooms.back() == zooms[zooms.size() - 2]); ++notch) {
      const QPointF under = View().PictureAt(pointer);
      Wheel(pointer, 120);
      zooms.push_back(View().Zoom());
      const QPointF after = View().PictureAt(pointer);
      // Where the picture fills the view, unless held at an edge, the point under the
      // pointer stays there.
      const auto free = [this](Qt::Orientation AOrientation) {
        const QScrollBar* bar = Bar(AOrientation);
        return BarShown(AOrientation) && bar->value() > 0 && bar->value() < bar->maximum();
      };
      if (free(Qt::Horizontal)) {
        EXPECT_NEAR(after.x(), under.x(), 0.5 / View().Zoom() + 1e-9);
      }
      if (free(Qt::Vertical)) {
        EXPECT_NEAR(after.y(), under.y(), 0.5 / View().Zoom() + 1e-9);
      }
    }
    zooms.pop_back();
    const double top = std::max(fit, 8.0);
    EXPECT_EQ(zooms.back(), top);
    EXPECT_EQ(View().Fitted(), top == fit);
    // And down by the keys, to the fit or 100 %, whichever is smaller.
    std::vector<double> down{View().Zoom()};
    for (int step = 0; step < 30 && !(down.size() > 1 && down.back() == down[down.size() - 2]); ++step) {
      Key(Qt::Key_Minus);
      down.push_back(View().Zoom());
    }
    down.pop_back();
    EXPECT_EQ(down.back(), std::min(fit, 1.0));
    std::vector<double> all = down;
    all.insert(all.end(), zooms.rbegin(), zooms.rend());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), 1.0), all.end());
    for (size_t i = 1; i < all.size(); ++i) {
      if (all[i] != fit && all[i - 1] != fit) {
        EXPECT_LE(all[i] / all[i - 1], 1.5 + 1e-9) << all[i];
      }
    }
    // Ctrl+plus (or Ctrl+=) walks the same steps up again.
    for (size_t i = 1; i < all.size(); ++i) {
      Key(i % 2 ? Qt::Key_Plus : Qt::Key_Equal);
      EXPECT_EQ(View().Zoom(), all[i]) << i;
    }
    Wheel(pointer, -120 * 40);
    EXPECT_EQ(View().Zoom(), std::min(fit, 1.0));
    Key(Qt::Key_0);
    EXPECT_TRUE(View().Fitted());
  }
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

TEST_F(WindowZoomTest, AZoomedPicturePansByDragAndByTheScrollBars) {
  Open(Write("p.bmp", Picture));
  EXPECT_EQ(View().cursor().shape(), Qt::ArrowCursor);
  Key(Qt::Key_1);
  EXPECT_EQ(View().cursor().shape(), Qt::OpenHandCursor);
  QScrollBar* horz = Bar(Qt::Horizontal);
  QScrollBar* vert = Bar(Qt::Vertical);
  const QPoint start(300, 200);
  const QPointF under = View().PictureAt(start);
  const int h0 = horz->value(), v0 = vert->value();

  // The picture moves with the pointer.
  QTest::mousePress(&View(), Qt::LeftButton, {}, start);
  EXPECT_EQ(View().cursor().shape(), Qt::ClosedHandCursor);
  QTest::mouseMove(&View(), start + QPoint(-60, -40));
  QTest::mouseRelease(&View(), Qt::LeftButton, {}, start + QPoint(-60, -40));
  EXPECT_TRUE(Near(View().PictureAt(start + QPoint(-60, -40)), under, 1e-9));
  EXPECT_EQ(horz->value(), h0 + static_cast<int>(60 * Ratio()));
  EXPECT_EQ(vert->value(), v0 + static_cast<int>(40 * Ratio()));
  EXPECT_EQ(ExactAtActualPixels(), "");

  // Not beyond the picture's edges.
  QTest::mousePress(&View(), Qt::LeftButton, {}, start);
  QTest::mouseMove(&View(), start + QPoint(4000, 4000));
  QTest::mouseRelease(&View(), Qt::LeftButton, {}, start + QPoint(4000, 4000));
  EXPECT_EQ(View().PictureAt(QPointF(0, 0)), QPointF(0, 0));
  EXPECT_EQ(View().ShownRegion().topLeft(), QPoint(0, 0));
  EXPECT_EQ(horz->value(), 0);
  EXPECT_EQ(vert->value(), 0);
  QTest::mousePress(&View(), Qt::LeftButton, {}, start);
  QTest::mouseMove(&View(), start - QPoint(4000, 4000));
  QTest::mouseRelease(&View(), Qt::LeftButton, {}, start - QPoint(4000, 4000));
  EXPECT_EQ(View().ShownRegion().bottomRight(), QPoint(2399, 1799));
  EXPECT_EQ(horz->value(), horz->maximum());
  EXPECT_EQ(vert->value(), vert->maximum());
  EXPECT_EQ(horz->maximum(), 2400 - ViewDeviceSize().width());
  EXPECT_EQ(ExactAtActualPixels(), "");

  // The scroll bars pan too, a bar's value being the device pixels scrolled.
  horz->setValue(500);
  vert->setValue(321);
  EXPECT_EQ(View().ShownRegion().topLeft(), QPoint(500, 321));
  EXPECT_EQ(ExactAtActualPixels(), "");

  // At 800 % each picture pixel is an 8 x 8 square of device pixels.
  for (int i = 0; i < 20 && View().Zoom() < 8; ++i) Key(Qt::Key_Plus);
  ASSERT_EQ(View().Zoom(), 8.0);
  const QImage shot = Grab();
  const QImage picture = ToQImage(Picture).convertToFormat(QImage::Format_RGB32);
  const QPoint origin = DeviceOrigin();
  const QRect shown = View().ShownRegion();
  int wrong = 0;
  for (int y = 0; y < ViewDeviceSize().height(); ++y)
    for (int x = 0; x < ViewDeviceSize().width(); ++x) {
      const int px = static_cast<int>(std::floor((x - origin.x()) / 8.0));
      const int py = static_cast<int>(std::floor((y - origin.y()) / 8.0));
      if (shown.contains(px, py) && shot.pixel(x, y) != picture.pixel(px, py)) ++wrong;
    }
  EXPECT_EQ(wrong, 0);

  // A paint of a part of the view draws there what a paint of the whole view does, also
  // where the picture is reduced and smoothed.
  for (int i = 0; i < 20 && View().Zoom() >= 1; ++i) Key(Qt::Key_Minus);
  ASSERT_LT(View().Zoom(), 1.0);
  const QImage whole = Render(View().rect());
  for (const QRect part : {QRect(13, 7, 101, 53), QRect(200, 150, 37, 211), QRect(333, 21, 1, 1)}) {
    const QRect inDevice(part.topLeft() * Ratio(), part.size() * Ratio());
    EXPECT_EQ(Render(part).copy(inDevice), whole.copy(inDevice)) << part.x() << ", " << part.y();
  }

  // Back at the fit there is nothing to pan.
  Key(Qt::Key_0);
  EXPECT_EQ(View().cursor().shape(), Qt::ArrowCursor);
  const QPointF fitted = View().PictureAt(start);
  QTest::mousePress(&View(), Qt::LeftButton, {}, start);
  QTest::mouseMove(&View(), start + QPoint(50, 50));
  QTest::mouseRelease(&View(), Qt::LeftButton, {}, start + QPoint(50, 50));
  EXPECT_EQ(View().PictureAt(start), fitted);
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

TEST_F(WindowZoomTest, AssistiveTechnologySeesAFrameAndANamedPictureWithItsZoom) {
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(Window.get());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_EQ(window->text(QAccessible::Name), "Lumaret");
  QAccessibleInterface* picture = QAccessible::queryAccessibleInterface(&View());
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->role(), QAccessible::Graphic);
  EXPECT_EQ(picture->text(QAccessible::Name), "Picture");
  EXPECT_EQ(picture->text(QAccessible::Description), "No picture");
  EXPECT_NE(QAccessible::queryAccessibleInterface(Window->imgShade)->role(), QAccessible::Graphic);
  // The zoom actions are in the picture's menu, greyed out with no picture.
  for (QAction* a : {Window->actZoomIn, Window->actZoomOut, Window->actZoomFit, Window->actZoomActual}) {
    EXPECT_TRUE(Window->mnuPicture->actions().contains(a)) << a->text().toStdString();
    EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
  }

  Open(Write("p.bmp", Picture));
  EXPECT_TRUE(Window->actZoomIn->isEnabled());
  EXPECT_EQ(picture->text(QAccessible::Name), "Picture, 2400 x 1800 pixels");
  const QRegularExpressionMatch fit =
      QRegularExpression(QStringLiteral("^The whole picture, scaled to fit at ([0-9.]+) %$"))
          .match(picture->text(QAccessible::Description));
  ASSERT_TRUE(fit.hasMatch()) << picture->text(QAccessible::Description).toStdString();
  EXPECT_NEAR(fit.captured(1).toDouble(), View().Zoom() * 100, 0.05);
  Key(Qt::Key_1);
  Key(Qt::Key_Plus);
  const QRect shown = View().ShownRegion();
  EXPECT_EQ(picture->text(QAccessible::Description),
            QStringLiteral("The picture at 150 %, showing %1, %2, %3 x %4 of the picture")
                .arg(shown.x())
                .arg(shown.y())
                .arg(shown.width())
                .arg(shown.height()));
  // The part shown is the view over 1.5, whole pixels rounded outwards.
  EXPECT_NEAR(shown.width(), ViewDeviceSize().width() / 1.5, 2);
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

}  // namespace
}  // namespace lumaret
