// The main window on the offscreen platform: layout, the shade strip, pictures, the four
// groups driven through the real preview dialog, errors, and no settings left behind.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QMimeData>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <array>
#include <map>
#include <ostream>

#include <lumaret/dialog/detail/gxImageView.h>
#include <lumaret/dialog/gxErrorReport.h>
#include <lumaret/dialog/gxFilterDialogForm.h>
#include <lumaret/filters/Filters.h>
#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/platform/Errors.h>
#include <lumaret/platform/qt/BitmapQt.h>
#include <lumaret/settings/FilterDispatch.h>

#include "app/Program.h"
#include "app/frmMain.h"
#include "tests/app/WindowTest.h"
#include "tests/support/BitmapFixtures.h"
#include "tests/support/QtPictures.h"

namespace lumaret {
namespace {

using S = TFilterSettings;
using test::MakeSynthetic;
using test::MakeUniform;
using test::PixelAt;
using test::SamePixels;

// The window's layout, pictures and groups.
using MainWindowTest = test::WindowTest;

// A byte string literal with its embedded zeros, without the terminator.
template <size_t N>
QByteArray Bytes(const char (&AText)[N]) {
  // N counts the terminator, so N - 1 is the real length. Passing it explicitly matters: built
  // from the pointer alone, the array would stop at the first zero, and the ten bytes of the PNG
  // row below would shrink to eight.
  return QByteArray(AText, static_cast<qsizetype>(N - 1));
}

// Hidden and system files are included because settings are often written to dot files, which a
// plain listing would pass over. The result holds paths, so a failed comparison names the files
// found.
QStringList FilesUnder(const QString& ADir) {
  QStringList files;
  QDirIterator it(ADir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  return files;
}

// The search is recursive, so controls nested deeper in the panel are found too. Two controls of
// one type with the same tag would collapse into one entry. The pointers belong to the form and
// are valid only while the dialog exists.
template <class T>
std::map<int32_t, T*> ControlsByTag(TgxFilterDialogForm& AForm) {
  std::map<int32_t, T*> controls;
  for (T* c : AForm.CtrlPanel->findChildren<T*>()) controls[ControlTag(c)] = c;
  return controls;
}

// ------------------------------------------------------------------- layout and start

TEST_F(MainWindowTest, StartsWithTheDesignedLayout) {
  EXPECT_EQ(Window->windowTitle(), "Lumaret");
  EXPECT_EQ(Window->size(), QSize(620, 452));
  // QFontInfo reports the font actually resolved, not merely the one requested.
  EXPECT_EQ(QFontInfo(Window->font()).pixelSize(), 11);
  EXPECT_EQ(Window->imgTest->geometry(), QRect(0, 0, 620, 411));
  // The panel starts where the picture ends: 411 + 41 gives the client height of 452.
  EXPECT_EQ(Window->Panel1->geometry(), QRect(0, 411, 620, 41));
  EXPECT_TRUE(Window->Panel1->autoFillBackground());
  EXPECT_EQ(Window->Panel1->backgroundRole(), QPalette::Base);
  EXPECT_EQ(Window->imgShade->parentWidget(), Window->Panel1);
  EXPECT_EQ(Window->imgShade->geometry(), QRect(0, 0, 620, 3));

  // Pointers to members let the same table be checked twice, at the designed width and after the
  // resize. Only the "Picture..." button moves: it keeps its distance to the right edge, so 180
  // more pixels of width take it from 538 to 718.
  struct Row {
    QPushButton* TfrmMain::*Button;
    const char* Caption;
    QRect Designed, AtWidth800;
  };
  const Row rows[] = {
      {&TfrmMain::btnAdjColor, "Adjust color", {8, 9, 73, 25}, {8, 9, 73, 25}},
      {&TfrmMain::btnBlur, "BoxBlur", {87, 9, 75, 25}, {87, 9, 75, 25}},
      {&TfrmMain::btnMisc, "Misc", {168, 9, 75, 25}, {168, 9, 75, 25}},
      {&TfrmMain::btnMisc2, "Misc2", {249, 9, 75, 25}, {249, 9, 75, 25}},
      {&TfrmMain::btnOpen, "Picture...", {538, 9, 75, 25}, {718, 9, 75, 25}},
  };
  for (const Row& r : rows) {
    QPushButton* b = Window.get()->*r.Button;
    SCOPED_TRACE(r.Caption);
    EXPECT_EQ(b->parentWidget(), Window->Panel1);
    EXPECT_EQ(b->text(), r.Caption);
    EXPECT_EQ(b->geometry(), r.Designed);
  }

  // Tab order of the buttons, following the focus chain over the widgets that take Tab.
  std::vector<QWidget*> chain;
  // The focus chain is circular, so the walk may start at any button and has no natural end; it
  // stops once five widgets are collected. If fewer than five took Tab, the repeated entries would
  // fail the comparison.
  QWidget* w = Window->btnBlur;
  while (chain.size() < 5) {
    // The chain also links widgets that do not take Tab, such as the window itself, and these must
    // not count towards the five.
    if (w->focusPolicy() & Qt::TabFocus) chain.push_back(w);
    w = w->nextInFocusChain();
  }
  EXPECT_EQ(chain, (std::vector<QWidget*>{Window->btnBlur, Window->btnOpen, Window->btnAdjColor, Window->btnMisc,
                                          Window->btnMisc2}));

  Window->resize(800, 500);
  // The panel keeps its height of 41 and stays at the bottom; the picture takes the rest, 500 - 41
  // = 459.
  EXPECT_EQ(Window->imgTest->geometry(), QRect(0, 0, 800, 459));
  EXPECT_EQ(Window->Panel1->geometry(), QRect(0, 459, 800, 41));
  for (const Row& r : rows) EXPECT_EQ((Window.get()->*r.Button)->geometry(), r.AtWidth800) << r.Caption;
}

TEST_F(MainWindowTest, ShadeStripIsRedrawnAcrossTheClientWidth) {
  // The gray values in the table hold only for a white window colour, so a different palette stops
  // the test here instead of failing on every pixel.
  ASSERT_EQ(ColorToRGB(clWindow), clWhite);  // the test palette's window colour
  struct Row {
    int Width;
    int Middle[3];  // the middle pixel of each row (either middle pixel of an even width)
  };
  // One even and one odd width. For 620 the two middle pixels are 309 and 310; for 801 both
  // expressions below give 400.
  for (const Row& r : {Row{620, {128, 170, 212}}, Row{801, {128, 170, 212}}}) {
    Window->resize(r.Width, 452);
    const TBitmap& strip = Window->imgShade->Picture();
    ASSERT_EQ(strip.Width(), r.Width);
    ASSERT_EQ(strip.Height(), 3);
    for (int y = 0; y < 3; ++y) {
      SCOPED_TRACE(testing::Message() << "width " << r.Width << " row " << y);
      // Down the strip the middle lightens from gray towards the window colour in steps of 42:
      // 128, 170, 212. The ends stay almost white in each row.
      const int m = r.Middle[y];
      EXPECT_EQ(PixelAt(strip, (r.Width - 1) / 2, y), (TRGB24{uint8_t(m), uint8_t(m), uint8_t(m)}));
      EXPECT_EQ(PixelAt(strip, r.Width / 2, y), (TRGB24{uint8_t(m), uint8_t(m), uint8_t(m)}));
      EXPECT_EQ(PixelAt(strip, 0, y), (TRGB24{254, 254, 254}));
      EXPECT_EQ(PixelAt(strip, r.Width - 1, y), (TRGB24{254, 254, 254}));
    }
  }

  // A theme change: the strip follows the new window colour.
  QPalette p = Window->palette();
  p.setColor(QPalette::Base, QColor(200, 220, 240));
  // Nothing is resized after this, so the strip can only match if the palette change itself
  // triggers a redraw.
  Window->setPalette(p);
  EXPECT_EQ(ColorToRGB(clWindow), RGBColor(200, 220, 240));
  // 801 is the width left by the last round of the loop above; the comparison needs a bitmap of
  // that same size.
  TBitmap expected(801, 3);
  DrawShadeGradient(expected, RGBColor(200, 220, 240), clGray, true, false);
  EXPECT_TRUE(SamePixels(Window->imgShade->Picture(), expected));
  // An empty palette drops the window's own colours, so it goes back to the inherited ones.
  Window->setPalette(QPalette());
}

TEST_F(MainWindowTest, DialogIsDesignedWithTheFiftyTwoLines) {
  const TgxFilterPreviewDialog& d = *Window->dlgPreview;
  EXPECT_EQ(d.Controls(), DesignControlLines());
  EXPECT_TRUE(d.UseBeginEnd());
  EXPECT_EQ(d.Position(), poDesigned);
  EXPECT_EQ((std::array{d.DlgLeft(), d.DlgTop(), d.DlgWidth(), d.DlgHeight()}), (std::array{40, 40, 600, 512}));
  EXPECT_EQ(d.Caption(), "Boxblur");
  EXPECT_EQ(d.CtrlBegin(), 8);
  EXPECT_EQ(d.CtrlEnd(), 19);
  EXPECT_TRUE(d.Picture().Empty());
  EXPECT_EQ(Window->Settings(), TFilterSettings{});
}

TEST_F(MainWindowTest, GroupButtonWithoutPictureShowsTheMessageOnly) {
  // Buttons of groups 0, 1 and 3 would overwrite this 2 if they stored their group before checking
  // for a picture.
  Window->Settings().FilterGroup = 2;
  for (QPushButton* b : {Window->btnAdjColor, Window->btnBlur, Window->btnMisc, Window->btnMisc2}) {
    Messages.clear();
    b->click();
    // Comparing the whole list also proves that the message appears just once for each click.
    EXPECT_EQ(Messages, QStringList{"Load a image first!"}) << b->text().toStdString();
    EXPECT_EQ(Window->Settings().FilterGroup, 2);
    EXPECT_EQ(Window->dlgPreview->Controls(), DesignControlLines());
    EXPECT_EQ(Window->dlgPreview->Caption(), "Boxblur");
    EXPECT_TRUE(Window->dlgPreview->Picture().Empty());
  }
  EXPECT_TRUE(Errors.isEmpty());
}

// ---------------------------------------------------------------------------- pictures

TEST_F(MainWindowTest, OpenedPictureIsShownScaledToFitAndCentred) {
  const TBitmap picture = MakeSynthetic(40, 30, 7);
  Open(WriteWithQt("p.bmp", picture));
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
  EXPECT_TRUE(SamePixels(Window->imgTest->Picture(), picture));
  EXPECT_TRUE(SamePixels(Window->dlgPreview->Picture(), picture));
  // Enlarged to the full height of 411: 548 wide, centred.
  EXPECT_EQ(Window->imgTest->DestRect(), (TDestRect{36, 0, 548, 411}));

  // Cancel in the file dialog changes nothing.
  Open(QString());
  EXPECT_TRUE(SamePixels(Window->imgTest->Picture(), picture));
  EXPECT_TRUE(Errors.isEmpty());

  // A JPEG is shown as a 24-bit bitmap of its size; the dialog's Picture is that bitmap.
  Open(WriteWithQt("p.jpg", MakeSynthetic(33, 17, 4)));
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
  // JPEG is lossy, so size and format are checked instead of comparing pixels with the source.
  EXPECT_EQ(Window->imgTest->Picture().Width(), 33);
  EXPECT_EQ(Window->imgTest->Picture().Height(), 17);
  EXPECT_EQ(Window->imgTest->Picture().PixelFormat(), pf24bit);
  EXPECT_TRUE(SamePixels(Window->dlgPreview->Picture(), Window->imgTest->Picture()));
}

TEST_F(MainWindowTest, FailedOpenKeepsThePictureAndReportsTheError) {
  const TBitmap picture = MakeSynthetic(12, 9, 3);
  Open(WriteWithQt("good.png", picture));
  ASSERT_TRUE(Errors.isEmpty());

  struct Row {
    const char* Name;
    QByteArray Bytes;
    const char* Message;  // nullptr: the reader's own message, whatever it says
    const char* Reason;   // nullptr, or the end of the message: why the file cannot be read
  };
  // The rows fail for different reasons: a BMP signature followed by junk, a PNG cut off just
  // after its signature, no bytes at all, an extension without a reader, and text under a picture
  // extension. Bytes() is used where the data contains zeros.
  const Row rows[] = {
      {"damaged.bmp", Bytes("BM\x10\x00\x00\x00garbage"), nullptr, nullptr},
      {"truncated.png", Bytes("\x89PNG\r\n\x1a\n\0\0"), nullptr, ": the file is truncated"},
      {"empty.jpg", QByteArray(), nullptr, nullptr},
      {"notes.xyz", QByteArray("hello"), "Unknown picture file extension (.xyz)", nullptr},
      {"notes.jpg", QByteArray("hello, this is text"), nullptr, ": not a JPEG file (no JPEG signature)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    Errors.clear();
    Open(WriteBytes(r.Name, r.Bytes));
    // Stops the test here if nothing was reported, because the lines below read the first entry.
    ASSERT_EQ(Errors.size(), 1);
    if (r.Message) {
      EXPECT_EQ(Errors[0], r.Message);
    }
    if (r.Reason) {
      EXPECT_TRUE(Errors[0].endsWith(QLatin1String(r.Reason))) << Errors[0].toStdString();
    }
    EXPECT_FALSE(Errors[0].isEmpty());
    // The picture from before the loop must survive each row, both in the window and in the
    // dialog, so a failed open may not replace just one of them.
    EXPECT_TRUE(SamePixels(Window->imgTest->Picture(), picture));
    EXPECT_TRUE(SamePixels(Window->dlgPreview->Picture(), picture));
  }
  Errors.clear();
  // This only builds a path; no file is written there, so the open fails before any data can be
  // read.
  Open(Dir.filePath("missing.bmp"));
  EXPECT_EQ(Errors.size(), 1);
  EXPECT_TRUE(SamePixels(Window->imgTest->Picture(), picture));
}

TEST_F(MainWindowTest, PhotosOfTheNewerTypesOpenAndDamagedOnesKeepThePicture) {
  // The two pictures differ in size, so neither can pass for the other in the comparisons below.
  const TBitmap photo = MakeSynthetic(12, 9, 5), kept = MakeSynthetic(7, 5, 1);
  for (const char* ext : {"heic", "avif", "jxl"}) {
    SCOPED_TRACE(ext);
    const QString path = Dir.filePath(QString("photo.") + ext);
    // Lossless saving makes an exact pixel comparison possible after the round trip through the
    // file.
    TSaveOptions lossless;
    lossless.Lossless = true;
    SavePicture(photo, path, lossless);
    Errors.clear();
    Open(path);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
    EXPECT_TRUE(SamePixels(Window->imgTest->Picture(), photo));

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Another picture is opened first, so that the check after the damaged file cannot be met by
    // the photo still on show.
    Open(WriteWithQt("kept.bmp", kept));
    // The first half keeps the genuine start of the file and its extension, so the failure comes
    // from missing data and not from an unknown type.
    Open(WriteBytes(QString("cut.") + ext, bytes.left(bytes.size() / 2)));
    // Errors was last cleared before the intact photo was opened, so a count of one also shows
    // that the kept picture opened without a complaint.
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].startsWith("Cannot read picture file")) << Errors[0].toStdString();
    EXPECT_TRUE(SamePixels(Window->imgTest->Picture(), kept));
    EXPECT_TRUE(SamePixels(Window->dlgPreview->Picture(), kept));
  }
}

TEST_F(MainWindowTest, DroppedPictureOpensAsPictureButtonWould) {
  const TBitmap picture = MakeSynthetic(10, 20, 5);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(WriteWithQt("drop.bmp", picture))});
  // The events only point to the mime data, which therefore has to outlive them. sendEvent
  // delivers at once, so the results can be checked on the next line.
  QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Window.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Window.get(), &drop);
  EXPECT_TRUE(SamePixels(Window->imgTest->Picture(), picture));
  EXPECT_TRUE(SamePixels(Window->dlgPreview->Picture(), picture));
  EXPECT_TRUE(Errors.isEmpty());

  QMimeData text;
  text.setText("not a file");
  QDragEnterEvent refused(QPoint(100, 100), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  // Cleared beforehand, so that an accepted state afterwards could only come from the window's
  // handling.
  refused.setAccepted(false);
  QApplication::sendEvent(Window.get(), &refused);
  EXPECT_FALSE(refused.isAccepted());
}

