// End-to-end runs of lumaret-filter on small pictures made here, checked against the same
// steps run in-process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <lumaret/dialog/gxFitResample.h>
#include <lumaret/jobs/BatchLock.h>
#include <lumaret/jobs/FilterOptions.h>
#include <lumaret/pictureio/PictureIO.h>
#include <lumaret/pictureio/SaveFile.h>
#include <lumaret/platform/Random.h>
#include <lumaret/platform/qt/BitmapQt.h>
#include <lumaret/settings/FilterDispatch.h>

#include "tests/support/BitmapFixtures.h"
#include "tests/support/OrientedJpeg.h"
#include "tests/support/ScratchMount.h"

// The tests put pictures on disk, start the program as a child process and judge it by its exit
// status, its captured output and the files it leaves. SettingArgs turns one list of settings into
// both the command line and a TFilterSettings, so the child and the in-process filter get the same
// request. Filtered then computes the expected picture, and ReadBack decodes what the child wrote.
// Tests of failures first place known bytes at the output and afterwards compare them and count
// the files in the folder, so inputs and earlier outputs have to be in place before Run.
extern char** environ;

namespace lumaret {
namespace {

namespace fs = std::filesystem;
using test::MakeSynthetic;
using test::MakeUniform;
using test::SamePixels;

// Status keeps -1 when the program could not be started or did not exit by itself, for instance
// when a signal ended it. An exit status lies in 0..255, so -1 cannot be mistaken for one.
struct TRun {
  int Status = -1;
  std::string Out, Err;
};

// Reads in binary, so picture bytes come back unchanged. A missing file and an empty one both give
// an empty string.
std::string ReadFile(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// a child process is started to read it. An existing file is replaced.
void WriteFile(const fs::path& APath, const std::string& ABytes) { std::ofstream(APath, std::ios::binary) << ABytes; }

// Gives each test a new folder of its own and removes it with its contents afterwards, so the
// tests can use plain names such as in.bmp and count files without meeting those of another test.
class FilterCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters in place, so it needs a modifiable
    // string, and FDir takes the name only after the call has succeeded.
    std::string pattern = (fs::temp_directory_path() / "lumaret-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
  }
  void TearDown() override { fs::remove_all(FDir); }

  fs::path Path(const std::string& AName) const { return FDir / AName; }
  std::string Name(const std::string& AName) const { return Path(AName).string(); }

  // Runs the executable with AArgs, its standard output and error captured in files; under
  // AWrapper when given (a command of the PATH that runs the rest of its line).
  TRun Run(const std::vector<std::string>& AArgs, const std::vector<std::string>& AWrapper = {}) {
    // The capture files lie in the test's folder and are removed before Run returns; otherwise the
    // tests that count the files in FDir would count these two as well.
    const std::string outFile = Name(".stdout"), errFile = Name(".stderr");
    std::vector<std::string> args = AWrapper;
    args.push_back(LUMARET_FILTER_EXE);
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    // argv holds pointers into the strings of args, so args must be complete before this loop and
    // must not change until the child has been started. The closing null pointer marks the end of
    // the list for posix_spawnp.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptors 1 and 2 go to files rather than pipes: the parent reads them after
    // waitpid, and a child that had filled a pipe would wait for a reader that never comes.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    TRun r;
    // The p variant searches the PATH, which a wrapper given by its bare name, such as prlimit,
    // needs. The result is 0 or an error number; on an error there is no child to wait for and
    // Status stays -1.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      // WEXITSTATUS has a meaning only after a normal exit. A child killed by a signal, as SIGXFSZ
      // would do at the file size limit, therefore shows as -1 and fails a check for 0, 1 or 2.
      if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.Status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.Out = ReadFile(outFile);
    r.Err = ReadFile(errFile);
    fs::remove(outFile);
    fs::remove(errFile);
    return r;
  }

  fs::path FDir;
};

struct TSetting {
  const char* Name;
  int32_t Value;
};

// The command line and the in-process settings of one case, from the same list.
std::vector<std::string> SettingArgs(int32_t AGroup, const std::vector<TSetting>& ASettings, TFilterSettings& AOut) {
  // The defaults have to be set first, as the group and the listed settings are laid over them.
  SetDefaultSettings(AOut);
  AOut.FilterGroup = AGroup;
  std::vector<std::string> args{"--group", std::to_string(AGroup)};
  for (const TSetting& s : ASettings) {
    // Finds the field by its name and sets it through the member pointer: {"BlurHorizontal", 3}
    // puts 3 into that field and adds --set BlurHorizontal=3 to the line. A name that is not in
    // SettingInfos changes nothing in AOut but still reaches the command line.
    for (const TSettingInfo& info : SettingInfos())
      if (std::string(info.Name) == s.Name) AOut.*(info.Field) = s.Value;
    args.insert(args.end(), {"--set", std::string(s.Name) + "=" + std::to_string(s.Value)});
  }
  return args;
}

// Written files are decoded by Qt's own readers, independently of the program's reader.
TBitmap ReadBack(const fs::path& APath) { return FromQImage(QImage(QString::fromStdString(APath.string()))); }

// Filters its by-value parameter and hands it back, so that a call can stand directly as the
// expected side of a comparison.
TBitmap Filtered(const TFilterSettings& ASettings, TBitmap ABitmap) {
  ApplyFilter(ASettings, ABitmap);
  return ABitmap;
}

TEST_F(FilterCommand, WritesApplyFilterResultInTheOutputsFormat) {
  struct TCase {
    const char* Input;
    const char* Output;
    std::vector<std::string> Magic;  // accepted first bytes of the written file
    int32_t Group;
    std::vector<TSetting> Settings;
  };
  // The rows cover filter groups 0 to 3 and pair different input and output types, with one
  // extension in capitals. A TIFF file may start with II or MM, depending on its byte order, so
  // both are accepted.
  const std::vector<TCase> cases = {
      {"in.tif", "out.bmp", {"BM"}, 1, {{"BlurHorizontal", 3}, {"BlurVertical", 2}, {"BlurIterations", 2}}},
      {"in.bmp",
       "out.png",
       {"\x89PNG"},
       0,
       {{"AdjustMode", 3}, {"Brightness", 300}, {"Contrast", 20}, {"Saturation", 100}}},
      {"in.jpg", "out.ppm", {"P6"}, 2, {{"MiscMode", 5}, {"RollVertical", 30}, {"RollHorizontal", 45}}},
      {"in.bmp", "out.tif", {"II", "MM"}, 3, {{"Misc2Mode", 1}, {"SplitColorAmount", 200}}},
      {"in.bmp", "out.TIFF", {"II", "MM"}, 0, {}},
      {"in.tif", "out.jpg", {"\xFF\xD8"}, 2, {{"MiscMode", 1}, {"MosaicSize", 4}}},
  };
  const TBitmap source = MakeSynthetic(23, 17, 7);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Output);
    SavePicture(source, QString::fromStdString(Name(c.Input)));
    TFilterSettings settings;
    std::vector<std::string> args = SettingArgs(c.Group, c.Settings, settings);
    args.insert(args.end(), {Name(c.Input), Name(c.Output)});
    const TRun r = Run(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    const std::string bytes = ReadFile(Path(c.Output));
    bool magic = false;
    // Compares the start of the file with each accepted mark. A file shorter than the mark does
    // not match, so an empty output fails here.
    for (const std::string& m : c.Magic) magic = magic || bytes.compare(0, m.size(), m) == 0;
    EXPECT_TRUE(magic) << "not the format of " << c.Output;

    // The expected picture starts from the input file as loaded, not from source: what JPEG lost
    // when in.jpg was saved is then missing on both sides and does not count as a difference.
    const TBitmap expected = Filtered(settings, LoadPicture(QString::fromStdString(Name(c.Input))));
    const TBitmap written = ReadBack(Path(c.Output));
    // JPEG does not keep exact pixels, so the mean difference in green is bounded instead. For 23
    // x 17 = 391 pixels the sum must stay below 12 * 391 = 4692. The sizes are asserted first
    // because the loop indexes both lists by the length of one.
    if (std::string(c.Output).ends_with(".jpg")) {
      ASSERT_EQ(written.Width(), expected.Width());
      ASSERT_EQ(written.Height(), expected.Height());
      const std::vector<TRGB24> a = test::Pixels(written), b = test::Pixels(expected);
      long diff = 0;
      for (size_t i = 0; i < a.size(); ++i) diff += std::abs(a[i].G - b[i].G);
      EXPECT_LT(diff / static_cast<long>(a.size()), 12);
    } else {
      EXPECT_TRUE(SamePixels(written, expected));
      EXPECT_FALSE(SamePixels(written, source));  // the filter did run
    }
  }
}

// The picture is reduced first and filtered afterwards. Fitting 61 x 40 into 25 x 19 is limited by
// the width, as 25 / 61 = 0.41 is less than 19 / 40 = 0.475, hence the expected width of 25.
TEST_F(FilterCommand, PreviewIsTheDialogsPipeline) {
  SavePicture(MakeSynthetic(61, 40, 3), QString::fromStdString(Name("in.bmp")));
  TFilterSettings settings;
  std::vector<std::string> args =
      SettingArgs(2, {{"MiscMode", 5}, {"RollVertical", 25}, {"RollHorizontal", 10}}, settings);
  args.insert(args.end(), {"--preview", "25x19", Name("in.bmp"), Name("out.png")});
  const TRun r = Run(args);
  ASSERT_EQ(r.Status, 0) << r.Err;

  TBitmap picture = LoadPicture(QString::fromStdString(Name("in.bmp")));
  TBitmap img;
  ASSERT_TRUE(RescaleToFit(picture, 25, 19, img));
  const TBitmap expected = Filtered(settings, MakePreviewCopy(img, 25, 19));
  const TBitmap written = ReadBack(Path("out.png"));
  EXPECT_EQ(written.Width(), 25);
  EXPECT_TRUE(SamePixels(written, expected));
}

TEST_F(FilterCommand, PreviewOfAPictureWiderThan65536Pixels) {
  // A gradient in columns: a picture that compresses well and still shows the resample.
  TBitmap wide(70000, 600);
  // Writes one byte of each three-byte pixel. The last column gives 69999 / 300 = 233, so the
  // value fits a byte and rises across the whole width without wrapping round.
  for (int y = 0; y < wide.Height(); ++y)
    for (int x = 0; x < wide.Width(); ++x) wide.ScanLine(y)[3 * x] = static_cast<uint8_t>(x / 300);
  SavePicture(wide, QString::fromStdString(Name("wide.png")));
  TFilterSettings settings;
  std::vector<std::string> args = SettingArgs(1, {}, settings);
  args.insert(args.end(), {"--preview", "415x512", Name("wide.png"), Name("out.png")});
  const TRun r = Run(args);
  ASSERT_EQ(r.Status, 0) << r.Err;

  // The expected side can start from wide itself, without loading the file, because PNG is
  // lossless.
  TBitmap img;
  ASSERT_TRUE(RescaleToFit(wide, 415, 512, img));
  const TBitmap written = ReadBack(Path("out.png"));
  EXPECT_EQ(written.Width(), 415);
  // The width sets the scale: 600 * 415 / 70000 = 3.56 rows, of which 3 are kept.
  EXPECT_EQ(written.Height(), 3);
  EXPECT_TRUE(SamePixels(written, Filtered(settings, MakePreviewCopy(img, 415, 512))));
}

TEST_F(FilterCommand, BenchTimesTheFilterAndStillWritesTheResult) {
  const TBitmap source = MakeSynthetic(30, 20, 5);
  SavePicture(source, QString::fromStdString(Name("in.bmp")));
  TFilterSettings settings;
  std::vector<std::string> args = SettingArgs(0, {{"AdjustMode", 5}}, settings);
  args.insert(args.end(), {"--bench", "3", Name("in.bmp"), Name("out.png")});
  const TRun r = Run(args);
  ASSERT_EQ(r.Status, 0) << r.Err;
  // The times differ from run to run, so only the fixed words around them are looked for.
  EXPECT_NE(r.Err.find("3 runs: min "), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find(" ms, median "), std::string::npos) << r.Err;
  // Three runs are timed, yet the written picture must equal one application of the filter to the
  // source.
  EXPECT_TRUE(SamePixels(ReadBack(Path("out.png")), Filtered(settings, source)));

  const TRun help = Run({"--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("Usage: lumaret-filter"), std::string::npos);
}

// Photos carrying each EXIF orientation are filtered upright and written upright.
TEST_F(FilterCommand, OrientedPhotosAreFilteredUpright) {
  const QImage upright = test::UprightQuadrants();
  std::vector<std::string> args{"--group",          "1",        "--set",          "BlurIterations=1", "--set",
                                "BlurHorizontal=1", "--set",    "BlurVertical=1", "--format",         "png",
                                "--output-dir",     Name("out")};
  fs::create_directory(Path("out"));
  // The number in the name ties each output to its orientation: o6.jpg must become out/o6.png. One
  // command handles the eight photos, so the orientation of one must not carry over to the next.
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::string name = "o" + std::to_string(orientation);
    WriteFile(Path(name + ".jpg"), test::OrientedJpeg(upright, orientation).toStdString());
    args.push_back(Name(name + ".jpg"));
  }
  const TRun r = Run(args);
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(testing::Message() << "orientation " << orientation);
    EXPECT_EQ(test::UprightDifference(ReadBack(Path("out") / ("o" + std::to_string(orientation) + ".png")), upright),
              "");
  }
}

TEST_F(FilterCommand, FailuresGiveTheirStatusAndLeaveTheOutputAlone) {
  struct TCase {
    const char* Name;
    TBitmap Input;       // empty: the input file is as Damage says
    const char* Damage;  // nullptr: the file is missing; else its bytes
    std::vector<std::string> Args;
    int Status;
    std::vector<std::string> MessageParts;
  };
  // Status 2 stands for a filter that fails on the picture itself; bad arguments, a preview that
  // is too small and unreadable input give 1. In the preview case 20 x 10 fitted into 3 x 1 is
  // scaled by 0.1 to 2 x 1, one row too few. SprayAmount=51 is just past its upper limit.
  const std::vector<TCase> cases = {
      {"AutoContrastOnOneColour",
       MakeUniform(8, 6, {40, 90, 200}),
       nullptr,
       {"--group", "3", "--set", "Misc2Mode=3"},
       2,
       {"Floating point division by zero"}},
      {"RowSteppingFilterOnOneRow",
       MakeSynthetic(9, 1, 1),
       nullptr,
       {"--group", "BoxBlur"},
       2,
       {"Scan line index out of range"}},
      {"PreviewBelowTwoByTwo", MakeSynthetic(20, 10, 1), nullptr, {"--preview", "3x1"}, 1, {"below 2 x 2"}},
      {"SettingOutOfRange", MakeSynthetic(8, 8, 1), nullptr, {"--set", "SprayAmount=51"}, 1, {"SprayAmount", "0..50"}},
      {"UnknownGroup", MakeSynthetic(8, 8, 1), nullptr, {"--group", "Blur"}, 1, {"\"Blur\"", "1 \"BoxBlur\""}},
      {"MissingInput", TBitmap(), nullptr, {}, 1, {"in.bmp"}},
      {"DamagedInput", TBitmap(), "BM not really a bitmap", {}, 1, {"in.bmp"}},
  };
  const std::string sentinel = "an earlier result";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The input of the case before must go, or MissingInput would find one. The sentinel below is
    // likewise written anew for each case.
    fs::remove(Path("in.bmp"));
    if (!c.Input.Empty()) SavePicture(c.Input, QString::fromStdString(Name("in.bmp")));
    if (c.Damage) WriteFile(Path("in.bmp"), c.Damage);
    WriteFile(Path("out.png"), sentinel);
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {Name("in.bmp"), Name("out.png")});
    const TRun r = Run(args);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    for (const std::string& part : c.MessageParts) EXPECT_NE(r.Err.find(part), std::string::npos) << r.Err;
    EXPECT_EQ(ReadFile(Path("out.png")), sentinel);
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(FDir)) ++files;
    // Just out.png remains where the case has no input file, otherwise in.bmp and out.png.
    EXPECT_EQ(files, c.Input.Empty() && !c.Damage ? 1u : 2u) << "a temporary file was left behind";
  }

  const TRun r = Run({Name("in.bmp"), Name("no-such-dir/out.png")});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err, "");
}

