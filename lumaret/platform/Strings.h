#pragma once
// String routines of the platform, on byte strings. Only ASCII letters change case.
#include <cstdint>
#include <string>
#include <string_view>

namespace lumaret {

// Every occurrence of AFrom replaced by ATo (AFrom empty: the text unchanged).
std::string StringReplaceAll(std::string_view AText, std::string_view AFrom, std::string_view ATo);
// Removes every character of code 32 or less from both ends.
std::string TrimControl(std::string_view AText);
// Letters a to z become A to Z; every other byte stays.
std::string UpperCaseAscii(std::string_view AText);
// Reads an optional sign and decimal digits, after optional leading blanks, as a signed
// 32-bit number; any other text, and a number beyond 32 bits, gives ADefault.
int32_t StrToIntDef(std::string_view AText, int32_t ADefault);
// Decimal, a minus sign for negative values, no leading zeros.
std::string IntToStr(int64_t AValue);

}  // namespace lumaret
