#pragma once
// TStringList: an ordered list of byte strings, numbered from 0.
#include <string>
#include <string_view>
#include <vector>

namespace lumaret {

class TStringList {
 public:
  TStringList() = default;
  TStringList(std::initializer_list<std::string> ALines) : FLines(ALines) {}

  int Count() const { return static_cast<int>(FLines.size()); }
  // Get and Put check the index (std::out_of_range outside 0..Count-1).
  const std::string& Get(int AIndex) const { return FLines.at(static_cast<size_t>(AIndex)); }
  void Put(int AIndex, std::string AText) { FLines.at(static_cast<size_t>(AIndex)) = std::move(AText); }
  const std::string& operator[](int AIndex) const { return Get(AIndex); }
  void Add(std::string AText) { FLines.push_back(std::move(AText)); }
  void Clear() { FLines.clear(); }
  void Assign(const TStringList& AOther) { FLines = AOther.FLines; }

  // The whole list as one text: every line followed by a carriage return and line feed.
  std::string Text() const;
  // Replaces the list by the lines of a text; CR LF, a lone CR and a lone LF each end a
  // line, and a break at the very end opens no further line.
  void SetText(std::string_view AText);

  const std::vector<std::string>& Lines() const { return FLines; }
  bool operator==(const TStringList&) const = default;

 private:
  std::vector<std::string> FLines;
};

// Splits a text into lines by the rule of TStringList::SetText.
std::vector<std::string> SplitLines(std::string_view AText);

}  // namespace lumaret
