#pragma once
// The application's error report: an error that escapes a handler is shown in a message
// box with its text, and the program goes on. Exceptions never cross Qt's event loop:
// every slot that can fail runs through GuardedCall.
#include <QString>
#include <exception>
#include <functional>
#include <utility>

namespace lumaret {

using TErrorReporter = std::function<void(const QString& AMessage)>;

// Shows AMessage in a simple message box with an OK button, or hands it to the reporter
// that SetApplicationErrorReporter installed (tests, hosts with their own report).
void ApplicationErrorReport(const QString& AMessage);
// An empty reporter restores the message box.
void SetApplicationErrorReporter(TErrorReporter AReporter);

// Runs AAction; an exception is reported instead of propagating. True when none was raised.
template <class F>
bool GuardedCall(F&& AAction) {
  try {
    std::forward<F>(AAction)();
    return true;
  } catch (const std::exception& e) {
    ApplicationErrorReport(QString::fromUtf8(e.what()));
  } catch (...) {
    ApplicationErrorReport(QStringLiteral("Unknown error"));
  }
  return false;
}

}  // namespace lumaret