// A write that fails says why in the system's words, for every type, and leaves the earlier
// result and no other file: the file size limit (the process is not ended by SIGXFSZ), a folder
// where no temporary file can be made though the file itself is writable, a full disk.
TEST_F(FilterCommand, AFailedWriteSaysWhyAndLeavesTheEarlierResult) {
  test::TScratchMount disk(1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const std::string input = disk.Path("in.bmp"), earlier = "an earlier result";
  SavePicture(MakeSynthetic(300, 200, 7), QString::fromStdString(input));
  std::vector<std::string> outputs;
  for (const TPictureFileType& type : PictureFileTypes()) {
    // The outputs come from the program's own list of types, so a writable type added there is
    // tested here too, under its first extension.
    if (!type.Writable) continue;
    outputs.push_back(disk.Path("out." + type.Extensions.front()));
    WriteFile(outputs.back(), earlier);
    // Lets any user write the file itself, so in the FolderNotWritable case, run as user 65534,
    // the refusal can come only from the folder.
    fs::permissions(outputs.back(), fs::perms(0666));
  }
  struct TCase {
    const char* Name;
    std::vector<std::string> Wrapper;
    bool FullDisk;
    std::string Reason;
  };
  // FullDisk has to stay last: the disk is filled when its turn comes and is not emptied again, so
  // a case after it would meet a full disk as well.
  const TCase cases[] = {
      {"FileSizeLimit", {"prlimit", "--fsize=4096"}, false, SystemReason(EFBIG)},
      {"FolderNotWritable",
       {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
       false,
       "the folder \"" + disk.Root() + "\" is not writable (" + SystemReason(EACCES) + ")"},
      {"FullDisk", {}, true, SystemReason(ENOSPC)},
  };
  for (const TCase& c : cases) {
    if (c.FullDisk) disk.Fill();
    for (const std::string& output : outputs) {
      SCOPED_TRACE(std::string(c.Name) + ", " + output);
      const TRun r = Run({input, output}, c.Wrapper);
      EXPECT_EQ(r.Status, 1);
      // The first line of standard error (no library's before it); a sanitizer's summary may follow.
      EXPECT_EQ(r.Err.substr(0, r.Err.find('\n') + 1),
                "lumaret-filter: " + input + ": Cannot write picture file \"" + output + "\": " + c.Reason + "\n");
      EXPECT_EQ(ReadFile(output), earlier);
    }
  }
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(disk.Root())) ++files;
  EXPECT_EQ(files, outputs.size() + 2) << "a temporary file was left behind";
}

TEST_F(FilterCommand, OutputDirProcessesTheGoodPicturesAndReportsTheRest) {
  const TBitmap a = MakeSynthetic(12, 9, 1), b = MakeSynthetic(7, 14, 2);
  SavePicture(a, QString::fromStdString(Name("a.bmp")));
  SavePicture(b, QString::fromStdString(Name("b.tif")));
  SavePicture(MakeSynthetic(10, 1, 4), QString::fromStdString(Name("c.bmp")));  // one row: BoxBlur refuses it
  WriteFile(Path("broken.tif"), "II*\0 not a picture");

  TFilterSettings settings;
  std::vector<std::string> args = SettingArgs(1, {{"BlurHorizontal", 2}, {"BlurVertical", 1}}, settings);
  // A good picture follows the broken one, which shows that the batch goes on after a failure. The
  // nested folder res/new does not exist yet, so the program has to create it.
  args.insert(args.end(), {"--format", "png", "--report", Name("report.tsv"), "--output-dir", Name("res/new"),
                           Name("a.bmp"), Name("broken.tif"), Name("b.tif"), Name("c.bmp")});
  const TRun r = Run(args);
  // A picture that cannot be read and one that its filter refuses give 1 together; the run at the
  // end, with the filter's refusal alone, gives 2.
  EXPECT_EQ(r.Status, 1) << r.Err;

  EXPECT_TRUE(SamePixels(ReadBack(Path("res/new/a.png")), Filtered(settings, a)));
  EXPECT_TRUE(SamePixels(ReadBack(Path("res/new/b.png")), Filtered(settings, b)));
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Path("res/new"))) ++files;
  EXPECT_EQ(files, 2u) << "a failed picture's output, a temporary file or the lock was left";

  for (const std::string& line : {Name("broken.tif") + ": ", Name("c.bmp") + ": Scan line index out of range"})
    EXPECT_NE(r.Err.find("lumaret-filter: " + line), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find(Name("a.bmp") + ": "), std::string::npos) << "a success was reported as a failure";
  EXPECT_NE(r.Err.find("\nlumaret-filter: 2 done, 2 failed, 0 skipped in "), std::string::npos) << r.Err;
  const std::string report = ReadFile(Path("report.tsv"));
  EXPECT_EQ(report.substr(0, report.find('\n')), "input\tstatus\tmessage\toutput");
  // The message of a success is empty, hence the two tabs in a row.
  EXPECT_NE(report.find(Name("a.bmp") + "\tdone\t\t" + Name("res/new/a.png") + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find(Name("c.bmp") + "\tfailed\tScan line index out of range\t" + Name("res/new/c.png") + "\n"),
            std::string::npos)
      << report;
  // One header line and a line for each of the four inputs.
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 5);

  // Only filter errors: status 2.
  const TRun only = Run({"--group", "1", "--output-dir", Name("res"), Name("c.bmp")});
  EXPECT_EQ(only.Status, 2) << only.Err;
}

