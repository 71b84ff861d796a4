/*
 * Cuts a text into lines and joins them again; Text followed by SetText restores any list whose
 * lines contain no break characters.
 */
#include <lumaret/platform/StringList.h>

namespace lumaret {

std::vector<std::string> SplitLines(std::string_view AText) {
  std::vector<std::string> lines;
  size_t start = 0, i = 0;
  while (i < AText.size()) {
    const char c = AText[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(AText.substr(start, i - start));
      // A CR LF pair is stepped over as one break: "a\r\n\nb" gives "a", an empty line and "b".
      i += (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < AText.size()) lines.emplace_back(AText.substr(start));
  return lines;
}

std::string TStringList::Text() const {
  std::string out;
  for (const auto& line : FLines) out.append(line).append("\r\n");
  return out;
}

void TStringList::SetText(std::string_view AText) { FLines = SplitLines(AText); }

}  // namespace lumaret
