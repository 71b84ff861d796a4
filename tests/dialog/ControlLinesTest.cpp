/*
 * Checks how text lines such as "T:1:10:3:1" become planned dialog controls, and how the same
 * lines are rewritten when a setting changes. ResolveLineRange clamps a requested range,
 * PlanControls turns its lines into controls with position and tag, and SetTrackbarPos and
 * SetRadioBtn store new values in the lines, which can then be planned again. The group tests
 * share ExpectPlan, which runs range and plan together on the design list. Other tests feed in odd
 * lines to fix what is ignored, defaulted or rewritten.
 */
#include <gtest/gtest.h>

#include <lumaret/dialog/gxControlLines.h>
#include <lumaret/settings/FilterSettings.h>

using namespace lumaret;

namespace {

using K = TControlKind;

// The main window's 52 lines planned per group range: kind, tag, left, top, caption,
// checked, and the track bar's min, max, position, frequency.
struct Expected {
  K kind;
  // Labels have tag 0; radio buttons and track bars share one running number that starts at 1 in
  // each planned range.
  int tag, left, top;
  const char* caption;
  bool checked;
  int min, max, pos, freq;
};

void ExpectPlan(int first, int last, const std::vector<Expected>& expected) {
  const TStringList lines = DesignControlLines();
  const TLineRange r = ResolveLineRange(lines.Count(), true, first, last);
  const auto plan = PlanControls(lines, r.First, r.Last);
  // Has to stop here on a mismatch, since the loop indexes both vectors with the same i.
  ASSERT_EQ(plan.size(), expected.size()) << first << ".." << last;
  for (size_t i = 0; i < plan.size(); ++i) {
    const auto& p = plan[i];
    const auto& e = expected[i];
    SCOPED_TRACE(testing::Message() << "range " << first << " item " << i);
    EXPECT_EQ(p.Kind, e.kind);
    EXPECT_EQ(p.Tag, e.tag);
    EXPECT_EQ(p.Left, e.left);
    EXPECT_EQ(p.Top, e.top);
    EXPECT_EQ(p.Width, e.kind == K::Label ? 0 : 154);
    if (e.kind != K::TrackBar) {
      EXPECT_EQ(p.Caption, e.caption);
    }
    EXPECT_EQ(p.Checked, e.checked);
    if (e.kind == K::TrackBar) {
      EXPECT_EQ(p.Min, e.min);
      EXPECT_EQ(p.Max, e.max);
      EXPECT_EQ(p.Position, e.pos);
      EXPECT_EQ(p.Frequency, e.freq);
    }
  }
}

// The tops follow from row heights: a label takes 12, a radio button 23, a track bar 36, and a
// spacer line its own number. In the first group the bar stands at 8 + 12 = 20 and the next label
// at 20 + 36 + 24 = 80.
Expected L(int top, const char* c) { return {K::Label, 0, 24, top, c, false, 0, 0, 0, 0}; }
Expected R(int tag, int top, const char* c, bool on = false) {
  return {K::RadioButton, tag, 25, top, c, on, 0, 0, 0, 0};
}
Expected T(int tag, int top, int mn, int mx, int pos, int f) {
  return {K::TrackBar, tag, 17, top, "", false, mn, mx, pos, f};
}

}  // namespace

TEST(PlanControls, BoxBlurGroupLines0To6) {
  ExpectPlan(0, 6,
             {L(8, "Iterations"), T(1, 20, 1, 10, 3, 1), L(80, "Horizontal blur"), T(2, 92, 0, 100, 10, 10),
              L(128, "Vertical blur"), T(3, 140, 0, 100, 10, 10)});
}

TEST(PlanControls, AdjustColorGroupLines8To24) {
  ExpectPlan(
      8, 24,
      {R(1, 8, "Auto adjust", true), R(2, 39, "Exposure"), L(62, "Exposure adjustment"), T(3, 74, -255, 512, 0, 32),
       R(4, 118, "Manuel adjustment"), L(141, "Brightness"), T(5, 153, 0, 512, 255, 16), L(189, "Contrast"),
       T(6, 201, -100, 100, 0, 10), L(237, "Saturation"), T(7, 249, 0, 512, 255, 16), R(8, 293, "Grayscale(Hybrid)"),
       R(9, 316, "Grayscale(Average)"), R(10, 339, "Grayscale(Lightness)")});
}

