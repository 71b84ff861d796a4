#pragma once
// Recipes: filter steps as text, one step a line in lumaret-filter's own words,
//   --group Misc --set MiscMode=4 --set SprayAmount=12 --seed 7
// with '#' starting a comment and blank lines skipped; a word holding a space is quoted
// ("Adjust color" or 'Adjust color'). Each step starts from the default settings. No Qt,
// no file access.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <lumaret/platform/Bitmap.h>
#include <lumaret/settings/FilterStep.h>

namespace lumaret {

// A recipe's steps; EUsageError naming the line for a line that is not a step, and for a
// recipe without steps.
TFilterSteps ParseRecipe(std::string_view AText);

// The settings a step names: the group's mode setting and each of its settings that
// differs from the default, in the order of SettingInfos().
std::vector<std::pair<std::string, int32_t>> StepSettings(const TFilterStep& AStep);

// A step's words: --group and its caption, --set for each of StepSettings, --seed when the
// step has one.
std::vector<std::string> StepWords(const TFilterStep& AStep);

// The recipe of ASteps, one line a step, after a comment line of AComment when not empty.
std::string RecipeText(const TFilterSteps& ASteps, std::string_view AComment = {});

// Runs AStep's filter on ABitmap, under TRandomSeedScope(PictureSeed(seed, AInput)) when
// the step has a seed: what lumaret-filter does with the step for the input file AInput.
// Without AInput, under TRandomSeedScope(seed) itself.
void ApplyFilterStep(const TFilterStep& AStep, std::optional<std::string_view> AInput, TBitmap& ABitmap);
// Every step in order.
void ApplyFilterSteps(const TFilterSteps& ASteps, std::optional<std::string_view> AInput, TBitmap& ABitmap);

// The words of a line, split at blanks, quotes grouping; EUsageError for an unclosed quote.
std::vector<std::string> SplitWords(std::string_view ALine);
// AWord as a POSIX shell reads it back: as it is when it holds only safe characters,
// otherwise in single quotes.
std::string ShellQuoted(std::string_view AWord);

}  // namespace lumaret
