// The batch's planner on folders made here (no picture is decoded: only names, kinds and
// identities of files count), its texts, and the lock of the output folder.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <lumaret/jobs/BatchLock.h>
#include <lumaret/jobs/BatchPlan.h>
#include <lumaret/platform/Errors.h>

namespace lumaret {
namespace {

namespace fs = std::filesystem;

// The first list holds the extensions a folder scan picks up, the second the groups of spellings
// that name one format. gif stands in the first only, so in/c.gif is found in a folder but gets a
// .png output, while jpeg and jpg share a group, so a name ending in .jpeg is accepted under
// --format .jpg.
const TBatchTypes TestTypes = {{"bmp", "gif", "jpeg", "jpg", "png", "tif"},
                               {{"bmp"}, {"jpeg", "jpg"}, {"png"}, {"tif"}}};
const std::vector<std::string> Writable = {"bmp", "jpeg", "jpg", "png", "tif"};

// Each test gets a new fixture object and so a fresh folder tree, which lets a test add or lock
// files without affecting the next one.
class BatchPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in the buffer it is given, so the path has to be a writable string,
    // and FDir takes it only once the folder exists.
    std::string pattern = (fs::temp_directory_path() / "lumaret-plan-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    // The names cover what a folder scan has to decide: an upper-case extension that sorts before
    // b.jpg, a type without a writable form, a file that is no picture, a hidden file, a hidden
    // folder and two nested levels. other/a.jpg lies outside in/ for the tests that mix inputs.
    for (const char* name : {"in/b.jpg", "in/a.JPG", "in/c.gif", "in/notes.txt", "in/.hidden.jpg", "in/sub/d.png",
                             "in/sub/deeper/e.bmp", "in/.cache/f.jpg", "other/a.jpg"})
      Touch(name);
  }
  void TearDown() override { fs::remove_all(FDir); }

  std::string Name(const std::string& AName) const { return (FDir / AName).string(); }
  void Touch(const std::string& AName) const {
    // An ofstream does not create folders, so the parents come first. The stream is a temporary,
    // closed at the end of its statement, so the file is complete when the caller goes on.
    fs::create_directories((FDir / AName).parent_path());
    std::ofstream(FDir / AName) << "x";
  }
  // The plan of lumaret-filter's words AArgs, file names taken below the test's folder.
  TBatchPlan Plan(std::vector<std::string> AArgs) const {
    // Only a leading @ marks a file name: "@in/b.jpg" becomes the full path below FDir, while
    // options and templates such as "../{stem}{ext}" pass through unchanged.
    for (std::string& a : AArgs)
      if (a.rfind("@", 0) == 0) a = Name(a.substr(1));
    return PlanBatch(ParseFilterOptions(AArgs, Writable), TestTypes);
  }
  // "input -> output" of each entry, both below the test's folder, with its action.
  std::vector<std::string> Lines(const TBatchPlan& APlan) const {
    std::vector<std::string> lines;
    const std::string root = FDir.string() + "/";
    // The slash at the end of root keeps a folder whose name merely begins like FDir from
    // matching. A path outside the root is returned whole, so an output that strays there shows up
    // in the comparison.
    auto rel = [&](const std::string& APath) { return APath.rfind(root, 0) == 0 ? APath.substr(root.size()) : APath; };
    for (const TBatchEntry& e : APlan.Entries)
      lines.push_back(rel(e.Input) + " -> " + rel(e.Output) +
                      (e.Action == TBatchAction::Skip     ? " skip"
                       : e.Action == TBatchAction::Refuse ? " refuse"
                       : e.Replaces                       ? " replace"
                                                          : ""));
    return lines;
  }