TEST(PlanControls, MiscGroupLines26To40) {
  ExpectPlan(26, 40,
             {R(1, 8, "Mosaic", true), T(2, 31, 0, 100, 10, 10), R(3, 83, "Split light"), T(4, 106, 0, 10, 1, 1),
              R(5, 158, "Split blur"), T(6, 181, 0, 100, 10, 10), R(7, 233, "Spray"), T(8, 256, 0, 50, 10, 5),
              R(9, 308, "Roll Horizontal/Vertical"), T(10, 331, 0, 100, 10, 10), T(11, 367, 0, 100, 10, 10)});
}

TEST(PlanControls, Misc2GroupLines42To52ClampsTheEnd) {
  ExpectPlan(42, 52,
             {L(8, "Diverse Graphics fx"), R(1, 44, "Split color", true), T(2, 67, 0, 255, 128, 16),
              R(3, 119, "Auto adjust Y channel"), R(4, 158, "Auto contrast"), R(5, 197, "Soft filter")});
}

TEST(PlanControls, WholeListGivesThirtySevenControlsTaggedOneTo29) {
  const TStringList lines = DesignControlLines();
  const TLineRange r = ResolveLineRange(lines.Count(), false, 8, 19);
  const auto plan = PlanControls(lines, r.First, r.Last);
  // The four groups give 6 + 14 + 11 + 6 = 37 controls. Eight of them are labels, which take no
  // number, so the tags end at 29.
  EXPECT_EQ(plan.size(), 37u);
  int maxTag = 0;
  for (const auto& p : plan) maxTag = std::max(maxTag, p.Tag);
  EXPECT_EQ(maxTag, 29);
}

TEST(ResolveLineRange, ClampsBeginAndEnd) {
  // An end before the begin is raised to it, as 10..4 gives 10..10. An empty list gives 0..-1,
  // which a loop from First to Last never enters.
  struct Case {
    int count;
    bool use;
    int b, e, first, last;
  } cases[] = {{52, true, 60, 70, 51, 51}, {52, true, -3, -1, 0, 0},  {52, true, 10, 4, 10, 10},
               {52, true, 42, 52, 42, 51}, {52, false, 8, 19, 0, 51}, {0, false, 0, 0, 0, -1},
               {0, true, 3, 9, 0, -1}};
  for (const auto& c : cases) {
    const TLineRange r = ResolveLineRange(c.count, c.use, c.b, c.e);
    EXPECT_EQ(r.First, c.first) << c.b << ".." << c.e;
    EXPECT_EQ(r.Last, c.last) << c.b << ".." << c.e;
  }
}

TEST(SplitDescriptionLine, FieldsFollowTheTrimAndBreakRules) {
  using V = std::vector<std::string>;
  // Leading blanks and colons are dropped and a trailing colon adds no field, but an empty field
  // between others stays, as in "T::200:20:". The stored form with its ":\r\n" ending therefore
  // splits into the same fields as the plain line.
  struct Case {
    const char* line;
    V fields;
  } cases[] = {{"T:1:10:3:1", {"T", "1", "10", "3", "1"}},
               {"T::200:20:", {"T", "", "200", "20"}},
               {"  ::R:a:1:  ", {"R", "a", "1"}},
               {"T :1:2:3:4", {"T ", "1", "2", "3", "4"}},
               {"L:Ratio 1:2", {"L", "Ratio 1", "2"}},
               {"S", {"S"}},
               {"S:", {"S"}},
               {"", {}},
               {":::", {}},
               {"T:0:512:300:16:\r\n", {"T", "0", "512", "300", "16"}},
               {"a\rb", {"a", "b"}}};
  for (const auto& c : cases) EXPECT_EQ(SplitDescriptionLine(c.line), c.fields) << c.line;
}