// ------------------------------------------------------------------------------ groups

// A group driven through its button; its controls, tags and settings come from GroupInfos().
struct GroupCase {
  const char* Name;
  QPushButton* TfrmMain::*Button;
  // Also the index of the group in GroupInfos().
  int32_t Group;
  int32_t PresetMode;         // stored before the opening (groups with radio buttons)
  // Tags count from 1 in the order of the group's controls, so the test looks a control up at tag
  // - 1.
  int32_t SlideTag, SlideTo;  // the track bar moved in the dialog
  int32_t ClickTag;           // the radio button clicked, 0 for none
};

// BoxBlur has no radio button to click, so its ClickTag is 0 and its PresetMode goes unused.
const GroupCase GroupCases[] = {
    {"AdjustColor", &TfrmMain::btnAdjColor, 0, 5, 5, 280, 4},
    {"BoxBlur", &TfrmMain::btnBlur, 1, 0, 1, 2, 0},
    {"Misc", &TfrmMain::btnMisc, 2, 5, 6, 7, 5},
    {"Misc2", &TfrmMain::btnMisc2, 3, 4, 2, 200, 1},
};

// The value stored in a track bar's setting before the opening: its default moved by the
// tag, wrapped into its range, so that the bars of a group open at different positions.
int32_t Preset(const TGroupControl& AControl) {
  // Min is subtracted before the remainder so that ranges starting below zero wrap correctly. With
  // a range of -5 to 5, a default of 0 and tag 7 this gives -5 + (5 + 7) % 11 = -4.
  for (const TSettingInfo& i : SettingInfos())
    if (i.Field == AControl.Field) return i.Min + (i.Default - i.Min + AControl.Tag) % (i.Max - i.Min + 1);
  // A function that returns a value cannot use the fatal assertions, so the failure is recorded
  // and a placeholder returned.
  ADD_FAILURE() << "tag " << AControl.Tag << " stores no setting";
  return 0;
}

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of GroupCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const GroupCase& ACase, std::ostream* AOs) { *AOs << ACase.Name; }

