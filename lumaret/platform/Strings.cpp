/*
 * Stateless helpers that build new values from the bytes given, comparing character codes
 * directly.
 */
#include <lumaret/platform/Strings.h>

namespace lumaret {

std::string StringReplaceAll(std::string_view AText, std::string_view AFrom, std::string_view ATo) {
  // An empty AFrom would match at pos without moving it on, so the loop below would never end.
  if (AFrom.empty()) return std::string(AText);
  std::string out;
  out.reserve(AText.size());
  size_t pos = 0;
  // The search resumes behind the match in the source, so inserted text is not searched again:
  // "aaa" with "aa" replaced by "b" gives "ba".
  for (size_t hit; (hit = AText.find(AFrom, pos)) != std::string_view::npos; pos = hit + AFrom.size()) {
    out.append(AText.substr(pos, hit - pos));
    out.append(ATo);
  }
  out.append(AText.substr(pos));
  return out;
}

std::string TrimControl(std::string_view AText) {
  size_t first = 0, last = AText.size();
  while (first < last && static_cast<unsigned char>(AText[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(AText[last - 1]) <= 32) --last;
  return std::string(AText.substr(first, last - first));
}

std::string UpperCaseAscii(std::string_view AText) {
  std::string out(AText);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

int32_t StrToIntDef(std::string_view AText, int32_t ADefault) {
  size_t i = 0;
  while (i < AText.size() && AText[i] == ' ') ++i;
  bool negative = false;
  if (i < AText.size() && (AText[i] == '+' || AText[i] == '-')) negative = AText[i++] == '-';
  if (i == AText.size()) return ADefault;
  int64_t value = 0;
  for (; i < AText.size(); ++i) {
    const char c = AText[i];
    if (c < '0' || c > '9') return ADefault;
    value = value * 10 + (c - '0');
    // Checking after each digit keeps value far from 64-bit overflow. 2147483648 itself passes
    // because "-2147483648" is valid; without a minus sign the later check rejects it.
    if (value > 2147483648LL) return ADefault;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return ADefault;
  return static_cast<int32_t>(value);
}

std::string IntToStr(int64_t AValue) { return std::to_string(AValue); }

}  // namespace lumaret
