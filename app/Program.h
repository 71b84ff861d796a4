#pragma once
// The program as the desktop sees it: its name and the picture named on its command line.
#include <QLatin1String>
#include <QString>
#include <QStringList>

namespace lumaret {

// The application's name, the window's title and the caption of the window's questions.
inline constexpr QLatin1String ProgramName("Lumaret");

// The picture named on a command line (program name first): the first argument that is not
// an option; after "--" every argument counts. Empty when there is none.
QString PictureFromArguments(const QStringList& AArguments);

}  // namespace lumaret
