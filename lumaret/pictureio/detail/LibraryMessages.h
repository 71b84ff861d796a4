#pragma once
// What the libraries under Qt's image readers and writers say while they work (Qt's
// image-format messages, libtiff's errors and warnings): collected on the thread that reads
// or writes instead of going to standard error, so that a failure names its cause and
// nothing else is shown. Outside a collection libtiff's lines are dropped and Qt's messages
// go where they went before. Private to pictureio.
#include <QString>
#include <vector>

namespace lumaret::detail {

class TLibraryMessages {
 public:
  // Collects on this thread until destroyed; an inner collection takes the lines meanwhile.
  TLibraryMessages();
  ~TLibraryMessages();
  TLibraryMessages(const TLibraryMessages&) = delete;
  TLibraryMessages& operator=(const TLibraryMessages&) = delete;

  // The cause of a failure: the last error line, else the last line; AOtherwise when no line came.
  QString Reason(const QString& AOtherwise) const;

  // A library's line, from the handlers (an error, or a warning).
  void Add(const QString& ALine, bool AError);

 private:
  struct TLine {
    QString Text;
    bool Error;
  };
  std::vector<TLine> FLines;
  TLibraryMessages* FOuter;
};

}  // namespace lumaret::detail
