#pragma once
// The batch of --output-dir DIR, shared by lumaret-filter and lumaret.batch: which picture
// goes where, decided before any picture runs; the dry run's text, the report, each
// picture's lines, the closing summary and the progress bar. No Qt; the planner reads
// folders and file identities.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <lumaret/jobs/FilterOptions.h>

namespace lumaret {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;      // usage error, unreadable or unwritable file
constexpr int ExitFilterError = 2;  // the filter raised its error

struct TPictureResult {
  int Status = ExitSuccess;
  std::string Message;                // why it failed; empty on success
  std::vector<std::string> Notes;     // timing lines of --bench
  std::vector<std::string> Warnings;  // what the saved file lacks of the source (a damaged metadata block)
};

// The exit status of a run: 0 when all succeeded, 2 when every failure was a filter
// error, 1 otherwise.
int CombinedStatus(const std::vector<TPictureResult>& AResults);

// The picture types of this build, by extension (lower case, without the dot).
struct TBatchTypes {
  std::vector<std::string> Readable;               // what a folder's pictures are
  std::vector<std::vector<std::string>> Writable;  // one list per type, its extensions
};

// --name TEMPLATE: literal text and the fields {stem} (the input's file name without its
// extension), {ext} (the result's extension with its dot), {parent} (the name of the
// input's folder), {n} (the input's number in the batch, from 1; {n:W} zero-padded to W
// digits, 1 to 9); "{{" and "}}" are braces. EUsageError naming the fields otherwise.
struct TNamePart {
  enum TKind { Literal, Stem, Ext, Parent, Number } Kind = Literal;
  std::string Text;   // of a Literal part
  int32_t Width = 0;  // of a Number part: 0 for as many digits as it has
};
std::vector<TNamePart> ParseNameTemplate(std::string_view ATemplate);

enum class TBatchAction { Run, Skip, Refuse };

struct TBatchEntry {
  std::string Input;   // as given, or the folder's path joined with the file's
  std::string Output;  // DIR, the folder below it under --recursive, the template's name
  TBatchAction Action = TBatchAction::Run;
  std::string Message;    // why it is refused or skipped
  bool Replaces = false;  // --overwrite and its output exists
};

struct TBatchPlan {
  std::string OutputDir;
  std::vector<TBatchEntry> Entries;  // every picture, folders expanded, in order
  std::vector<std::string> Folders;  // the folders the outputs need, DIR first, parents before children
  size_t Refused() const;            // entries refused: the batch runs only when none is
};

// The plan of AOptions' --output-dir: each INPUT that is a folder stands for the pictures
// in it (by AReadable extension; names beginning with '.' left out; under --recursive at
// every depth, DIR excluded, each file's folder below the INPUT mirrored in DIR), in name
// order. Each output is named by the template with {ext} the --format's extension, else
// the input's own where writable, else ".png". An entry is refused when its output is also
// an earlier entry's, when it is an input file, when it exists (unless --overwrite or
// --skip-existing, which skips it), when it is a folder, and when the name is empty, leaves
// DIR or lacks a writable extension (of --format's type when given). Nothing is created.
// EUsageError when DIR is not a folder, a folder cannot be listed or no picture is left.
TBatchPlan PlanBatch(const TFilterOptions& AOptions, const TBatchTypes& ATypes);

// What a dry run prints: "INPUT -> OUTPUT" a line, a skipped or refused entry with why.
std::string BatchPlanText(const TBatchPlan& APlan);

// Every refused entry as "APROGRAM: INPUT: why", then a line saying that nothing ran.
std::string BatchRefusalText(std::string_view AProgram, const TBatchPlan& APlan);

// Makes the folders of APlan that are missing; EPlatformError naming the one that fails.
void MakeOutputFolders(const TBatchPlan& APlan);

// How a batch that can stop before all its pictures ran (lumaret.batch's: Ctrl-C, a lost
// scheduler) ended.
struct TBatchStop {
  std::vector<bool> NotRun;  // per entry: the batch stopped before it ran
  std::string Cause;         // why it stopped; empty when it did not
  size_t RanAgain = 0;       // pictures run again after their worker died
};

// The report of --report: a header line, then one line per entry, tab-separated: input,
// status (done, failed, skipped, refused, or "not run" for the others of a refused plan and
// for those that AStop's batch stopped before, whose message is its cause), message and
// output; a tab, newline or backslash in a field written as \t, \n, \\. AResults per entry,
// empty when nothing ran.
std::string BatchReportText(const TBatchPlan& APlan, const std::vector<TPictureResult>& AResults,
                            const std::optional<TBatchStop>& AStop = std::nullopt);
// Writes it to APath; EPlatformError naming the file when it cannot.
void WriteBatchReport(const std::string& APath, const TBatchPlan& APlan, const std::vector<TPictureResult>& AResults,
                      const std::optional<TBatchStop>& AStop = std::nullopt);

// The lines a batch prints for the picture AInput before its summary: "APROGRAM: AINPUT:
// NOTE" per note, "APROGRAM: AINPUT: warning: WARNING" per warning, then "APROGRAM: AINPUT:
// MESSAGE" when it failed. Each line ends in '\n'; none when there is nothing to say.
std::string PictureLines(std::string_view AProgram, std::string_view AInput, const TPictureResult& AResult);

// The closing lines of APlan's batch, whose run entries AResults tell (one per entry):
// "APROGRAM: N done, N failed, N skipped in S s". With AStop the last line counts the
// pictures not run too, even none ("N skipped, N not run in S s"), and before it come
// "APROGRAM: CAUSE: N pictures not run" when it stopped and "APROGRAM: N pictures ran again
// after their worker died" when some did. Lines joined by '\n', none after the last.
std::string BatchSummary(std::string_view AProgram, const TBatchPlan& APlan,
                         const std::vector<TPictureResult>& AResults, double ASeconds,
                         const std::optional<TBatchStop>& AStop = std::nullopt);

// The progress bar on a terminal, "[#####...] ADONE/ATOTAL", 40 marks wide.
std::string ProgressBar(size_t ADone, size_t ATotal);

}  // namespace lumaret