  fs::path FDir;
};

TEST_F(BatchPlan, NamesEachPictureOfTheFoldersAndFiles) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Lines;
  };
  // Numbers run over all pictures and not per argument: in FormatAndEveryField the folder yields
  // 001 and 002, so other/a.jpg gets 003. There {parent} is the picture's own folder, hence
  // out/deeper/deeper-002-e.jpeg. In the template {{{n}}} the outer pairs are literal braces
  // around the number, which gives {1} for the first picture.
  const std::vector<TCase> cases = {
      {"FolderIsItsPicturesInNameOrderOwnTypeElsePng",
       {"--output-dir", "@out", "@in"},
       {"in/a.JPG -> out/a.JPG", "in/b.jpg -> out/b.jpg", "in/c.gif -> out/c.png"}},
      {"RecursiveMirrorsTheTreeAndLeavesHiddenFoldersOut",
       {"--recursive", "--output-dir", "@out", "@in"},
       {"in/a.JPG -> out/a.JPG", "in/b.jpg -> out/b.jpg", "in/c.gif -> out/c.png", "in/sub/d.png -> out/sub/d.png",
        "in/sub/deeper/e.bmp -> out/sub/deeper/e.bmp"}},
      {"FilesAsGivenWhateverTheirExtension",
       {"--output-dir", "@out", "@in/notes.txt", "@in/.hidden.jpg", "@in/sub/d.png"},
       {"in/notes.txt -> out/notes.png", "in/.hidden.jpg -> out/.hidden.jpg", "in/sub/d.png -> out/d.png"}},
      {"FormatAndEveryField",
       {"--format", "jpeg", "--name", "{parent}-{n:3}-{stem}{ext}", "--recursive", "--output-dir", "@out", "@in/sub",
        "@other/a.jpg"},
       {"in/sub/d.png -> out/sub-001-d.jpeg", "in/sub/deeper/e.bmp -> out/deeper/deeper-002-e.jpeg",
        "other/a.jpg -> out/other-003-a.jpeg"}},
      {"TemplateFoldersBracesAndAnotherExtensionOfTheFormat",
       {"--format", ".jpg", "--name", "{{{n}}}/{stem}.jpeg", "--output-dir", "@out", "@in/b.jpg", "@in/c.gif"},
       {"in/b.jpg -> out/{1}/b.jpeg", "in/c.gif -> out/{2}/c.jpeg"}},
      {"OutputFolderInsideTheInputFolderIsLeftOut",
       {"--recursive", "--output-dir", "@in/sub/deeper", "@in/sub"},
       {"in/sub/d.png -> in/sub/deeper/d.png"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Lines(Plan(c.Args)), c.Lines);
  }
  // Folders: DIR first, parents before children, only those that outputs need.
  const TBatchPlan plan = Plan({"--recursive", "--output-dir", "@out", "@in"});
  EXPECT_EQ(plan.Folders, (std::vector<std::string>{Name("out"), Name("out/sub"), Name("out/sub/deeper")}));
  // This has to stand before MakeOutputFolders, which creates the folders the plan lists.
  EXPECT_FALSE(fs::exists(Name("out"))) << "planning made a folder";
  MakeOutputFolders(plan);
  EXPECT_TRUE(fs::is_directory(Name("out/sub/deeper")));
}

