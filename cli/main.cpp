// lumaret-filter: the program's filters without a window.
#include <QCoreApplication>
#include <iostream>
#include <string>
#include <vector>

#include <lumaret/jobs/FilterOptions.h>
#include <lumaret/jobs/FilterRun.h>
#include <lumaret/pictureio/PictureIO.h>

int main(int argc, char** argv) {
  using namespace lumaret;
  // The picture readers and writers are Qt plugins, found through the application object.
  // A core application needs no display; should a reader still ask for a platform, it gets
  // the display-free one. The program's own arguments are kept away from Qt, which would
  // act on "-platform" and the like.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char qtName[] = "lumaret-filter";
  char* qtArgv[] = {qtName, nullptr};
  QCoreApplication app(qtArgc, qtArgv);

  const std::vector<std::string> writable = WritablePictureExtensions();
  TFilterOptions options;
  try {
    options = ParseFilterOptions(std::vector<std::string>(argv + 1, argv + argc), writable);
  } catch (const EUsageError& e) {
    std::cerr << "lumaret-filter: " << e.what() << '\n';
    return ExitFailure;
  }
  if (options.Help) {
    std::cout << FilterHelpText(writable);
    return ExitSuccess;
  }
  return RunFilterJobs(options, std::cerr);
}
