// ASCII character classes and case folding, for text whose rules are ASCII
// only (numbers, protocol words, identifiers), never for user text.
#pragma once

#include <string>
#include <string_view>

namespace quarn::ascii {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsLowerCase(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAlpha(char c) { return IsUpper(c) || IsLowerCase(c); }
constexpr bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }

// The value of a hexadecimal digit, or -1.
constexpr int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool IsHex(char c) { return HexValue(c) >= 0; }

constexpr char Lower(char c) { return IsUpper(c) ? static_cast<char>(c | 0x20) : c; }
constexpr char Upper(char c) { return IsLowerCase(c) ? static_cast<char>(c & ~0x20) : c; }
inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

}  // namespace quarn::ascii