TEST_F(BatchPlan, RefusesCollisionsAndOutputsThatExistUnlessAsked) {
  // One output name is taken by a file and one by a folder. The cases count on a file system that
  // tells case apart: out/a.jpg is free although the folder out/a.JPG exists.
  Touch("out/b.jpg");
  fs::create_directories(Name("out/a.JPG"));
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Lines;
    std::vector<std::string> MessageParts;  // of the first refused or skipped entry
  };
  // In TwoInputsOneOutput the third input is in/b.jpg spelled another way; the first entry keeps
  // the output and the later one is refused with a message naming the first. In
  // NameLeavesTheFolder the expected output is b.jpg because out/../b.jpg is shown resolved, while
  // the message quotes the name as the template made it.
  const std::vector<TCase> cases = {
      {"TwoInputsOneOutput",
       {"--output-dir", "@res", "@in/b.jpg", "@other/a.jpg", "@in/sub/../b.jpg"},
       {"in/b.jpg -> res/b.jpg", "other/a.jpg -> res/a.jpg", "in/sub/../b.jpg -> res/b.jpg refuse"},
       {"res/b.jpg is also the output of " + Name("in/b.jpg"), "{parent}"}},
      {"OutputIsAnInput",
       {"--overwrite", "--output-dir", "@in", "@in/b.jpg"},
       {"in/b.jpg -> in/b.jpg refuse"},
       {"is one of the input files"}},
      {"ExistingOutput",
       {"--output-dir", "@out", "@in/b.jpg", "@other/a.jpg"},
       {"in/b.jpg -> out/b.jpg refuse", "other/a.jpg -> out/a.jpg"},
       {"out/b.jpg exists", "--overwrite", "--skip-existing"}},
      {"Overwrite", {"--overwrite", "--output-dir", "@out", "@in/b.jpg"}, {"in/b.jpg -> out/b.jpg replace"}, {}},
      {"SkipExisting",
       {"--skip-existing", "--output-dir", "@out", "@in/b.jpg"},
       {"in/b.jpg -> out/b.jpg skip"},
       {"exists"}},
      {"OutputIsAFolder",
       {"--overwrite", "--output-dir", "@out", "@in/a.JPG"},
       {"in/a.JPG -> out/a.JPG refuse"},
       {"a folder"}},
      {"NameLeavesTheFolder",
       {"--name", "../{stem}{ext}", "--output-dir", "@out", "@in/b.jpg"},
       {"in/b.jpg -> b.jpg refuse"},
       {"\"../b.jpg\"", "leaves the output folder"}},
      {"NameWithoutExtension",
       {"--name", "{stem}", "--output-dir", "@out", "@in/b.jpg"},
       {"in/b.jpg -> out/b refuse"},
       {"\"b\"", "bmp, jpeg, jpg, png, tif"}},
      {"NameOfAnotherTypeThanFormat",
       {"--format", "jpg", "--name", "{stem}.png", "--output-dir", "@out", "@in/c.gif"},
       {"in/c.gif -> out/c.png refuse"},
       {"\"c.png\"", "--format jpg"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBatchPlan plan = Plan(c.Args);
    EXPECT_EQ(Lines(plan), c.Lines);
    for (const TBatchEntry& e : plan.Entries) {
      // Entries that run are passed over, and the loop stops after the first other one. With no
      // such entry it checks nothing, so a missing refusal is caught by the comparison of lines
      // above.
      if (e.Action == TBatchAction::Run) continue;
      for (const std::string& part : c.MessageParts) EXPECT_NE(e.Message.find(part), std::string::npos) << e.Message;
      break;
    }
  }
}

TEST_F(BatchPlan, RefusesWhatNoEntryCanFix) {
  Touch("file");
  fs::create_directories(Name("empty/sub"));
  Touch("empty/sub/a.jpg");
  // These problems concern the whole batch, so they arrive as an EUsageError instead of a refused
  // entry. The folder "empty" holds a picture only in its subfolder, which a run without
  // --recursive does not enter.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--output-dir", "@file", "@in/b.jpg"}, "is not a folder"},
      {{"--output-dir", "@out", "@empty"}, "no pictures to process"},
  };
  for (const auto& [args, part] : cases) {
    try {
      Plan(args);
      ADD_FAILURE() << part;
    } catch (const EUsageError& e) {
      EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
  }
  // The same folder gives one entry once subfolders are read, so the error above came from the
  // missing option and not from the files.
  EXPECT_EQ(Plan({"--recursive", "--output-dir", "@out", "@empty"}).Entries.size(), 1u);
}

TEST(NameTemplate, FieldsAndBraces) {
  // Doubled braces are read from the left: "a{{" gives the text "a{", then {stem}, then "}}" gives
  // "}". With {n:4}, {ext}, {parent} and {n} that makes seven parts.
  const std::vector<TNamePart> parts = ParseNameTemplate("a{{{stem}}}{n:4}{ext}{parent}{n}");
  ASSERT_EQ(parts.size(), 7u);
  EXPECT_EQ(parts[0].Text, "a{");
  EXPECT_EQ(parts[1].Kind, TNamePart::Stem);
  EXPECT_EQ(parts[2].Text, "}");
  EXPECT_EQ(parts[3].Kind, TNamePart::Number);
  EXPECT_EQ(parts[3].Width, 4);
  // A bare {n} has width 0, meaning no padding, which is why {n:0} can be rejected below as a
  // written width.
  EXPECT_EQ(parts[6].Width, 0);
  for (const char* bad : {"", "{stem", "stem}", "{name}", "{n:0}", "{n:10}", "{Stem}"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseNameTemplate(bad), EUsageError);
  }
  try {
    ParseNameTemplate("{file}{ext}");
  } catch (const EUsageError& e) {
    EXPECT_NE(std::string(e.what()).find("{file}"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("{stem}, {ext}, {parent}, {n}"), std::string::npos) << e.what();
  }
}

TEST_F(BatchPlan, ReportSummaryAndDryRunSayWhatBecameOfEachInput) {
  Touch("out/b.jpg");
  TBatchPlan plan = Plan({"--skip-existing", "--output-dir", "@out", "@in/b.jpg", "@other/a.jpg", "@in/c.gif"});
  // The name is changed after planning because the planner needs a file that exists. Its tab,
  // backslash and line feed must each come out as a two-character escape, or the row would break
  // into extra columns or lines.
  plan.Entries[2].Input = "tab\there\\new\nline.gif";
  // Results match entries by index. The first stays at its default because the plan already says
  // skipped; the third is a default success that only gains a warning, so it counts as done.
  std::vector<TPictureResult> results(3);
  results[1] = {ExitFilterError, "Scan line index out of range", {}, {}};
  results[2].Warnings = {"the XMP block is damaged"};
  EXPECT_EQ(BatchReportText(plan, results),
            "input\tstatus\tmessage\toutput\n" + Name("in/b.jpg") + "\tskipped\tits output exists\t" +
                Name("out/b.jpg") + "\n" + Name("other/a.jpg") + "\tfailed\tScan line index out of range\t" +
                Name("out/a.jpg") + "\ntab\\there\\\\new\\nline.gif\tdone\twarning: the XMP block is damaged\t" +
                Name("out/c.png") + "\n");
  EXPECT_EQ(BatchSummary("prog", plan, results, 12.34), "prog: 1 done, 1 failed, 1 skipped in 12.3 s");
  // Each picture's lines: notes, warnings, then why it failed; nothing for a clean success.
  EXPECT_EQ(PictureLines("prog", "in/a.jpg", results[0]), "");
  EXPECT_EQ(PictureLines("prog", "in/a.jpg", {ExitFilterError, "bad", {"filter over 2 runs"}, {"no XMP", "no ICC"}}),
            "prog: in/a.jpg: filter over 2 runs\nprog: in/a.jpg: warning: no XMP\nprog: in/a.jpg: warning: no ICC\n"
            "prog: in/a.jpg: bad\n");
  // A batch that can stop: the pictures not run counted, even none; why, and those run again.
  const struct {
    // The flags match entries by index, true for a picture not run; then come the cause and the
    // number of pictures run again.
    TBatchStop Stop;
    std::string Text;
  } stops[] = {
      {{}, "prog: 1 done, 1 failed, 1 skipped, 0 not run in 12.3 s"},
      {{{false, false, true}, "interrupted", 1},
       "prog: interrupted: 1 picture not run\nprog: 1 picture ran again after its worker died\n"
       "prog: 0 done, 1 failed, 1 skipped, 1 not run in 12.3 s"},
      {{{false, true, true}, "lost the scheduler tcp://h:1", 0},
       "prog: lost the scheduler tcp://h:1: 2 pictures not run\n"
       "prog: 0 done, 0 failed, 1 skipped, 2 not run in 12.3 s"},
      {{{}, "interrupted", 2},
       "prog: interrupted: 0 pictures not run\nprog: 2 pictures ran again after their worker died\n"
       "prog: 1 done, 1 failed, 1 skipped, 0 not run in 12.3 s"},
  };
  // A flag outweighs the stored result: with {false, true, true} the failure of the second entry
  // is no longer counted, giving 0 done, 0 failed and 2 not run. An empty flag list leaves the
  // counts at 1 done and 1 failed.
  for (const auto& stop : stops) EXPECT_EQ(BatchSummary("prog", plan, results, 12.34, stop.Stop), stop.Text);
  // The report of a stopped batch: its pictures not run say so, with the cause, as the summary counts them.
  EXPECT_EQ(BatchReportText(plan, results, stops[1].Stop),
            "input\tstatus\tmessage\toutput\n" + Name("in/b.jpg") + "\tskipped\tits output exists\t" +
                Name("out/b.jpg") + "\n" + Name("other/a.jpg") + "\tfailed\tScan line index out of range\t" +
                Name("out/a.jpg") + "\ntab\\there\\\\new\\nline.gif\tnot run\tinterrupted\t" + Name("out/c.png") +
                "\n");
  EXPECT_EQ(BatchReportText(plan, results, stops[0].Stop), BatchReportText(plan, results));
  EXPECT_EQ(BatchPlanText(plan).substr(0, Name("in/b.jpg").size() + 4), Name("in/b.jpg") + " -> ");

  // A refused plan: the refused entries and the others that did not run.
  const TBatchPlan refused = Plan({"--output-dir", "@out", "@in/b.jpg", "@other/a.jpg"});
  // The results are empty since nothing ran, so the rows have to come from the plan alone. The
  // entry that was fine is reported as not run with an empty message, hence the two tabs in a row.
  const std::string report = BatchReportText(refused, {});
  EXPECT_NE(report.find("\trefused\tits output " + Name("out/b.jpg") + " exists"), std::string::npos) << report;
  EXPECT_NE(report.find(Name("other/a.jpg") + "\tnot run\t\t"), std::string::npos) << report;
  const std::string text = BatchRefusalText("prog", refused);
  EXPECT_EQ(text.substr(0, 6 + Name("in/b.jpg").size()), "prog: " + Name("in/b.jpg"));
  EXPECT_NE(text.find("prog: nothing was written: 1 of 2 pictures refused"), std::string::npos) << text;

  EXPECT_EQ(ProgressBar(0, 4), "[" + std::string(40, '.') + "] 0/4");
  // The bar has 40 cells; 1 of 3 is 13.3 of them, shown as 13 filled and 27 empty.
  EXPECT_EQ(ProgressBar(1, 3), "[" + std::string(13, '#') + std::string(27, '.') + "] 1/3");
  EXPECT_EQ(ProgressBar(3, 3), "[" + std::string(40, '#') + "] 3/3");
}

TEST_F(BatchPlan, LockKeepsASecondBatchOutUntilReleased) {
  const std::string dir = Name("other");
  const std::string file = dir + "/" + BatchLockName;
  {
    TBatchLock lock(dir);
    EXPECT_TRUE(fs::exists(file));
    try {
      // The second lock is refused even within one process, and the message names the holder, here
      // this process itself.
      TBatchLock second(dir);
      ADD_FAILURE() << "a second lock of the same folder";
    } catch (const EPlatformError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("in use by another batch (process " + std::to_string(::getpid()) + " on "),
                std::string::npos)
          << message;
    }
    lock.Release();
    EXPECT_FALSE(fs::exists(file));
    // The folder can be locked again while the released object still exists. At the end of the
    // block "again" is destroyed first and "lock" last, and no file may remain after both.
    TBatchLock again(dir);
  }
  EXPECT_FALSE(fs::exists(file));
  // The file of a process that died, unlocked: taken over.
  std::ofstream(file) << "process 999999 on elsewhere\n";
  {
    // A leftover file alone does not block the folder, since no one holds a lock on it. The new
    // holder must also replace the old first line, so that a refused batch is told the right
    // process.
    TBatchLock lock(dir);
    std::ifstream in(file);
    std::string holder;
    std::getline(in, holder);
    EXPECT_EQ(holder.rfind("process " + std::to_string(::getpid()) + " on ", 0), 0u) << holder;
  }
  EXPECT_FALSE(fs::exists(file));
  // The lock does not create its folder, so the output folder has to exist before it is taken.
  EXPECT_THROW(TBatchLock{Name("missing")}, EPlatformError);
}

}  // namespace
}  // namespace lumaret