// Nothing runs when an output is taken twice, would replace an input or exists; --overwrite
// and --skip-existing decide about the existing ones, and a folder that a running batch
// holds is refused.
TEST_F(FilterCommand, OutputDirRefusesCollisionsBeforeAnythingRuns) {
  fs::create_directories(Path("in/sub"));
  fs::create_directories(Path("res"));
  const TBitmap a = MakeSynthetic(12, 9, 1), d = MakeSynthetic(5, 5, 3);
  SavePicture(a, QString::fromStdString(Name("in/a.bmp")));
  SavePicture(MakeSynthetic(6, 6, 5), QString::fromStdString(Name("in/sub/a.bmp")));
  SavePicture(d, QString::fromStdString(Name("res/d.bmp")));
  const std::string earlier = ReadFile(Path("res/d.bmp"));

  // in/a.bmp and in/sub/a.bmp both lead to res/a.bmp, and res/d.bmp would be written over itself.
  // The first to claim an output is not counted as refused, hence 2 of 3, but it is not written
  // either.
  const TRun collide =
      Run({"--group", "1", "--output-dir", Name("res"), Name("in/a.bmp"), Name("in/sub/a.bmp"), Name("res/d.bmp")});
  EXPECT_EQ(collide.Status, 1) << collide.Err;
  for (const std::string& line :
       {Name("in/sub/a.bmp") + ": its output " + Name("res/a.bmp") + " is also the output of " + Name("in/a.bmp"),
        Name("res/d.bmp") + ": its output " + Name("res/d.bmp") + " is one of the input files",
        std::string("nothing was written: 2 of 3 pictures refused")})
    EXPECT_NE(collide.Err.find("lumaret-filter: " + line), std::string::npos) << collide.Err;
  EXPECT_FALSE(fs::exists(Path("res/a.bmp")));
  EXPECT_EQ(ReadFile(Path("res/d.bmp")), earlier);

  // --recursive tells the two apart; the input's own type is kept.
  TFilterSettings settings;
  // With --recursive the path below the input folder is kept, so in/sub/a.bmp goes to
  // res/sub/a.bmp and no longer meets res/a.bmp.
  std::vector<std::string> recursive = SettingArgs(1, {}, settings);
  recursive.insert(recursive.end(), {"--recursive", "--output-dir", Name("res"), Name("in")});
  ASSERT_EQ(Run(recursive).Status, 0);
  EXPECT_TRUE(SamePixels(ReadBack(Path("res/a.bmp")), Filtered(settings, a)));
  EXPECT_TRUE(fs::exists(Path("res/sub/a.bmp")));
  const std::string first = ReadFile(Path("res/a.bmp"));

  // Again: the outputs exist.
  const TRun again = Run(recursive);
  EXPECT_EQ(again.Status, 1);
  EXPECT_NE(again.Err.find(Name("res/a.bmp") + " exists (--overwrite replaces it"), std::string::npos) << again.Err;
  std::vector<std::string> skip = recursive;
  skip.insert(skip.begin(), "--skip-existing");
  const TRun skipped = Run(skip);
  // Skipped pictures are not failures, so the status is 0 although nothing was done.
  EXPECT_EQ(skipped.Status, 0);
  EXPECT_NE(skipped.Err.find("0 done, 0 failed, 2 skipped"), std::string::npos) << skipped.Err;

  // A running batch holds the folder.
  {
    // The lock is taken in the test's own process, which is why the child's message must name the
    // number from getpid.
    TBatchLock lock(Name("res"));
    std::vector<std::string> overwrite = recursive;
    overwrite.insert(overwrite.begin(), "--overwrite");
    const TRun held = Run(overwrite);
    EXPECT_EQ(held.Status, 1);
    EXPECT_NE(held.Err.find("is in use by another batch (process " + std::to_string(::getpid())), std::string::npos)
        << held.Err;
    // Released by hand rather than at the end of the block, as the next run needs the folder.
    lock.Release();
    std::vector<std::string> brighter = overwrite;
    // Other settings are needed to see the replacement: the same blur over the same input could
    // write the same bytes again. The command line has no other --set that could override this
    // one.
    brighter.insert(brighter.begin(), {"--set", "BlurIterations=5"});
    EXPECT_EQ(Run(brighter).Status, 0);
  }
  EXPECT_NE(ReadFile(Path("res/a.bmp")), first) << "--overwrite did not replace the output";
  EXPECT_FALSE(fs::exists(Path("res/.lumaret-batch.lock")));

  // A dry run prints the plan and writes nothing.
  const TRun dry = Run({"--dry-run", "--format", "jpg", "--name", "{parent}-{stem}{ext}", "--recursive", "--output-dir",
                        Name("plan"), Name("in")});
  EXPECT_EQ(dry.Status, 0) << dry.Err;
  EXPECT_EQ(dry.Out, Name("in/a.bmp") + " -> " + Name("plan/in-a.jpg") + "\n" + Name("in/sub/a.bmp") + " -> " +
                         Name("plan/sub/sub-a.jpg") + "\n");
  EXPECT_FALSE(fs::exists(Path("plan")));
}

