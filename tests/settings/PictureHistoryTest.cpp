// The history behind Undo, Redo and Revert: exact states, the memory bound, the saved mark
// and the bound from the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <lumaret/settings/PictureHistory.h>

#include "tests/support/BitmapFixtures.h"

namespace lumaret {
namespace {

using test::MakeSynthetic;

// Every byte of the rows, padding included.
bool SameBytes(const TBitmap& A, const TBitmap& B) {
  return A.Width() == B.Width() && A.Height() == B.Height() && A.PixelFormat() == B.PixelFormat() &&
         std::memcmp(A.Bits(), B.Bits(), static_cast<size_t>(A.BytesPerRow()) * static_cast<size_t>(A.Height())) == 0;
}

TEST(PictureHistory, UndoRedoAndRevertWalkExactStates) {
  // Odd widths, so that rows carry padding.
  const std::vector<TBitmap> p = {MakeSynthetic(13, 7, 1), MakeSynthetic(13, 7, 2), MakeSynthetic(13, 7, 3),
                                  MakeSynthetic(13, 7, 4)};
  TPictureHistory h;
  EXPECT_TRUE(h.Empty());
  h.Start(p[0], true);
  EXPECT_FALSE(h.CanUndo() || h.CanRedo() || h.CanRevert());
  TBitmap shown = p[1];
  h.Record(shown);
  shown = p[2];  // the history keeps its own copy
  h.Record(shown);

  enum TOp { Undo, Redo, Revert, RecordD };
  struct Step {
    TOp Op;
    int Expected;  // index into p
    bool CanUndo, CanRedo, CanRevert;
  };
  const Step steps[] = {
      {Undo, 1, true, true, true},     {Undo, 0, false, true, false}, {Redo, 1, true, true, true},
      {RecordD, 3, true, false, true},  // a new step drops what could be redone
      {Revert, 0, true, false, false},  // reverting is a step of its own
      {Undo, 3, true, true, true},     {Undo, 1, true, true, true},   {Undo, 0, false, true, false},
      {Redo, 1, true, true, true},     {Redo, 3, true, true, true},   {Redo, 0, true, false, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "step to " << s.Expected);
    switch (s.Op) {
      case Undo: EXPECT_TRUE(SameBytes(h.Undo(), p[s.Expected])); break;
      case Redo: EXPECT_TRUE(SameBytes(h.Redo(), p[s.Expected])); break;
      case Revert: EXPECT_TRUE(SameBytes(h.Revert(), p[s.Expected])); break;
      case RecordD: h.Record(p[3]); break;
    }
    EXPECT_TRUE(SameBytes(h.Current(), p[s.Expected]));
    EXPECT_EQ(h.CanUndo(), s.CanUndo);
    EXPECT_EQ(h.CanRedo(), s.CanRedo);
    EXPECT_EQ(h.CanRevert(), s.CanRevert);
  }
  // The reverted state shares the opened picture: it is counted once.
  EXPECT_EQ(h.StateCount(), 4u);
  h.Clear();
  EXPECT_TRUE(h.Empty());
  EXPECT_EQ(h.Bytes(), 0u);
}

// States taken as shared pictures are held, not copied: the shown picture and the current
// state are one buffer, and each state costs what a copied one does.
TEST(PictureHistory, SharedStatesAreHeldNotCopied) {
  const auto opened = std::make_shared<const TBitmap>(MakeSynthetic(13, 7, 1));
  const auto after = std::make_shared<const TBitmap>(MakeSynthetic(13, 7, 2));
  TPictureHistory h, copied;
  h.Start(opened, true);
  copied.Start(*opened, true);
  EXPECT_EQ(h.CurrentState(), opened);
  EXPECT_NE(copied.CurrentState(), opened);
  h.Record(after);
  copied.Record(*after);
  EXPECT_EQ(h.CurrentState(), after);
  EXPECT_EQ(h.Bytes(), copied.Bytes());
  h.Undo();
  EXPECT_EQ(h.CurrentState(), opened);
  EXPECT_TRUE(h.IsSaved());
  h.Redo();
  h.Revert();
  EXPECT_EQ(h.CurrentState(), opened);
  EXPECT_EQ(TPictureHistory().CurrentState(), nullptr);
}

TEST(PictureHistory, TheBoundDropsTheOldestStepsButKeepsOneAndTheOpenedPicture) {
  const TBitmap opened = MakeSynthetic(100, 50, 9);
  TPictureHistory probe(UINT64_MAX);
  probe.Start(opened, true);
  const uint64_t one = probe.Bytes();  // what one state costs
  ASSERT_GE(one, 100u * 50 * 3);

  // Room for the opened picture and three more states.
  TPictureHistory h(4 * one);
  h.Start(opened, true);
  for (uint32_t k = 1; k <= 6; ++k) h.Record(MakeSynthetic(100, 50, 10 + k));
  EXPECT_EQ(h.Bytes(), 4 * one);
  EXPECT_LE(h.Bytes(), h.Limit());
  int undos = 0;
  while (h.CanUndo()) {
    h.Undo();
    ++undos;
  }
  EXPECT_EQ(undos, 2);  // states 4, 5, 6 stay; 1, 2 and 3 went first
  EXPECT_TRUE(SameBytes(h.Current(), MakeSynthetic(100, 50, 14)));
  EXPECT_TRUE(SameBytes(h.Revert(), opened));

  // A picture larger than the bound keeps one step, and Revert still works.
  TPictureHistory tiny(1);
  tiny.Start(opened, true);
  for (uint32_t k = 1; k <= 3; ++k) tiny.Record(MakeSynthetic(100, 50, 20 + k));
  ASSERT_TRUE(tiny.CanUndo());
  EXPECT_TRUE(SameBytes(tiny.Undo(), MakeSynthetic(100, 50, 22)));
  EXPECT_FALSE(tiny.CanUndo());
  EXPECT_TRUE(SameBytes(tiny.Revert(), opened));

  // Lowering the bound drops at once.
  h.SetLimit(0);
  EXPECT_EQ(h.StateCount(), 2u);
}

TEST(PictureHistory, TheSavedMarkFollowsTheState) {
  const TBitmap a = MakeSynthetic(5, 5, 1), b = MakeSynthetic(5, 5, 2);
  TPictureHistory h;
  h.Start(a, false);  // pasted: never saved
  EXPECT_FALSE(h.IsSaved());
  h.Start(a, true);  // opened from its file
  EXPECT_TRUE(h.IsSaved());
  h.Record(b);
  EXPECT_FALSE(h.IsSaved());
  h.Undo();
  EXPECT_TRUE(h.IsSaved());
  h.Redo();
  h.MarkSaved();  // b written to the file
  EXPECT_TRUE(h.IsSaved());
  h.Revert();  // a again, no longer what the file holds
  EXPECT_FALSE(h.IsSaved());
  h.Undo();
  EXPECT_TRUE(h.IsSaved());

  // A saved state that the bound dropped is never saved again.
  TPictureHistory small(1);
  small.Start(a, false);
  small.Record(b);
  small.MarkSaved();
  small.Record(a);
  small.Record(b);
  EXPECT_FALSE(small.IsSaved());
}

TEST(PictureHistory, TheDefaultBoundComesFromTheEnvironment) {
  constexpr uint64_t MB = 1 << 20;
  struct Row {
    const char* Value;  // nullptr: unset
    uint64_t Expected;
  };
  const Row rows[] = {
      {nullptr, 1024 * MB}, {"64", 64 * MB},    {"", 1024 * MB},   {"0", 1024 * MB},
      {"-5", 1024 * MB},    {"12x", 1024 * MB}, {" 7", 1024 * MB}, {"99999999999999999999", (uint64_t{1} << 40) * MB},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Value ? r.Value : "(unset)");
    if (r.Value) {
      ::setenv("LUMARET_UNDO_LIMIT_MB", r.Value, 1);
    } else {
      ::unsetenv("LUMARET_UNDO_LIMIT_MB");
    }
    EXPECT_EQ(TPictureHistory::DefaultLimit(), r.Expected);
    EXPECT_EQ(TPictureHistory().Limit(), r.Expected);
  }
  ::unsetenv("LUMARET_UNDO_LIMIT_MB");
}

}  // namespace
}  // namespace lumaret