class GroupTest : public test::WindowTest, public ::testing::WithParamInterface<GroupCase> {};

// Opening shows the stored settings; changes are stored; OK filters the shown picture
// exactly as the dispatch does on a copy.
TEST_P(GroupTest, OpensAtStoredSettingsStoresChangesAndAppliesOnOk) {
  const GroupCase& g = GetParam();
  const TGroupInfo& info = GroupInfos()[static_cast<size_t>(g.Group)];
  Open(WriteWithQt("p.bmp", MakeSynthetic(64, 48, 11)));
  const TBitmap before = Window->imgTest->Picture();
  // A reference to the window's live settings: the checks inside the dialog see each change as it
  // is stored.
  S& settings = Window->Settings();
  // ModeField is a null member pointer in a group without radio buttons.
  if (info.ModeField) settings.*info.ModeField = g.PresetMode;
  for (const TGroupControl& c : info.Controls)
    if (c.Kind == TControlKind::TrackBar) settings.*c.Field = Preset(c);

  // The checks run inside the dialog. Without this flag, a dialog that never opened would let them
  // all be skipped unnoticed.
  bool ran = false;
  // Has to be arranged before the button is clicked, because that click returns only after the
  // dialog has closed.
  WhenDialogOpens([&](TgxFilterDialogForm& form) {
    ran = true;
    EXPECT_EQ(form.windowTitle(), info.DialogCaption);
    EXPECT_EQ(Window->dlgPreview->CtrlBegin(), info.CtrlBegin);
    EXPECT_EQ(Window->dlgPreview->CtrlEnd(), info.CtrlEnd);
    EXPECT_EQ(settings.FilterGroup, g.Group);
    auto radios = ControlsByTag<QRadioButton>(form);
    auto bars = ControlsByTag<QSlider>(form);
    // Together with the lookups below this shows that the panel has no control beyond those of the
    // group.
    EXPECT_EQ(radios.size() + bars.size(), info.Controls.size());
    for (const TGroupControl& c : info.Controls) {
      SCOPED_TRACE(testing::Message() << "tag " << c.Tag);
      if (c.Kind == TControlKind::RadioButton) {
        // Checked first because operator[] on the map would insert a null pointer for a missing
        // tag.
        ASSERT_TRUE(radios.count(c.Tag));
        EXPECT_EQ(radios[c.Tag]->isChecked(), c.Mode == g.PresetMode);
      } else {
        ASSERT_TRUE(bars.count(c.Tag));
        EXPECT_EQ(bars[c.Tag]->value(), Preset(c));
      }
    }
    const TGroupControl& slid = info.Controls.at(static_cast<size_t>(g.SlideTag - 1));
    ASSERT_TRUE(bars.count(g.SlideTag));
    bars[g.SlideTag]->setValue(g.SlideTo);
    // The value is stored as soon as the bar moves, before OK is pressed.
    EXPECT_EQ(settings.*slid.Field, g.SlideTo);
    if (g.ClickTag) {
      const TGroupControl& clicked = info.Controls.at(static_cast<size_t>(g.ClickTag - 1));
      ASSERT_TRUE(radios.count(g.ClickTag));
      radios[g.ClickTag]->click();
      EXPECT_EQ(settings.*info.ModeField, clicked.Mode);
    }
    form.BtnOk->click();
  });
  (Window.get()->*g.Button)->click();
  ASSERT_TRUE(ran);
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
  EXPECT_TRUE(Messages.isEmpty());
  // A wait cursor set while filtering must have been taken off again.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  TBitmap expected = before;
  // The settings now hold the group and the values left by the dialog, so this runs the same
  // filter on the unfiltered copy.
  ApplyFilter(settings, expected);
  // Guards the next check: if the filter changed nothing, an OK that did nothing would pass as
  // well.
  EXPECT_FALSE(SamePixels(expected, before));
  EXPECT_TRUE(SamePixels(Window->imgTest->Picture(), expected));
}