// --seed: each picture's Spray comes from the seed and its file name, the same in every run
// and in every folder, whatever the other jobs of the run draw.
TEST_F(FilterCommand, SeedRepeatsEachPicturesSprayFromItsName) {
  fs::create_directories(Path("one"));
  fs::create_directories(Path("two"));
  const TBitmap source = MakeSynthetic(40, 30, 6);
  // The three files have the same pixels, so a difference between their results can come only from
  // the random numbers.
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) SavePicture(source, QString::fromStdString(Name(name)));
  TFilterSettings settings;
  std::vector<std::string> args = SettingArgs(2, {{"MiscMode", 4}, {"SprayAmount", 7}}, settings);
  args.insert(args.end(), {"--seed", "12345"});
  for (const char* dir : {"one", "two"}) {
    std::vector<std::string> run = args;
    run.insert(run.end(), {"--format", "png", "--output-dir", Name(dir), Name("a.bmp"), Name("b.bmp"), Name("c.bmp")});
    const TRun r = Run(run);
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  for (const char* name : {"a", "b", "c"}) {
    SCOPED_TRACE(name);
    const std::string file = std::string(name) + ".png";
    EXPECT_EQ(ReadFile(Path("one/" + file)), ReadFile(Path("two/" + file)));
    TBitmap expected = source;
    {
      // The seed is made from the input's file name with its extension, not from the name of the
      // output. The filter has to run inside the block, while the scope is alive, to draw the same
      // numbers as the child.
      TRandomSeedScope scope(PictureSeed(12345, std::string(name) + ".bmp"));
      ApplyFilter(settings, expected);
    }
    EXPECT_TRUE(SamePixels(ReadBack(Path("one/" + file)), expected));
  }
  // Equal files here would mean that the name has no part in the seed.
  EXPECT_NE(ReadFile(Path("one/a.png")), ReadFile(Path("one/b.png")));
}

}  // namespace
}  // namespace lumaret
