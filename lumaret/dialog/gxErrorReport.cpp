/*
 * Sends an error text to the installed reporter, or else shows it in a modal box that blocks until
 * closed.
 */
#include <QApplication>
#include <QMessageBox>

#include <lumaret/dialog/gxErrorReport.h>

namespace lumaret {
namespace {

// Constructed on first use, so the order of static initialisation does not matter.
TErrorReporter& Reporter() {
  static TErrorReporter reporter;
  return reporter;
}

}  // namespace

void ApplicationErrorReport(const QString& AMessage) {
  if (Reporter()) {
    Reporter()(AMessage);
    return;
  }
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(), AMessage, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

void SetApplicationErrorReporter(TErrorReporter AReporter) { Reporter() = std::move(AReporter); }

}  // namespace lumaret
