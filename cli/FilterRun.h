#pragma once
// Running lumaret-filter's jobs: read a picture as the program reads it, optionally make
// the dialog's preview of it, filter it with ApplyFilter and write the result.
#include <iosfwd>
#include <string>
#include <vector>

#include <lumaret/cli/FilterOptions.h>

namespace lumaret {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;      // usage error, unreadable or unwritable file
constexpr int ExitFilterError = 2;  // the filter raised its error

struct TPictureResult {
  int Status = ExitSuccess;
  std::string Message;             // why it failed; empty on success
  std::vector<std::string> Notes;  // timing lines of --bench
};

// One picture: AInput read, filtered as AOptions say, written to AOutput. Nothing is
// written when reading or filtering fails. Never throws.
TPictureResult FilterPicture(const TFilterOptions& AOptions, const std::string& AInput, const std::string& AOutput);

// Every job of the options (one INPUT OUTPUT pair, or each input into --output-dir, in
// parallel); failures and timings go to AErr, in the order of the inputs. Returns the exit
// status: 0 when all succeeded, 2 when every failure was a filter error, 1 otherwise.
int RunFilterJobs(const TFilterOptions& AOptions, std::ostream& AErr);

}  // namespace lumaret
