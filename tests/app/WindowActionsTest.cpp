// The main window as a daily tool, on the offscreen platform: the actions from their
// shortcuts and from the picture's context menu, saving, undo, redo and revert, the
// question about unsaved changes, the clipboard and upright photos.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QProcess>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <lumaret/dialog/gxErrorReport.h>
#include <lumaret/dialog/gxFilterDialogForm.h>
#include <lumaret/jobs/Recipe.h>
#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/platform/qt/BitmapQt.h>
#include <lumaret/settings/FilterDispatch.h>

#include "app/frmMain.h"
#include "tests/app/WindowTest.h"
#include "tests/pictureio/MetafileFixtures.h"
#include "tests/support/BitmapFixtures.h"
#include "tests/support/OrientedJpeg.h"
#include "tests/support/QtPictures.h"

namespace lumaret {
namespace {

using test::MakeSynthetic;
using test::SamePixels;

using test::MeanDifference;

// The window as a daily tool: its actions, saving, the history, the clipboard.
using WindowActionsTest = test::WindowTest;

// ------------------------------------------------------------------------ actions

TEST_F(WindowActionsTest, ActionsCarryTheStandardShortcutsAndRunWhenTheyCan) {
  struct Row {
    QAction* TfrmMain::*Action;
    QList<QKeySequence> Keys;
    bool AtStart, Opened, Filtered;  // enabled with no picture, after opening, after a filter
  };
  const auto keys = [](QKeySequence::StandardKey AKey) { return QKeySequence::keyBindings(AKey); };
  // Save As where the platform has no key for it: the common one.
  const QList<QKeySequence> saveAs = keys(QKeySequence::SaveAs).isEmpty()
                                         ? QList{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)}
                                         : keys(QKeySequence::SaveAs);
  // Redo also by Ctrl+Y where the platform's keys lack it.
  QList<QKeySequence> redo = keys(QKeySequence::Redo);
  if (!redo.contains(QKeySequence(Qt::CTRL | Qt::Key_Y))) redo << QKeySequence(Qt::CTRL | Qt::Key_Y);
  const Row rows[] = {
      {&TfrmMain::actUndo, keys(QKeySequence::Undo), false, false, true},
      {&TfrmMain::actRedo, redo, false, false, false},
      {&TfrmMain::actRevert, {QKeySequence(Qt::CTRL | Qt::Key_R)}, false, false, true},
      {&TfrmMain::actCopy, keys(QKeySequence::Copy), false, true, true},
      {&TfrmMain::actPaste, keys(QKeySequence::Paste), false, false, false},
      {&TfrmMain::actOpen, keys(QKeySequence::Open), true, true, true},
      {&TfrmMain::actSave, keys(QKeySequence::Save), false, false, true},
      {&TfrmMain::actSaveAs, saveAs, false, true, true},
  };
  const auto check = [&](bool Row::*AState, const char* AWhen) {
    for (const Row& r : rows) {
      QAction* a = Window.get()->*r.Action;
      SCOPED_TRACE(testing::Message() << a->text().toStdString() << " " << AWhen);
      EXPECT_EQ(a->shortcuts(), r.Keys);
      EXPECT_FALSE(a->shortcut().isEmpty());
      EXPECT_EQ(a->isEnabled(), r.*AState);
      EXPECT_TRUE(Window->mnuPicture->actions().contains(a));
    }
  };
  check(&Row::AtStart, "at start");
  Open(Write("p.png", MakeSynthetic(30, 20, 1)));
  check(&Row::Opened, "opened");
  Blur();
  check(&Row::Filtered, "filtered");
  EXPECT_EQ(Window->actOpen->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));

