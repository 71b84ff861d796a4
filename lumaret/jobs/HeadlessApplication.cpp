#include <string>

#include <lumaret/jobs/HeadlessApplication.h>

namespace lumaret {

std::unique_ptr<QCoreApplication> StartHeadlessApplication(const char* AName) {
  if (QCoreApplication::instance()) return nullptr;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt reads argc and argv for the application's whole life.
  static std::string name;
  static int argc = 1;
  static char* argv[2] = {nullptr, nullptr};
  name = AName;
  argv[0] = name.data();
  return std::make_unique<QCoreApplication>(argc, argv);
}

}  // namespace lumaret
