/*
 * Routes the messages of Qt and libtiff to the innermost collector of the calling thread. The
 * handlers are process-wide and stay installed once the first TLibraryMessages is built; a
 * thread-local pointer then decides for each message who takes it. Constructor and destructor push
 * and pop that pointer, so collectors must end on their own thread, in reverse order of
 * construction.
 */
#include <tiffio.h>

#include <QtGlobal>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include <lumaret/pictureio/detail/LibraryMessages.h>

namespace lumaret::detail {
namespace {

thread_local TLibraryMessages* tCollecting = nullptr;
std::atomic<QtMessageHandler> GQtHandler{nullptr};  // the one before ours

void CollectQt(QtMsgType AType, const QMessageLogContext& AContext, const QString& AMessage) {
  // Critical and fatal messages go to the previous handler even during a collection.
  if (tCollecting && AType != QtCriticalMsg && AType != QtFatalMsg)
    tCollecting->Add(AMessage, false);
  else if (const QtMessageHandler previous = GQtHandler.load())
    previous(AType, AContext, AMessage);
}

void CollectTiff(bool AError, const char* AFormat, va_list AArguments) {
  if (!tCollecting || !AFormat) return;
  char text[512];
  // Longer messages are cut to 511 bytes plus the terminator.
  std::vsnprintf(text, sizeof text, AFormat, AArguments);
  QString line = QString::fromLocal8Bit(text);
  // Qt's TIFF handler names every file "foo", which some lines begin with.
  if (line.startsWith(QLatin1String("foo: "))) line.remove(0, 5);
  tCollecting->Add(line, AError);
}
void TiffError(const char*, const char* AFormat, va_list AArguments) { CollectTiff(true, AFormat, AArguments); }
void TiffWarning(const char*, const char* AFormat, va_list AArguments) { CollectTiff(false, AFormat, AArguments); }

}  // namespace

TLibraryMessages::TLibraryMessages() : FOuter(tCollecting) {
  static std::once_flag once;
  std::call_once(once, [] {
    GQtHandler = qInstallMessageHandler(CollectQt);
    TIFFSetErrorHandler(TiffError);
    TIFFSetWarningHandler(TiffWarning);
  });
  tCollecting = this;
}

TLibraryMessages::~TLibraryMessages() { tCollecting = FOuter; }

void TLibraryMessages::Add(const QString& ALine, bool AError) {
  // One line in our style: no line breaks, no closing full stop.
  QString line = ALine.simplified();
  while (line.endsWith('.')) line.chop(1);
  // A line of nothing but spaces or full stops, such as "...", is dropped, so it cannot become the
  // reason.
  if (!line.isEmpty()) FLines.push_back({line, AError});
}

QString TLibraryMessages::Reason(const QString& AOtherwise) const {
  for (auto it = FLines.rbegin(); it != FLines.rend(); ++it)
    if (it->Error) return it->Text;
  return FLines.empty() ? AOtherwise : FLines.back().Text;
}

}  // namespace lumaret::detail