  // Disabled actions are shown disabled in the menu and cannot be clicked.
  EXPECT_EQ(ClickInContextMenu(Window->actRedo, QContextMenuEvent::Mouse), "disabled");
  // A right click on the button bar opens no menu.
  bool opened = false;
  QTimer::singleShot(0, Window.get(), [&] {
    if (QWidget* popup = QApplication::activePopupWidget()) opened = true, popup->close();
  });
  QContextMenuEvent onBar(QContextMenuEvent::Mouse, QPoint(5, 5), Window->btnBlur->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(Window->btnBlur, &onBar);
  QApplication::processEvents();
  EXPECT_FALSE(opened);
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

// Each action, from its shortcut, from a right click and from the menu key.
TEST_F(WindowActionsTest, EachActionRunsFromItsShortcutAndFromTheContextMenu) {
  const TBitmap original = MakeSynthetic(40, 30, 3), other = MakeSynthetic(24, 18, 4);
  struct Row {
    const char* Name;
    QAction* TfrmMain::*Action;
    std::function<void()> Setup;
    std::function<void()> Check;
  };
  TBitmap blurred;
  const auto openAndBlur = [&] {
    Open(Write("p.png", original));
    Blur();
    blurred = Shown();
  };
  const std::vector<Row> rows = {
      {"Undo", &TfrmMain::actUndo, openAndBlur,
       [&] {
         EXPECT_TRUE(SamePixels(Shown(), original));
         EXPECT_FALSE(Window->isWindowModified());
       }},
      {"Redo", &TfrmMain::actRedo,
       [&] {
         openAndBlur();
         Window->Undo();
       },
       [&] {
         EXPECT_TRUE(SamePixels(Shown(), blurred));
         EXPECT_TRUE(Window->isWindowModified());
       }},
      {"Revert", &TfrmMain::actRevert,
       [&] {
         openAndBlur();
         Blur(5);
       },
       [&] {
         EXPECT_TRUE(SamePixels(Shown(), original));
         EXPECT_TRUE(Window->actUndo->isEnabled());
       }},
      {"Copy", &TfrmMain::actCopy, [&] { Open(Write("p.png", original)); },
       [&] { EXPECT_TRUE(SamePixels(FromQImage(QGuiApplication::clipboard()->image()), original)); }},
      {"Paste", &TfrmMain::actPaste, [&] { QGuiApplication::clipboard()->setImage(ToQImage(other)); },
       [&] {
         EXPECT_TRUE(SamePixels(Shown(), other));
         EXPECT_EQ(Window->windowTitle(), "Pasted picture[*] - Lumaret");
         EXPECT_TRUE(Window->isWindowModified());
         EXPECT_TRUE(SamePixels(Window->dlgPreview->Picture(), other));
       }},
      {"Open", &TfrmMain::actOpen, [&] { NextFile = Write("q.bmp", other); },
       [&] {
         EXPECT_TRUE(SamePixels(Shown(), other));
         EXPECT_EQ(Window->windowTitle(), "q.bmp[*] - Lumaret");
         EXPECT_FALSE(Window->isWindowModified());
       }},
      {"Save", &TfrmMain::actSave, openAndBlur,
       [&] {
         EXPECT_TRUE(SamePixels(LoadPicture(Dir.filePath("p.png")), blurred));
         EXPECT_FALSE(Window->isWindowModified());
         EXPECT_TRUE(Proposed.isEmpty());
       }},
      {"SaveAs", &TfrmMain::actSaveAs,
       [&] {
         openAndBlur();
         NextSave = Dir.filePath("as.bmp");
       },
       [&] {
         EXPECT_EQ(Proposed, QStringList{Dir.filePath("p.png")});
         EXPECT_TRUE(SamePixels(LoadPicture(Dir.filePath("as.bmp")), blurred));
         EXPECT_EQ(Window->windowTitle(), "as.bmp[*] - Lumaret");
         EXPECT_EQ(Window->FileName(), Dir.filePath("as.bmp"));
       }},
  };
  // Each of an action's shortcuts, then a right click and the menu key on its context menu.
  enum TWay { Shortcut, RightClick, MenuKey };
  for (const Row& r : rows) {
    NewWindow();
    const QList<QKeySequence> shortcuts = (Window.get()->*r.Action)->shortcuts();
    std::vector<std::pair<TWay, QKeySequence>> ways;
    for (const QKeySequence& k : shortcuts) ways.emplace_back(Shortcut, k);
    ways.emplace_back(RightClick, QKeySequence());
    ways.emplace_back(MenuKey, QKeySequence());
    for (const auto& [way, key] : ways) {
      SCOPED_TRACE(testing::Message() << r.Name
                                      << (way == Shortcut     ? " by " + key.toString().toStdString()
                                          : way == RightClick ? std::string(" by right click")
                                                              : std::string(" by menu key")));
      NewWindow();
      QGuiApplication::clipboard()->clear();
      Proposed.clear();
      QFile::remove(Dir.filePath("as.bmp"));
      r.Setup();
      QAction* action = Window.get()->*r.Action;
      ASSERT_TRUE(action->isEnabled());
      if (way == Shortcut) {
        // Back from the group dialog, as the desktop would make it.
        Window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
        QTest::keySequence(Window.get(), key);
      } else {
        EXPECT_EQ(
            ClickInContextMenu(action, way == RightClick ? QContextMenuEvent::Mouse : QContextMenuEvent::Keyboard), "");
      }
      r.Check();
      EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
    }
  }
}

// ------------------------------------------------------------------------- saving

TEST_F(WindowActionsTest, SavedFilesReloadAsShownAndEqualWhatLumaretFilterWrites) {
  const QString input = Write("in.bmp", FromQImage(test::UprightQuadrants()));
  Open(input);
  Blur(1);  // the defaults otherwise, as lumaret-filter --group 1 --set BlurHorizontal=1
  const TBitmap shown = Shown();
  for (const std::string& e : WritablePictureExtensions()) {
    const QString ext = QString::fromStdString(e);
    SCOPED_TRACE(e);
    NextSave = Dir.filePath("out." + ext);
    ASSERT_TRUE(Window->SaveAs());
    const TBitmap reloaded = LoadPicture(NextSave);
    // The lossy types by default: JPEG, HEIC and AVIF.
    if (QStringList{"jpg", "jpeg", "heic", "heif", "avif"}.contains(ext)) {
      EXPECT_LE(MeanDifference(reloaded, shown), 3.0);
    } else {
      EXPECT_TRUE(SamePixels(reloaded, shown));
    }
    // The same picture through lumaret-filter gives the same bytes.
    const QString byTool = Dir.filePath("tool." + ext);
    QProcess tool;
    tool.start(LUMARET_FILTER_EXE, {"--group", "1", "--set", "BlurHorizontal=1", input, byTool});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    EXPECT_EQ(test::ReadFileBytes(byTool), test::ReadFileBytes(NextSave));
  }
  EXPECT_FALSE(Window->isWindowModified());
  // Only the targets: no temporary file stays behind.
  EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files).size(), 1 + 2 * WritablePictureExtensions().size());
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

// What the window did, carried to lumaret-filter: Spray (its seed kept) then a blur,
// saved as a recipe and copied as a command, give the window's very bytes; an undone step
// is not in them, and a reverted picture has no steps to give.
TEST_F(WindowActionsTest, TheStepsAsARecipeAndAsACommandGiveTheWindowsBytes) {
  const QString input = Write("holiday.bmp", MakeSynthetic(37, 29, 3));
  Open(input);
  EXPECT_FALSE(Window->actCopyCommand->isEnabled());
  EXPECT_FALSE(Window->actSaveRecipe->isEnabled());
  Window->Settings().MiscMode = 4;  // Spray
  Window->Settings().SprayAmount = 7;
  WhenDialogOpens([](TgxFilterDialogForm& AForm) { AForm.BtnOk->click(); });
  Window->btnMisc->click();
  Blur(2);
  Blur(5);
  Window->Undo();
  NextSave = Dir.filePath("window.png");
  ASSERT_TRUE(Window->SaveAs());

  QString proposed;
  Window->SetSaveRecipeDialog([&](QWidget*, const QString& AProposed) {
    proposed = AProposed;
    return Dir.filePath("holiday.recipe");
  });
  ASSERT_TRUE(Window->actSaveRecipe->isEnabled());
  Window->actSaveRecipe->trigger();
  EXPECT_EQ(proposed, Dir.filePath("holiday.recipe"));
  const QByteArray recipe = test::ReadFileBytes(Dir.filePath("holiday.recipe"));
  EXPECT_TRUE(recipe.contains("--group Misc --set MiscMode=4 --set SprayAmount=7 --seed ")) << recipe.toStdString();
  EXPECT_EQ(recipe.count('\n'), 3) << recipe.toStdString();  // the comment and two steps

  const auto run = [](const QStringList& AArgs) {
    QProcess tool;
    tool.start(LUMARET_FILTER_EXE, AArgs);
    EXPECT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  };
  run({"--recipe", Dir.filePath("holiday.recipe"), input, Dir.filePath("recipe.png")});
  EXPECT_EQ(test::ReadFileBytes(Dir.filePath("recipe.png")), test::ReadFileBytes(NextSave));

  Window->actCopyCommand->trigger();
  std::vector<std::string> words = SplitWords(QGuiApplication::clipboard()->text().toStdString());
  ASSERT_GE(words.size(), 3u);
  EXPECT_EQ(words.front(), "lumaret-filter");
  EXPECT_EQ(words[words.size() - 2], input.toStdString());
  EXPECT_EQ(words.back(), Dir.filePath("holiday-lumaret.bmp").toStdString());
  words.back() = Dir.filePath("command.png").toStdString();
  QStringList args;
  for (size_t i = 1; i < words.size(); ++i) args << QString::fromStdString(words[i]);
  run(args);
  EXPECT_EQ(test::ReadFileBytes(Dir.filePath("command.png")), test::ReadFileBytes(NextSave));

  Window->Revert();
  EXPECT_FALSE(Window->actCopyCommand->isEnabled());
  EXPECT_FALSE(Window->actSaveRecipe->isEnabled());
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

// The toolkit's save dialog: the writable types, the proposed folder, name and type, and no
// file left in the user's home.
TEST_F(WindowActionsTest, TheSaveDialogOffersTheWritableTypesAndTheProposedName) {
  const QString filter = SavePictureDialogFilter();
  for (const std::string& e : WritablePictureExtensions())
    EXPECT_TRUE(filter.contains(QStringLiteral("*.") + QString::fromStdString(e))) << e;
  EXPECT_TRUE(filter.contains("(*.jpeg *.jpg)") || filter.contains("(*.jpg *.jpeg)")) << filter.toStdString();

  Open(Write("photo.bmp", MakeSynthetic(10, 10, 1)));
  Window->SetSavePictureDialog(ExecuteSavePictureDialog);
  QString selectedFilter, selectedFile, folder;
  QTimer::singleShot(0, Window.get(), [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    selectedFilter = dialog->selectedNameFilter();
    selectedFile = dialog->selectedFiles().value(0);
    folder = dialog->directory().path();
    dialog->reject();
  });
  EXPECT_FALSE(Window->SaveAs());
  EXPECT_TRUE(selectedFilter.contains("*.bmp")) << selectedFilter.toStdString();
  EXPECT_EQ(QFileInfo(selectedFile).fileName(), "photo.bmp");
  EXPECT_EQ(QDir(folder), QDir(Dir.path()));
  EXPECT_EQ(QDir(QDir::homePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

// A type that takes a quality asks its options at the first save to it; Save keeps them,
// Save As offers them again; types without a quality ask nothing, and Cancel writes nothing.
// The bytes are what SavePicture writes with the chosen options.
TEST_F(WindowActionsTest, TheSaveOptionsAreAskedOncePerTypeAndKeptForTheWindowsLife) {
  Open(Write("p.png", MakeSynthetic(40, 30, 2)));
  Blur();
  const auto written = [&](const QString& AFile, const TSaveOptions& AOptions) {
    const QString expected = Dir.filePath("expected." + QFileInfo(AFile).suffix());
    SavePicture(Shown(), expected, AOptions);
    return test::ReadFileBytes(AFile) == test::ReadFileBytes(expected);
  };
  TSaveOptions fifty;
  fifty.Quality = 50;
  ChosenOptions = fifty;
  NextSave = Dir.filePath("a.jpg");
  ASSERT_TRUE(Window->SaveAs());
  EXPECT_EQ(OptionsAsked, QStringList{"jpeg"});
  EXPECT_EQ(OptionsOffered.back().Quality, 95);  // JPEG's default
  EXPECT_FALSE(OptionsOffered.back().Lossless);
  EXPECT_TRUE(written(NextSave, fifty));

  ChosenOptions.reset();
  Blur(5);
  ASSERT_TRUE(Window->Save());  // kept: not asked again
  EXPECT_EQ(OptionsAsked.size(), 1);
  EXPECT_TRUE(written(NextSave, fifty));
  NextSave = Dir.filePath("b.jpeg");
  ASSERT_TRUE(Window->SaveAs());  // offered again, the kept options first
  EXPECT_EQ(OptionsAsked.size(), 2);
  EXPECT_EQ(OptionsOffered.back(), fifty);

  NextSave = Dir.filePath("c.png");
  ASSERT_TRUE(Window->SaveAs());
  EXPECT_EQ(OptionsAsked.size(), 2);

  // WebP is lossless unless a quality is asked for: its lossless form is offered.
  Blur(2);
  CancelOptions = true;
  NextSave = Dir.filePath("d.webp");
  EXPECT_FALSE(Window->SaveAs());
  EXPECT_EQ(OptionsAsked.back(), "webp");
  EXPECT_TRUE(OptionsOffered.back().Lossless);
  EXPECT_FALSE(QFile::exists(NextSave));
  EXPECT_TRUE(Window->isWindowModified());
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

// The default options dialog: the quality on a slider and in a number, the lossless form
// only where the type has one, which sets the quality aside.
TEST_F(WindowActionsTest, TheSaveOptionsDialogOffersTheQualityAndTheLosslessForm) {
  const std::vector<TPictureFileType> types = PictureFileTypes();
  const auto typeOf = [&](const char* AExt) {
    return *std::find_if(types.begin(), types.end(),
                         [&](const TPictureFileType& t) { return t.Extensions[0] == AExt; });
  };
  struct Row {
    const char* Ext;
    bool Lossless;       // the dialog has the check box
    int SetQuality;      // typed into the number
    bool CheckLossless;  // then ticked
    TSaveOptions Expected;
  };
  TSaveOptions q70, lossless;
  q70.Quality = 70;
  lossless.Quality = 70;
  lossless.Lossless = true;
  const Row rows[] = {
      {"jpeg", false, 70, false, q70}, {"webp", true, 70, true, lossless}, {"webp", true, 70, false, q70}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Ext);
    const TPictureFileType type = typeOf(r.Ext);
    bool hasLossless = false, qualityOff = false;
    QTimer::singleShot(0, Window.get(), [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      auto* number = dialog->findChild<QSpinBox*>();
      auto* check = dialog->findChild<QCheckBox*>();
      ASSERT_NE(number, nullptr);
      hasLossless = check != nullptr;
      if (check) check->setChecked(false);
      number->setValue(r.SetQuality);
      EXPECT_EQ(dialog->findChild<QSlider*>()->value(), r.SetQuality);
      if (check && r.CheckLossless) check->setChecked(true);
      qualityOff = !number->isEnabled();
      dialog->accept();
    });
    const std::optional<TSaveOptions> chosen = ExecuteSaveOptionsDialog(Window.get(), type, DefaultSaveOptions(type));
    EXPECT_EQ(hasLossless, r.Lossless);
    EXPECT_EQ(qualityOff, r.CheckLossless);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, r.Expected);
  }
  QTimer::singleShot(0, Window.get(), [] { QApplication::activeModalWidget()->close(); });
  EXPECT_EQ(ExecuteSaveOptionsDialog(Window.get(), typeOf("jpeg"), {}), std::nullopt);
}

// Save of a type that is read but not written asks for a new name, proposing PNG beside it.
TEST_F(WindowActionsTest, SaveOfAPictureThatIsNotWrittenAsksForANewName) {
  const QByteArray wmf = test::MakePlaceableWmf({60, 40, 10, 10, 40, 30, 200, 30, 30, 0});
  const QString file = WriteBytes("drawing.wmf", wmf);
  Open(file);
  ASSERT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
  Blur();
  NextSave.clear();  // the user cancels the dialog
  EXPECT_FALSE(Window->Save());
  EXPECT_EQ(Proposed, QStringList{Dir.filePath("drawing.png")});
  EXPECT_TRUE(Window->isWindowModified());
  NextSave = Dir.filePath("drawing.png");
  EXPECT_TRUE(Window->Save());
  EXPECT_EQ(test::ReadFileBytes(file), wmf);
  EXPECT_TRUE(SamePixels(LoadPicture(NextSave), Shown()));
  EXPECT_EQ(Window->windowTitle(), "drawing.png[*] - Lumaret");

  // A name of a type that is not written is refused with the writable types.
  NextSave = Dir.filePath("again.gif");
  Blur();
  GuardedCall([&] { Window->SaveAs(); });
  ASSERT_EQ(Errors.size(), 1);
  EXPECT_TRUE(Errors[0].contains("pictures are written as")) << Errors[0].toStdString();
  EXPECT_FALSE(QFile::exists(NextSave));
  EXPECT_TRUE(Window->isWindowModified());
}

TEST_F(WindowActionsTest, AFailedSaveKeepsThePictureTheMarkAndTheOldFile) {
  const QString file = Write("p.png", MakeSynthetic(20, 20, 5));
  const QByteArray old = test::ReadFileBytes(file);
  Open(file);
  Blur();
  const TBitmap shown = Shown();
  const QString title = Window->windowTitle();

  NextSave = Dir.filePath("no/such/folder/p.png");
  GuardedCall([&] { Window->SaveAs(); });
  ASSERT_EQ(Errors.size(), 1);
  EXPECT_TRUE(Errors[0].contains("Cannot write picture file")) << Errors[0].toStdString();
  EXPECT_TRUE(SamePixels(Shown(), shown));
  EXPECT_TRUE(Window->isWindowModified());
  EXPECT_EQ(Window->windowTitle(), title);
  EXPECT_EQ(Window->FileName(), file);

  // Over the old file in a folder that cannot be written (root writes anywhere).
  QFile(Dir.path()).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  Errors.clear();
  const bool saved = GuardedCall([&] { Window->Save(); });
  QFile(Dir.path()).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  if (!saved) {
    EXPECT_EQ(test::ReadFileBytes(file), old);
    EXPECT_TRUE(Window->isWindowModified());
    EXPECT_TRUE(SamePixels(Shown(), shown));
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files), QStringList{"p.png"});
  }
}

// ---------------------------------------------------------------- undo and revert

TEST_F(WindowActionsTest, UndoRedoAndRevertRestoreTheExactPictures) {
  const TBitmap original = MakeSynthetic(33, 21, 8);
  Open(Write("p.bmp", original));
  std::vector<TBitmap> states{Shown()};
  for (int radius : {2, 5, 9}) {
    Blur(radius);
    states.push_back(Shown());
  }
  ASSERT_FALSE(SamePixels(states[3], states[2]));
  EXPECT_EQ(Window->windowTitle(), "p.bmp[*] - Lumaret");
  struct Step {
    void (TfrmMain::*Op)();
    size_t Expected;
    bool Modified;
  };
  const Step steps[] = {{&TfrmMain::Undo, 2, true},    {&TfrmMain::Undo, 1, true}, {&TfrmMain::Undo, 0, false},
                        {&TfrmMain::Undo, 0, false},   {&TfrmMain::Redo, 1, true}, {&TfrmMain::Redo, 2, true},
                        {&TfrmMain::Revert, 0, false}, {&TfrmMain::Undo, 2, true}, {&TfrmMain::Redo, 0, false}};
  for (const Step& s : steps) {
    (Window.get()->*s.Op)();
    EXPECT_TRUE(SamePixels(Shown(), states[s.Expected])) << "expected state " << s.Expected;
    EXPECT_EQ(Window->isWindowModified(), s.Modified) << "state " << s.Expected;
  }
  // The next group works on what is shown.
  Window->Undo();
  Blur(1);
  TBitmap expected = states[2];
  ApplyFilter(Window->Settings(), expected);
  EXPECT_TRUE(SamePixels(Shown(), expected));
  EXPECT_FALSE(Window->actRedo->isEnabled());

  // Opening a picture starts a new history.
  Answer = saDiscard;
  Open(Write("q.bmp", original));
  EXPECT_FALSE(Window->actUndo->isEnabled() || Window->actRevert->isEnabled());
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

// A new user's day: open a photo, apply two filters, undo one, save as PNG, close, open the
// PNG again: it shows exactly what was shown.
TEST_F(WindowActionsTest, AnEditedPhotoSavedAsPngReopensAsShown) {
  Open(WriteBytes("photo.jpg", test::EncodeWithQt(ToQImage(MakeSynthetic(64, 48, 3)), "jpeg")));
  Blur(2);
  const TBitmap afterOne = Shown();
  Blur(4);
  ASSERT_FALSE(SamePixels(Shown(), afterOne));
  Window->Undo();
  NextSave = Dir.filePath("photo.png");
  ASSERT_TRUE(Window->SaveAs());
  EXPECT_TRUE(Window->close());
  EXPECT_TRUE(Asked.isEmpty());  // saved: nothing to ask

  NewWindow();
  Open(NextSave);
  EXPECT_TRUE(SamePixels(Shown(), afterOne));
  EXPECT_EQ(Window->windowTitle(), "photo.png[*] - Lumaret");
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

// The window's history takes its bound from LUMARET_UNDO_LIMIT_MB: with 1 MB and a picture
// of more than half of that, one step can be undone, and Revert still works.
TEST_F(WindowActionsTest, TheUndoBoundComesFromTheEnvironment) {
  ::setenv("LUMARET_UNDO_LIMIT_MB", "1", 1);
  NewWindow();
  ::unsetenv("LUMARET_UNDO_LIMIT_MB");
  EXPECT_EQ(Window->History().Limit(), uint64_t{1} << 20);
  const TBitmap original = MakeSynthetic(420, 300, 2);  // 378000 bytes a state
  Open(Write("big.bmp", original));
  Blur(1);
  const TBitmap first = Shown();
  Blur(2);
  Blur(3);
  Window->Undo();
  EXPECT_FALSE(Window->actUndo->isEnabled());
  Window->Revert();
  EXPECT_TRUE(SamePixels(Shown(), original));
  EXPECT_FALSE(SamePixels(first, original));
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

// A filter that fails after OK before writing a pixel adds no step and no unsaved mark.
TEST_F(WindowActionsTest, AFilterErrorThatChangedNothingIsNoStep) {
  Open(Write("flat.bmp", test::MakeUniform(8, 6, TRGB24{90, 90, 90})));
  Window->Settings().Misc2Mode = 3;  // auto contrast: a division by zero on one luma level
  QTimer::singleShot(0, Window.get(), [this] { Window->dlgPreview->Form()->BtnOk->click(); });
  Window->btnMisc2->click();
  EXPECT_FALSE(Errors.isEmpty());
  EXPECT_FALSE(Window->actUndo->isEnabled());
  EXPECT_FALSE(Window->isWindowModified());
}

// --------------------------------------------------------------- unsaved changes

TEST_F(WindowActionsTest, UnsavedChangesAreNeverDroppedWithoutAsking) {
  const TBitmap original = MakeSynthetic(30, 20, 6), other = MakeSynthetic(16, 16, 7);
  enum TPath { Close, OpenFile, Drop, Paste };
  struct Row {
    const char* Name;
    TPath Path;
  };
  const Row paths[] = {{"close", Close}, {"open", OpenFile}, {"drop", Drop}, {"paste", Paste}};
  const QString otherFile = Write("other.bmp", other);
  for (const Row& p : paths) {
    for (const TSaveAnswer answer : {saSave, saDiscard, saCancel}) {
      SCOPED_TRACE(testing::Message() << p.Name << " answered " << answer);
      NewWindow();
      const QString file = Write("p.png", original);
      Open(file);
      Blur();
      const TBitmap filtered = Shown();
      Asked.clear();
      Answer = answer;
      QGuiApplication::clipboard()->setImage(ToQImage(other));
      bool closed = false;
      switch (p.Path) {
        case Close: closed = Window->close(); break;
        case OpenFile: Open(otherFile); break;
        case Drop: {
          QMimeData data;
          data.setUrls({QUrl::fromLocalFile(otherFile)});
          QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
          QApplication::sendEvent(Window.get(), &enter);
          QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
          QApplication::sendEvent(Window.get(), &drop);
          break;
        }
        case Paste: Window->actPaste->trigger(); break;
      }
      EXPECT_EQ(Asked, QStringList{"p.png"});
      const bool goesOn = answer != saCancel;
      if (p.Path == Close) {
        EXPECT_EQ(closed, goesOn);
        EXPECT_EQ(Window->isVisible(), !goesOn);
      } else {
        EXPECT_TRUE(SamePixels(Shown(), goesOn ? other : filtered));
      }
      // Saved only on Save; the file is untouched otherwise.
      EXPECT_TRUE(SamePixels(LoadPicture(file), answer == saSave ? filtered : original));
      if (!goesOn) {
        EXPECT_TRUE(Window->isWindowModified());
        EXPECT_EQ(Window->windowTitle(), "p.png[*] - Lumaret");
      }
      EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
    }
  }

  // Nothing to ask: an unchanged picture, or one whose changes were saved or undone.
  NewWindow();
  Asked.clear();
  Open(Write("p.png", original));
  Blur();
  Window->Undo();
  Open(otherFile);
  EXPECT_TRUE(Window->close());
  EXPECT_TRUE(Asked.isEmpty());

  // Save chosen, but the save fails or its dialog is cancelled: nothing goes on.
  NewWindow();
  QGuiApplication::clipboard()->setImage(ToQImage(other));
  Window->PastePicture();
  Answer = saSave;
  NextSave.clear();
  EXPECT_FALSE(Window->close());
  NextSave = Dir.filePath("no/such/folder/x.png");
  EXPECT_FALSE(Window->close());
  EXPECT_EQ(Errors.size(), 1);
  EXPECT_TRUE(Window->isVisible());
  EXPECT_TRUE(Window->isWindowModified());
}

// ---------------------------------------------------------------------- clipboard

TEST_F(WindowActionsTest, PasteTakesPicturesAndRefusesEverythingElse) {
  const TBitmap picture = MakeSynthetic(21, 13, 9);
  QClipboard* clipboard = QGuiApplication::clipboard();
  struct Row {
    const char* Name;
    std::function<QMimeData*()> Data;
    bool Enabled;
    const char* Error;  // nullptr: pasted
  };
  const auto encoded = [&](const char* AFormat, const QByteArray& ABytes) {
    return [AFormat, ABytes] {
      auto* d = new QMimeData;
      d->setData(AFormat, ABytes);
      return d;
    };
  };
  QByteArray png;
  {
    const QString f = Write("c.png", picture);
    png = test::ReadFileBytes(f);
  }
  const std::vector<Row> rows = {
      {"image",
       [&] {
         auto* d = new QMimeData;
         d->setImageData(ToQImage(picture));
         return d;
       },
       true, nullptr},
      {"encoded PNG from another program", encoded("image/png", png), true, nullptr},
      {"text",
       [] {
         auto* d = new QMimeData;
         d->setText("hello");
         return d;
       },
       false, "The clipboard holds text, not a picture"},
      {"nothing", [] { return new QMimeData; }, false, "The clipboard holds no picture"},
      {"damaged PNG", encoded("image/png", png.left(30)), true, "Cannot read picture data"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Name);
    NewWindow();
    Errors.clear();
    clipboard->setMimeData(r.Data());
    EXPECT_EQ(Window->actPaste->isEnabled(), r.Enabled);
    GuardedCall([&] { Window->PastePicture(); });
    if (r.Error) {
      ASSERT_EQ(Errors.size(), 1);
      EXPECT_TRUE(Errors[0].startsWith(r.Error)) << Errors[0].toStdString();
      EXPECT_TRUE(Shown().Empty());
      EXPECT_EQ(Window->windowTitle(), "Lumaret");
    } else {
      EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
      EXPECT_TRUE(SamePixels(Shown(), picture));
      EXPECT_EQ(Shown().PixelFormat(), pf24bit);
      EXPECT_EQ(Window->windowTitle(), "Pasted picture[*] - Lumaret");
      EXPECT_TRUE(Window->isWindowModified());
    }
  }

  // The memory limit of opening a file applies, to images and to encoded data.
  SetPictureMemoryLimit(21 * 13 * 4 - 1);
  for (bool asImage : {true, false}) {
    NewWindow();
    Errors.clear();
    if (asImage) {
      clipboard->setImage(ToQImage(picture));
    } else {
      clipboard->setMimeData(encoded("image/png", png)());
    }
    GuardedCall([&] { Window->PastePicture(); });
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains("too large")) << Errors[0].toStdString();
    EXPECT_TRUE(Shown().Empty());
  }
}

// ------------------------------------------------------------------ upright photos

// A new user's day: a portrait photo opens upright, two filters, one undone, saved as
// PNG, closed without a question, and reopened exactly as shown.
TEST_F(WindowActionsTest, PhotosAreShownUprightAndSavedAsShown) {
  const QImage upright = test::UprightQuadrants();
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(testing::Message() << "orientation " << orientation);
    Open(WriteBytes(QStringLiteral("photo%1.jpg").arg(orientation), test::OrientedJpeg(upright, orientation)));
    EXPECT_EQ(test::UprightDifference(Shown(), upright), "");
  }
  Open(WriteBytes("portrait.jpg", test::OrientedJpeg(upright.transformed(QTransform().rotate(90)), 6)));
  ASSERT_EQ(Shown().Width(), 32);
  ASSERT_EQ(Shown().Height(), 48);
  QTimer::singleShot(0, Window.get(), [this] { Window->dlgPreview->Form()->BtnOk->click(); });
  Window->btnAdjColor->click();
  Blur(4);
  Window->Undo();
  const TBitmap shown = Shown();
  NextSave = Dir.filePath("portrait.png");
  Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Window.get()));
  QTest::keySequence(Window.get(), Window->actSaveAs->shortcut());
  Asked.clear();
  EXPECT_TRUE(Window->close());
  EXPECT_TRUE(Asked.isEmpty());
  NewWindow();
  Open(NextSave);
  EXPECT_TRUE(SamePixels(Shown(), shown));
  EXPECT_TRUE(Errors.isEmpty()) << Errors.join("; ").toStdString();
}

// --------------------------------------------------------------- the desktop entry

// File managers offer the program for every type it reads.
TEST(DesktopEntry, ListsTheTypeOfEveryReadablePicture) {
  QFile entry(QStringLiteral(LUMARET_SOURCE_DIR "/app/lumaret.desktop"));
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
  QStringList listed;
  for (const QString& line : QString::fromUtf8(entry.readAll()).split('\n'))
    if (line.startsWith("MimeType=")) listed = line.mid(9).split(';', Qt::SkipEmptyParts);
  ASSERT_FALSE(listed.isEmpty());
  const QMimeDatabase mimes;
  // A type is listed by its name or one of its aliases.
  const auto isListed = [&listed](const QMimeType& AType) {
    QStringList names = AType.aliases();
    names << AType.name();
    return std::any_of(names.begin(), names.end(), [&listed](const QString& n) { return listed.contains(n); });
  };
  // The table's type of every readable row, and the type this machine's database gives each
  // readable extension, as a file manager sees it.
  for (const TPictureFileType& t : PictureFileTypes()) {
    if (!t.Readable) continue;
    const QString mime = QString::fromStdString(t.Mime);
    const QMimeType known = mimes.mimeTypeForName(mime);
    EXPECT_TRUE(known.isValid() ? isListed(known) : listed.contains(mime)) << t.Mime << " is not in MimeType=";
  }
  for (const std::string& e : ReadablePictureExtensions()) {
    const QMimeType type =
        mimes.mimeTypeForFile(QStringLiteral("x.") + QString::fromStdString(e), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) continue;  // a type this machine's database does not know
    EXPECT_TRUE(isListed(type)) << e << ": " << type.name().toStdString() << " is not in MimeType=";
  }
}

}  // namespace
}  // namespace lumaret
