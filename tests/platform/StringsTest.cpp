#include <gtest/gtest.h>

#include <lumaret/platform/StringList.h>
#include <lumaret/platform/Strings.h>

using namespace lumaret;

TEST(StrToIntDef, ReadsPlainSigned32BitDecimalsAndDefaultsTheRest) {
  struct Case {
    const char* in;
    int32_t out;
  } cases[] = {{"0", 0},
               {"-255", -255},
               {"+7", 7},
               {"  42", 42},
               {"2147483647", 2147483647},
               {"-2147483648", INT32_MIN},
               {"2147483648", -1},
               {"-2147483649", -1},
               {"99999999999999999999", -1},
               {"", -1},
               {"-", -1},
               {"12 ", -1},
               {"1x", -1},
               {"$10", -1},
               {"\t5", -1},
               {"0x10", -1}};
  for (const auto& c : cases) EXPECT_EQ(StrToIntDef(c.in, -1), c.out) << '"' << c.in << '"';
}

TEST(Strings, ReplaceTrimUpperAndIntToStr) {
  EXPECT_EQ(StringReplaceAll("a:b::c", ":", "\r\n"), "a\r\nb\r\n\r\nc");
  EXPECT_EQ(StringReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(TrimControl("\x01 \t x y \r\n\x7f"), "x y \r\n\x7f");
  EXPECT_EQ(TrimControl("\r\n \t"), "");
  EXPECT_EQ(UpperCaseAscii("t:\xe4z"), "T:\xe4Z");
  EXPECT_EQ(IntToStr(-300), "-300");
  EXPECT_EQ(IntToStr(0), "0");
}

TEST(StringList, TextJoinsWithCrLfAndSplitsEveryBreak) {
  TStringList l{"a", "", "b"};
  EXPECT_EQ(l.Text(), "a\r\n\r\nb\r\n");
  EXPECT_EQ(SplitLines("x\r\ny\rz\nw\r\n"), (std::vector<std::string>{"x", "y", "z", "w"}));
  EXPECT_EQ(SplitLines(""), std::vector<std::string>{});
  EXPECT_EQ(SplitLines("\n"), std::vector<std::string>{""});
  l.SetText("one\ntwo");
  EXPECT_EQ(l.Count(), 2);
  EXPECT_EQ(l[1], "two");
  EXPECT_THROW(l.Get(2), std::out_of_range);
}
