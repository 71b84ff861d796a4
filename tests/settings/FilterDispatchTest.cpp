// Whole-picture digests of every mode that ApplyFilter reaches, at its default settings and
// one other setting, on a seeded synthetic picture of an odd size: a change to any pixel of
// any mode shows here. Recorded from outputs that pass the worked values and the plain forms
// of the family tests; a deliberate change of a filter's pixels records them anew.
#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <optional>
#include <stdexcept>
#include <vector>

#include <lumaret/platform/Parallel.h>
#include <lumaret/platform/Random.h>
#include <lumaret/settings/FilterDispatch.h>

#include "tests/support/BitmapFixtures.h"
#include "tests/support/SimdLevels.h"

namespace lumaret {
namespace {

using S = TFilterSettings;

struct TChange {
  int32_t S::*Field;
  int32_t Value;
};

struct TDigestCase {
  const char* Name;
  int32_t Group, Mode;  // Mode goes to the group's mode setting (none for BoxBlur)
  uint64_t Digest;
  std::vector<TChange> Changes;  // from the defaults
};

TEST(ApplyFilter, EveryModeGivesItsRecordedDigest) {
  if (const auto why = test::MissingSimdLevel()) GTEST_SKIP() << *why;  // a run at each vector level
  const TBitmap picture = test::MakeSynthetic(41, 29, 2024);
  // clang-format off
  const TDigestCase cases[] = {
      {"AutoAdjust",          0, 1, 0x7de5efb005f23a30, {}},
      {"Exposure",            0, 2, 0x882120274a123d9,  {}},
      {"Exposure -120",       0, 2, 0xc2c08d2101a5351e, {{&S::ExposureValue, -120}}},
      {"BCS",                 0, 3, 0xd9c3fed93f7f503f, {}},
      {"BCS 384 50 400",      0, 3, 0xff5168428282466b,
       {{&S::Brightness, 384}, {&S::Contrast, 50}, {&S::Saturation, 400}}},
      {"GrayscaleHybrid",     0, 4, 0x55310768011695be, {}},
      {"GrayscaleAverage",    0, 5, 0x86b7d17fd7be821d, {}},
      {"GrayscaleLightness",  0, 6, 0x5e0fd4ddb8ecfa28, {}},
      {"BoxBlur",             1, 0, 0xaee45703d4c32e41, {}},
      {"BoxBlur 25 0 x1",     1, 0, 0xb5c69871c54d2cff,
       {{&S::BlurHorizontal, 25}, {&S::BlurVertical, 0}, {&S::BlurIterations, 1}}},
      {"Mosaic",              2, 1, 0xaeefe8bc2450832d, {}},
      {"Mosaic 3",            2, 1, 0xc9f0577dd75d1a88, {{&S::MosaicSize, 3}}},
      {"SplitLight",          2, 2, 0x63266b0a7e004042, {}},
      {"SplitLight 4",        2, 2, 0x31a7b1d8d5a4d263, {{&S::SplitLightCount, 4}}},
      {"SplitBlur",           2, 3, 0x8a3f5a7acef699a2, {}},
      {"SplitBlur 3",         2, 3, 0x97202670ca152b6d, {{&S::SplitBlurAmount, 3}}},
      {"Spray",               2, 4, 0xa873926fa40ef57e, {}},
      {"Spray 37",            2, 4, 0x702429573fa51f08, {{&S::SprayAmount, 37}}},
      {"Roll",                2, 5, 0x1e27595484543a13, {}},
      {"Roll 37 80",          2, 5, 0x7d5594ca7a20303d, {{&S::RollHorizontal, 37}, {&S::RollVertical, 80}}},
      {"SplitColor",          3, 1, 0xa737c9f5d541f7bc, {}},
      {"SplitColor 40",       3, 1, 0x1e5790a300fb9db,  {{&S::SplitColorAmount, 40}}},
      {"AutoAdjustY",         3, 2, 0x97a47da89a2bde97, {}},
      {"AutoContrast",        3, 3, 0xc9f5e18c2ab196b4, {}},
      {"SoftFilter",          3, 4, 0x2ab3039bd33d9fa9, {}},
  };
  // clang-format on
  int32_t S::*const modeOf[] = {&S::AdjustMode, nullptr, &S::MiscMode, &S::Misc2Mode};
  // Also watched (Parallel.h), on one thread and on all: a watched call runs its bands one by
  // one where an unwatched one makes a single call, and the pixels may not tell.
  struct TWatch : TWorkObserver {
    bool StopRequested() override { return false; }
    void Progress(double) override {}
  } watch;
  struct TThreads {
    ~TThreads() { SetThreadCount(0); }
  } threads;
  for (const TDigestCase& c : cases) {
    S settings;
    settings.FilterGroup = c.Group;
    if (int32_t S::*mode = modeOf[c.Group]) settings.*mode = c.Mode;
    for (const auto& [field, value] : c.Changes) settings.*field = value;
    for (const int way : {0, 1, 2}) {
      SetThreadCount(way == 1 ? 1 : 0);
      std::optional<TObservedWork> watched;
      if (way > 0) watched.emplace(watch);
      TBitmap b = picture;
      RandSeed(7);  // Spray draws from the program-wide generator
      ApplyFilter(settings, b);
      EXPECT_EQ(test::PixelHash(b), c.Digest) << c.Name << " (way " << way << "): 0x" << std::hex << test::PixelHash(b);
    }
  }
}

// SelectMode numbers a group's rows 1, 2, ... in row order and SelectedMode finds each by
// that number; a group or mode number outside the rows selects none, and ApplyFilter then
// leaves the picture as it was.
TEST(SelectedMode, EveryRowByItsNumberInItsGroupAndNothingOutside) {
  int32_t S::*const modeOf[] = {&S::AdjustMode, nullptr, &S::MiscMode, &S::Misc2Mode};
  int32_t rowsBefore[GroupCount] = {};
  for (const TFilterMode& m : FilterModes) {
    SCOPED_TRACE(m.Name);
    const auto group = static_cast<size_t>(m.Group);
    S s;
    SelectMode(s, m);
    EXPECT_EQ(s.FilterGroup, static_cast<int32_t>(group));
    if (modeOf[group]) {
      EXPECT_EQ(s.*modeOf[group], ++rowsBefore[group]);
    }
    EXPECT_EQ(SelectedMode(s), &m);
  }
  const TFilterMode stranger{"Stranger", TFilterGroup::Misc, "R:Stranger:0", nullptr};
  S unchanged;
  EXPECT_THROW(SelectMode(unchanged, stranger), std::invalid_argument);
  EXPECT_EQ(unchanged, S{});

  S blur;  // BoxBlur has no mode setting: the others do not matter
  blur.FilterGroup = 1;
  blur.AdjustMode = blur.MiscMode = blur.Misc2Mode = 0;
  EXPECT_EQ(SelectedMode(blur), &ModeNamed("BoxBlur"));

  struct TNoneCase {
    const char* Name;
    int32_t Group;
    int32_t S::*Field;
    int32_t Value;
  };
  const TNoneCase none[] = {
      {"group -1", -1, nullptr, 0},           {"group 4", 4, nullptr, 0},
      {"AdjustMode 0", 0, &S::AdjustMode, 0}, {"AdjustMode 7", 0, &S::AdjustMode, 7},
      {"MiscMode 6", 2, &S::MiscMode, 6},     {"Misc2Mode 5", 3, &S::Misc2Mode, 5},
      {"Misc2Mode -1", 3, &S::Misc2Mode, -1},
  };
  const TBitmap picture = test::MakeSynthetic(9, 7, 3);
  for (const TNoneCase& c : none) {
    S s;
    s.FilterGroup = c.Group;
    if (c.Field) s.*c.Field = c.Value;
    EXPECT_EQ(SelectedMode(s), nullptr) << c.Name;
    TBitmap b = picture;
    ApplyFilter(s, b);
    EXPECT_TRUE(test::SamePixels(b, picture)) << c.Name;
  }
}

}  // namespace
}  // namespace lumaret
