/*
 * Turns filter steps into recipe text and back, and runs them on a bitmap. Reading goes from
 * ParseRecipe, which cuts the text into lines, through SplitWords to ParseStepWords, which makes a
 * step of each line's words. Writing goes the other way: StepSettings picks the settings worth
 * naming, StepWords makes words of them, and RecipeText joins these, quoted, into lines.
 * ApplyFilterSteps passes one bitmap through the steps in order.
 */
#include <optional>

#include <lumaret/jobs/FilterOptions.h>
#include <lumaret/jobs/Recipe.h>
#include <lumaret/platform/Random.h>
#include <lumaret/platform/Strings.h>
#include <lumaret/settings/FilterDispatch.h>

namespace lumaret {
namespace {

// '\r' counts as a blank, so a line ending in CR LF gives the same words as one ending in LF.
bool IsBlank(char AChar) { return AChar == ' ' || AChar == '\t' || AChar == '\r'; }

bool IsShellSafe(char AChar) {
  return (AChar >= 'a' && AChar <= 'z') || (AChar >= 'A' && AChar <= 'Z') || (AChar >= '0' && AChar <= '9') ||
         std::string_view("-_./=:,+@%").find(AChar) != std::string_view::npos;
}

}  // namespace

std::vector<std::string> SplitWords(std::string_view ALine) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < ALine.size()) {
    while (i < ALine.size() && IsBlank(ALine[i])) ++i;
    // Without this, blanks at the end of a line would add an empty word.
    if (i >= ALine.size()) break;
    std::string word;
    while (i < ALine.size() && !IsBlank(ALine[i])) {
      const char c = ALine[i];
      // A quote may open in the middle of a word: --group="Adjust color" is the one word
      // --group=Adjust color. The other kind of quote inside is plain text, and "" alone gives an
      // empty word.
      if (c == '"' || c == '\'') {
        const size_t close = ALine.find(c, i + 1);
        if (close == std::string_view::npos) throw EUsageError(std::string("unclosed ") + c + " quote");
        word.append(ALine.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        word += c;
        ++i;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::string ShellQuoted(std::string_view AWord) {
  // An empty word counts as unsafe and becomes '', as it would vanish from the line otherwise.
  bool safe = !AWord.empty();
  for (const char c : AWord) safe = safe && IsShellSafe(c);
  if (safe) return std::string(AWord);
  std::string quoted = "'";
  for (const char c : AWord) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

TFilterSteps ParseRecipe(std::string_view AText) {
  TFilterSteps steps;
  int32_t number = 0;
  size_t start = 0;
  while (start <= AText.size()) {
    const size_t end = std::min(AText.find('\n', start), AText.size());
    std::string_view line = AText.substr(start, end - start);
    start = end + 1;
    // Blank and comment lines count too, so the number in a message is the line's place in the
    // text, from 1.
    ++number;
    // Cut before the words are split, so an apostrophe in a comment is not taken for an unclosed
    // quote.
    if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    try {
      const std::vector<std::string> words = SplitWords(line);
      if (!words.empty()) steps.push_back(ParseStepWords(words));
    } catch (const EUsageError& e) {
      throw EUsageError("recipe line " + IntToStr(number) + ": " + e.what());
    }
    if (end == AText.size()) break;
  }
  if (steps.empty()) throw EUsageError("the recipe has no steps");
  return steps;
}

std::vector<std::pair<std::string, int32_t>> StepSettings(const TFilterStep& AStep) {
  const int32_t group = AStep.Settings.FilterGroup;
  const TGroupInfo& info = GroupInfos().at(static_cast<size_t>(group));
  TFilterSettings defaults;
  SetDefaultSettings(defaults);
  std::vector<std::pair<std::string, int32_t>> settings;
  for (const TSettingInfo& s : SettingInfos()) {
    if (s.Group != group) continue;
    const int32_t value = AStep.Settings.*(s.Field);
    // The mode is listed even at its default, so the text shows which filter runs.
    if (s.Field == info.ModeField || value != defaults.*(s.Field)) settings.emplace_back(s.Name, value);
  }
  return settings;
}

std::vector<std::string> StepWords(const TFilterStep& AStep) {
  const TGroupInfo& info = GroupInfos().at(static_cast<size_t>(AStep.Settings.FilterGroup));
  std::vector<std::string> words = {"--group", info.ButtonCaption};
  for (const auto& [name, value] : StepSettings(AStep)) {
    words.push_back("--set");
    words.push_back(name + "=" + IntToStr(value));
  }
  if (AStep.Seed) {
    words.push_back("--seed");
    words.push_back(std::to_string(*AStep.Seed));
  }
  return words;
}

std::string RecipeText(const TFilterSteps& ASteps, std::string_view AComment) {
  std::string text;
  if (!AComment.empty()) text += "# " + std::string(AComment) + "\n";
  for (const TFilterStep& step : ASteps) {
    std::string line;
    for (const std::string& w : StepWords(step)) {
      // Quoted as the shell would take it, which SplitWords reads back.
      line += (line.empty() ? "" : " ") + ShellQuoted(w);
    }
    text += line + "\n";
  }
  return text;
}

void ApplyFilterStep(const TFilterStep& AStep, std::optional<std::string_view> AInput, TBitmap& ABitmap) {
  // Declared outside the if so that the seed scope lasts until ApplyFilter has returned.
  std::optional<TRandomSeedScope> seeded;
  if (AStep.Seed) seeded.emplace(AInput ? PictureSeed(*AStep.Seed, *AInput) : *AStep.Seed);
  ApplyFilter(AStep.Settings, ABitmap);
}

// When a step throws, ABitmap keeps what the earlier steps did to it.
void ApplyFilterSteps(const TFilterSteps& ASteps, std::optional<std::string_view> AInput, TBitmap& ABitmap) {
  for (const TFilterStep& step : ASteps) ApplyFilterStep(step, AInput, ABitmap);
}

}  // namespace lumaret
