// lumaret-filter: the program's filters without a window.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <lumaret/jobs/FilterOptions.h>
#include <lumaret/jobs/FilterRun.h>
#include <lumaret/jobs/HeadlessApplication.h>
#include <lumaret/pictureio/PictureIO.h>

int main(int argc, char** argv) {
  using namespace lumaret;
  // Held in a local to the end of main, so the application object outlives the jobs run below.
  const std::unique_ptr<QCoreApplication> app = StartHeadlessApplication("lumaret-filter");

  const std::vector<std::string> writable = WritablePictureExtensions();
  TFilterOptions options;
  try {
    // argv + 1 leaves out the program's name; a usage error returns before any job starts.
    options = ParseFilterOptions(std::vector<std::string>(argv + 1, argv + argc), writable);
  } catch (const EUsageError& e) {
    std::cerr << "lumaret-filter: " << e.what() << '\n';
    return ExitFailure;
  }
  if (options.Help) {
    std::cout << FilterHelpText(writable);
    return ExitSuccess;
  }
  // The last argument is false when stderr goes to a file or pipe instead of a terminal.
  return RunFilterJobs(options, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
}