// The case name becomes the suffix of the test name, so names must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Groups, GroupTest, ::testing::ValuesIn(GroupCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(MainWindowTest, CancelKeepsThePictureAndTheMovedControlsAndFiltersAccumulate) {
  Open(WriteWithQt("p.bmp", MakeSynthetic(50, 40, 2)));
  const TBitmap original = Window->imgTest->Picture();

  WhenDialogOpens([&](TgxFilterDialogForm& form) {
    ControlsByTag<QSlider>(form)[2]->setValue(3);  // horizontal blur
    form.BtnCancel->click();
  });
  Window->btnBlur->click();
  EXPECT_TRUE(SamePixels(Window->imgTest->Picture(), original));
  // Cancel discards the filtered picture but not the settings: the moved bar keeps its value.
  EXPECT_EQ(Window->Settings().BlurHorizontal, 3);

  // OK in "Adjust color" with the defaults, then OK in "BoxBlur", which opens where Cancel
  // left it: the blur works on the adjusted picture.
  WhenDialogOpens([&](TgxFilterDialogForm& form) { form.BtnOk->click(); });
  Window->btnAdjColor->click();
  // Stays at -1 if the second dialog never opens, which the check for 3 then catches.
  int openedAt = -1;
  WhenDialogOpens([&](TgxFilterDialogForm& form) {
    openedAt = ControlsByTag<QSlider>(form)[2]->value();
    form.BtnOk->click();
  });
  Window->btnBlur->click();
  EXPECT_EQ(openedAt, 3);

  TBitmap expected = original;
  // Works on a copy, so that switching the group here leaves the window's settings alone. The
  // values of both groups sit side by side in it, so only FilterGroup needs to change between the
  // two passes.
  S s = Window->Settings();
  s.FilterGroup = 0;
  ApplyFilter(s, expected);
  s.FilterGroup = 1;
  ApplyFilter(s, expected);
  EXPECT_TRUE(SamePixels(Window->imgTest->Picture(), expected));
  EXPECT_TRUE(Errors.isEmpty());
}

