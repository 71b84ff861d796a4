// The zoom model shared by the preview and the main window: the steps each kind of view
// walks, zoom about a point, where panning stops and which picture pixels are in sight.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <lumaret/dialog/gxPreviewZoom.h>

namespace lumaret {
namespace {

// The zooms one step at a time from the fit (0 stands for it) in ADirection until none
// follows.
std::vector<double> Walk(double AFrom, double AFit, int ADirection, int32_t AWidth, int32_t AHeight,
                         const TZoomRules& ARules) {
  std::vector<double> zooms;
  double zoom = AFrom;
  for (int i = 0; i < 40; ++i) {
    const double next = NextZoomStep(zoom, AFit, ADirection, AWidth, AHeight, ARules);
    if (next == zoom || (next == 0 && zoom == AFit)) break;
    zooms.push_back(next);
    zoom = next == 0 ? AFit : next;
  }
  return zooms;
}

TEST(PreviewZoom, EachKindOfViewStepsBetweenItsFitAnd800Percent) {
  struct Row {
    const char* Name;
    const TZoomRules& Rules;
    int32_t Width, Height;
    double Fit;
    std::vector<double> Up, Down;
  };
  const Row rows[] = {
      // The preview's steps start at 12.5 %; below lies the fit.
      {"preview, large",
       PreviewZoomRules,
       8000,
       6000,
       0.1,
       {0.125, 0.25, 1.0 / 3, 0.5, 2.0 / 3, 1, 1.5, 2, 3, 4, 6, 8},
       {6, 4, 3, 2, 1.5, 1, 2.0 / 3, 0.5, 1.0 / 3, 0.25, 0.125, 0}},
      // The window's go on down to the fit of a large picture.
      {"window, large",
       WindowZoomRules,
       8000,
       6000,
       0.1,
       {0.125, 1.0 / 6, 0.25, 1.0 / 3, 0.5, 2.0 / 3, 1, 1.5, 2, 3, 4, 6, 8},
       {6, 4, 3, 2, 1.5, 1, 2.0 / 3, 0.5, 1.0 / 3, 0.25, 1.0 / 6, 0.125, 0}},
      // A fit that enlarges beyond 800 % is the top step, 100 % the bottom one.
      {"window, small", WindowZoomRules, 40, 30, 12.5, {}, {8, 6, 4, 3, 2, 1.5, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::vector<double> up = Walk(row.Fit, row.Fit, 1, row.Width, row.Height, row.Rules);
    EXPECT_EQ(up, row.Up);
    EXPECT_EQ(Walk(up.empty() ? row.Fit : up.back(), row.Fit, -1, row.Width, row.Height, row.Rules), row.Down);
  }
  // A picture so wide that 800 % would span more than 2^30 device pixels stops earlier.
  EXPECT_EQ(LargestZoom(1 << 28, 1), 4.0);
  EXPECT_EQ(NextZoomStep(3, 1e-5, 1, 1 << 28, 1, WindowZoomRules), 4.0);
  EXPECT_EQ(NextZoomStep(4, 1e-5, 1, 1 << 28, 1, WindowZoomRules), 4.0);
  // Below a zoom at the fit lies the fitted view. A zoom left below the fit by a larger area
  // steps up to the fit and no further down.
  EXPECT_EQ(NextZoomStep(1, 1, -1, 300, 200, PreviewZoomRules), 0);
  EXPECT_EQ(NextZoomStep(0.5, 0.5, -1, 3000, 2000, WindowZoomRules), 0);
  EXPECT_EQ(NextZoomStep(0.5, 0.8, 1, 2000, 1500, PreviewZoomRules), 0);
  EXPECT_EQ(NextZoomStep(0.5, 0.8, -1, 2000, 1500, PreviewZoomRules), 0.5);
}

TEST(PreviewZoom, ZoomKeepsThePointAndPanningStopsAtTheEdgesEachViewItsWay) {
  // Zoom about a point: the picture point under it stays within half a device pixel.
  const TZoomView from{1.5, -301, -17};
  const TZoomView to = ZoomAbout(from, 4, 137.5, 91, 2400, 1800, 640, 480, PreviewZoomRules);
  EXPECT_EQ(to.Zoom, 4);
  EXPECT_NEAR(PictureAt(to, 137.5, 91).X, PictureAt(from, 137.5, 91).X, 0.5 / 4);
  EXPECT_NEAR(PictureAt(to, 137.5, 91).Y, PictureAt(from, 137.5, 91).Y, 0.5 / 4);

  // A picture 151.5 device pixels wide in an area of 100: dragged, it keeps the area covered;
  // with scroll bars, it goes on to its whole 152 pixels. One smaller than the area is
  // centred either way.
  const TZoomView farRight{1.5, -1000, 0};
  EXPECT_EQ(ClampView(farRight, 101, 10, 100, 100, PreviewZoomRules).Left, -51);
  EXPECT_EQ(ClampView(farRight, 101, 10, 100, 100, WindowZoomRules).Left, -52);
  EXPECT_EQ(PanExtent(1.5, 101, 100, PreviewZoomRules), 51);
  EXPECT_EQ(PanExtent(1.5, 101, 100, WindowZoomRules), 52);  // a scroll bar's range
  EXPECT_EQ(PanExtent(1.5, 10, 100, WindowZoomRules), 0);
  EXPECT_EQ(ClampView(TZoomView{1.5, 40, 40}, 101, 10, 100, 100, WindowZoomRules).Left, 0);
  EXPECT_EQ(ClampView(farRight, 101, 10, 100, 100, WindowZoomRules).Top, 42);  // (100 - 15) / 2, down
}

TEST(PreviewZoom, ThePartInSightHasEveryPartlyShownPixel) {
  const TZoomView view{2, -5, 3};
  // Device pixels 0 to 50 show picture pixels 2.5 to 27.5 across, and -1.5 to 23.5 down.
  EXPECT_EQ(ShownRegion(view, 100, 100, 50, 50), (TPictureRegion{2, 0, 26, 24}));
  // A paint's part, a pixel more on each side (within the picture).
  EXPECT_EQ(RegionUnder(view, 100, 100, 10, 0, 11, 50, 1), (TPictureRegion{6, 0, 3, 25}));
  const TZoomRect place = PlaceOf(view, TPictureRegion{6, 0, 3, 25});
  EXPECT_EQ(place.X, 7);
  EXPECT_EQ(place.Y, 3);
  EXPECT_EQ(place.Width, 6);
  EXPECT_EQ(place.Height, 50);
}

}  // namespace
}  // namespace lumaret
