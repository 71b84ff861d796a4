#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <lumaret/platform/Environment.h>

using namespace lumaret;

namespace {

constexpr const char* Variable = "LUMARET_TEST_ENVIRONMENT";

// Sets Variable to AValue (nullptr: unset) for the scope.
class TVariable {
 public:
  explicit TVariable(const char* AValue) {
    if (AValue) {
      ::setenv(Variable, AValue, 1);
    } else {
      ::unsetenv(Variable);
    }
  }
  ~TVariable() { ::unsetenv(Variable); }
};

}  // namespace

TEST(Environment, PositiveNumbersArePlainDigitsCappedAtTheMaximum) {
  struct Case {
    const char* Value;  // nullptr: unset
    std::optional<uint64_t> Expected;
  } cases[] = {{nullptr, std::nullopt},
               {"", std::nullopt},
               {"0", std::nullopt},
               {"1", 1},
               {"007", 7},
               {"1000", 1000},
               {"1001", 1000},
               {"99999999999999999999", 1000},
               {"-5", std::nullopt},
               {"+5", std::nullopt},
               {" 5", std::nullopt},
               {"5 ", std::nullopt},
               {"12x", std::nullopt},
               {"0x10", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value ? c.Value : "(unset)");
    const TVariable set(c.Value);
    EXPECT_EQ(PositiveFromEnvironment(Variable, 1000), c.Expected);
  }
}

TEST(Environment, TextTellsAnEmptyVariableFromAnUnsetOne) {
  {
    const TVariable set(nullptr);
    EXPECT_EQ(EnvironmentText(Variable), std::nullopt);
  }
  const TVariable set("");
  EXPECT_EQ(EnvironmentText(Variable), "");
}