// A picture wider than 65536 pixels previews in the dialog and takes the filter on OK.
TEST_F(MainWindowTest, PictureWiderThan65536PixelsPreviewsAndApplies) {
  Open(WriteWithQt("wide.bmp", MakeSynthetic(70000, 400, 5)));
  const TBitmap original = Window->imgTest->Picture();
  ASSERT_EQ(original.Width(), 70000);

  // A default QSize is -1 by -1, so the checks below also fail if the dialog never opened. The
  // size is copied out because the form's image is not available after closing.
  QSize shown;
  WhenDialogOpens([&](TgxFilterDialogForm& form) {
    shown = form.ImgDest->Picture().size();
    form.BtnOk->click();
  });
  Window->btnAdjColor->click();
  EXPECT_GT(shown.width(), 0);
  EXPECT_GT(shown.height(), 0);

  TBitmap expected = original;
  S s = Window->Settings();
  s.FilterGroup = 0;
  ApplyFilter(s, expected);
  EXPECT_TRUE(SamePixels(Window->imgTest->Picture(), expected));
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

// A filter error in a preview leaves the dialog open; after OK it stops the handler, the
// picture keeps what the filter wrote (nothing: auto contrast fails before writing) and the
// program goes on.
TEST_F(MainWindowTest, FilterErrorsAreReportedAndTheProgramGoesOn) {
  // A single colour leaves auto contrast no range to stretch, which leads to the division by zero
  // expected below.
  const TBitmap flat = MakeUniform(8, 6, TRGB24{90, 90, 90});
  Open(WriteWithQt("flat.bmp", flat));
  bool stayedOpen = false;
  WhenDialogOpens([&](TgxFilterDialogForm& form) {
    ControlsByTag<QRadioButton>(form)[4]->click();  // auto contrast
    // Read right after the click, when the preview has already failed, and before OK closes the
    // form.
    stayedOpen = Window->dlgPreview->Form() == &form && form.isVisible();
    form.BtnOk->click();
  });
  Window->btnMisc2->click();
  EXPECT_TRUE(stayedOpen);
  // One error comes from the preview after the click, the other from applying the filter after OK.
  EXPECT_EQ(Errors, (QStringList{FloatDivideByZero, FloatDivideByZero}));
  // The chosen mode stays stored even though its filter failed.
  EXPECT_EQ(Window->Settings().Misc2Mode, 3);
  EXPECT_TRUE(SamePixels(Window->imgTest->Picture(), flat));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(Window->dlgPreview->Form(), nullptr);
  EXPECT_TRUE(Window->isVisible());
}

// ----------------------------------------------------------------- nothing left behind

TEST_F(MainWindowTest, TheFileDialogLeavesNoFileInTheUserHome) {
  // Here the real file dialog runs, so the test has to dismiss it itself.
  Window->SetOpenPictureDialog(ExecuteOpenPictureDialog);
  bool sawDialog = false;
  // Queued before the click, since the click blocks in the dialog's own event loop; that loop then
  // fires the timer. The captured locals are still alive because the click returns only once the
  // dialog is closed.
  QTimer::singleShot(0, Window.get(), [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    sawDialog = dialog != nullptr;
    if (dialog) dialog->reject();
  });
  Window->btnOpen->click();
  EXPECT_TRUE(sawDialog);
  EXPECT_TRUE(Errors.isEmpty());
  // Expects a home directory that held no files to begin with; any file in it, at any depth, fails
  // the test.
  EXPECT_EQ(FilesUnder(QDir::homePath()), QStringList{});
}

// --------------------------------------------------------------------- pure functions

TEST(PictureFromArguments, TakesTheFirstNonOption) {
  struct Row {
    QStringList Args;
    QString Expected;
  };
  // The first argument is the program name and never counts as a picture. Options are skipped,
  // later names are ignored, and "--" ends the options, so a name with a leading dash can follow
  // it. With no name left the result is empty.
  const Row rows[] = {
      {{"lumaret"}, ""},
      {{"lumaret", "photo.jpg"}, "photo.jpg"},
      {{"lumaret", "-x", "photo.jpg", "other.bmp"}, "photo.jpg"},
      {{"lumaret", "--", "-dash.bmp"}, "-dash.bmp"},
      {{"lumaret", "--flag"}, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(PictureFromArguments(r.Args), r.Expected) << r.Args.join(' ').toStdString();
}

}  // namespace
}  // namespace lumaret
