/*
 * Scans the arguments once from index 1; the first "--" clears a flag, so later names may begin
 * with a dash.
 */
#include "app/Program.h"

namespace lumaret {

QString PictureFromArguments(const QStringList& AArguments) {
  bool options = true;
  for (qsizetype i = 1; i < AArguments.size(); ++i) {
    const QString& a = AArguments[i];
    if (options && a == QLatin1String("--")) {
      options = false;
      continue;
    }
    if (options && a.startsWith(QLatin1Char('-'))) continue;
    if (!a.isEmpty()) return a;
  }
  return QString();
}

}  // namespace lumaret