TEST(PlanControls, OddLinesAreIgnoredOrDefaulted) {
  const TStringList lines{"T::200:20:", "T::200:20:5", "S:x",        "L:after x", "S:-8",
                          "L:up",       "L:Ratio 1:2", "t:0:10:5:1", "R:a:01",    "R:b:1",
                          "R:c:1",      "S",           "S:",         "T:a:b:c:d", "T:99999999999:1:1:1"};
  // The first line has four fields, "L:Ratio 1:2" has three and "t" is lower case, so none of them
  // is planned.
  const auto plan = PlanControls(lines, 0, lines.Count() - 1);
  ASSERT_EQ(plan.size(), 8u);
  EXPECT_EQ(plan[0].Kind, K::TrackBar);  // T::200:20:5
  EXPECT_EQ(plan[0].Min, 0);
  EXPECT_EQ(plan[0].Max, 200);
  EXPECT_EQ(plan[0].Position, 20);
  EXPECT_EQ(plan[0].Frequency, 5);
  EXPECT_EQ(plan[0].Top, 8);
  EXPECT_EQ(plan[1].Top, 8 + 36 + 10);           // S:x advances by 10
  EXPECT_EQ(plan[2].Top, 8 + 36 + 10 + 12 - 8);  // S:-8 moves up
  EXPECT_EQ(plan[3].Caption, "a");
  EXPECT_FALSE(plan[3].Checked);  // "01" is not "1"
  EXPECT_TRUE(plan[4].Checked);
  EXPECT_TRUE(plan[5].Checked);  // both planned checked; the dialog keeps the later
  EXPECT_EQ(plan[6].Min, 0);     // T:a:b:c:d takes every default
  EXPECT_EQ(plan[6].Max, 100);
  EXPECT_EQ(plan[6].Position, 50);
  EXPECT_EQ(plan[6].Frequency, 10);
  EXPECT_EQ(plan[7].Min, 0);  // beyond 32 bits: default
  // Ignored lines use up no tag: one T, three R and two more T make 6.
  EXPECT_EQ(plan[7].Tag, 6);
}

TEST(PlanControls, HugeSpacersWrapWithoutOverflow) {
  const TStringList lines{"S:2147483647", "S:2147483647", "L:x"};
  const auto plan = PlanControls(lines, 0, 2);
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].Top, 6);  // 8 + 2 * (2^31 - 1) wraps to 6
  EXPECT_TRUE(PlanControls(lines, 5, 9).empty());
  EXPECT_TRUE(PlanControls(TStringList{}, 0, -1).empty());
}

TEST(Rewriting, WorkedExamplesStoreTheStoredForm) {
  TStringList lines = DesignControlLines();
  // The index counts only the track bars of the range, from 1, and is not the tag: number 2 is
  // Brightness, whose tag is 5.
  SetTrackbarPos(lines, true, 8, 24, 2, 300);
  EXPECT_EQ(lines[16], "T:0:512:300:16:\r\n");
  SetRadioBtn(lines, true, 8, 24, 3);
  EXPECT_EQ(lines[14], "R:Manuel adjustment:1:\r\n");
  // Choosing one radio line clears the others of the range, so a single one stays checked.
  for (int i : {8, 10, 22, 23, 24}) EXPECT_EQ(lines[i].substr(lines[i].size() - 5), ":0:\r\n") << i;
  EXPECT_EQ(lines[8], "R:Auto adjust:0:\r\n");
  SetRadioBtn(lines, true, 8, 24, 2);
  EXPECT_EQ(lines[10], "R:Exposure:1:\r\n");
  const TStringList design = DesignControlLines();
  for (int i = 0; i < 52; ++i)
    if (i < 8 || i > 24) {
      EXPECT_EQ(lines[i], design[i]) << "line " << i << " outside the range";
    }
  // Rewriting leaves the non-radio, non-track lines of the range alone.
  EXPECT_EQ(lines[9], "S:8");
  // The CR LF is part of the stored line, so joining the list puts a second break after it.
  EXPECT_EQ(lines.Text().find("T:0:512:300:16:\r\n\r\n") != std::string::npos, true);
}

TEST(Rewriting, RepeatedRewritesAreStableAndReadBack) {
  TStringList lines = DesignControlLines();
  SetTrackbarPos(lines, true, 0, 6, 1, 7);
  EXPECT_EQ(lines[1], "T:1:10:7:1:\r\n");
  // The old ending has to go before the new one is added, or each rewrite would lengthen the line.
  SetTrackbarPos(lines, true, 0, 6, 1, 7);
  EXPECT_EQ(lines[1], "T:1:10:7:1:\r\n");
  const auto plan = PlanControls(lines, 0, 6);
  EXPECT_EQ(plan[1].Position, 7);
  EXPECT_EQ(plan[1].Min, 1);
  EXPECT_EQ(plan[1].Max, 10);
  EXPECT_EQ(plan[1].Frequency, 1);
}

TEST(Rewriting, IndicesThatMatchNothing) {
  const TStringList design = DesignControlLines();
  TStringList lines = design;
  SetTrackbarPos(lines, true, 8, 24, 0, 5);
  SetTrackbarPos(lines, true, 8, 24, -1, 5);
  SetTrackbarPos(lines, true, 8, 24, 5, 5);  // only four track bars in the range
  SetRadioBtn(lines, true, 8, 24, 53);       // beyond Count: nothing at all
  EXPECT_EQ(lines, design);
  // 7 is within the 52 lines but past the last radio button, so unlike 53 it still clears the
  // range; index 0 does the same below.
  SetRadioBtn(lines, true, 8, 24, 7);  // beyond the six radio lines: all unchecked
  for (int i : {8, 10, 14, 22, 23, 24}) EXPECT_EQ(lines[i].substr(lines[i].size() - 5), ":0:\r\n") << i;
  lines = design;
  SetRadioBtn(lines, true, 8, 24, 0);
  EXPECT_EQ(lines[8], "R:Auto adjust:0:\r\n");
  TStringList empty;
  SetTrackbarPos(empty, false, 0, 0, 1, 5);
  SetRadioBtn(empty, false, 0, 0, 1);
  EXPECT_EQ(empty.Count(), 0);
}

// PlanControls skips lower-case and short lines while rewriting counts them, so on odd lists the
// two can number the controls differently.
TEST(Rewriting, CountsByFirstCharacterNotByFields) {
  // A lower-case line takes a number and is rewritten; a four-field line is stored as is.
  TStringList lines{"t:0:10:5:1", "T:1:2:3", "T:0:9:1:1", " R:x:1", "r:y:0", "Rz"};
  SetTrackbarPos(lines, false, 0, 0, 1, 8);
  EXPECT_EQ(lines[0], "t:0:10:8:1:\r\n");
  // With four fields the new position is not stored, yet the line gets its ending and still
  // counts, which makes the next bar number 3.
  SetTrackbarPos(lines, false, 0, 0, 2, 8);
  EXPECT_EQ(lines[1], "T:1:2:3:\r\n");
  SetTrackbarPos(lines, false, 0, 0, 3, 8);
  EXPECT_EQ(lines[2], "T:0:9:8:1:\r\n");
  SetRadioBtn(lines, false, 0, 0, 1);
  EXPECT_EQ(lines[3], " R:x:1");  // a blank before the letter: not a radio line
  EXPECT_EQ(lines[4], "r:y:1:\r\n");
  EXPECT_EQ(lines[5], "Rz:\r\n");  // counted as radio 2, one field, stored form
}

TEST(AccessibleNames, TrackBarsTakeTheNearestCaptionBeforeThemNumberedWhenShared) {
  struct Case {
    const char* name;
    TStringList lines;
    std::vector<std::string> names;
  };
  // A blank caption is not passed on: the bar after "R: :0" goes back to "Soft & sharp". Bars that
  // share a caption are numbered, and those with none before them become "Track bar 1" and "Track
  // bar 2". A single "&" is dropped and "&&" gives one "&".
  const std::vector<Case> cases = {
      {"LabelThenBar",
       {"L:Iterations", "T:1:10:3:1", "S:24", "L:Horizontal blur", "T:0:100:10:10"},
       {"Iterations", "Iterations", "Horizontal blur", "Horizontal blur"}},
      {"TwoBarsAfterOneRadio",
       {"R:Roll Horizontal/Vertical:0", "T:0:100:10:10", "T:0:100:10:10"},
       {"Roll Horizontal/Vertical", "Roll Horizontal/Vertical 1", "Roll Horizontal/Vertical 2"}},
      {"TheNearestOfRadioAndLabel",
       {"R:Exposure:0", "L:Exposure adjustment", "T:-255:512:0:32", "R:Next:0"},
       {"Exposure", "Exposure adjustment", "Exposure adjustment", "Next"}},
      {"NoCaptionBefore",
       {"T:0:10:5:1", "T:0:10:5:1", "L:After", "T:0:10:5:1"},
       {"Track bar 1", "Track bar 2", "After", "After"}},
      {"RadioMnemonicAndBlankRadio",
       {"R:&Soft && sharp:1", "R: :0", "T:0:10:5:1"},
       {"Soft & sharp", " ", "Soft & sharp"}},
      {"MarkupStaysText", {"L:<b>x</b>", "T:0:10:5:1"}, {"<b>x</b>", "<b>x</b>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AccessibleNames(PlanControls(c.lines, 0, c.lines.Count() - 1)), c.names);
  }
}
