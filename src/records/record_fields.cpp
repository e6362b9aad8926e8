#include "record_fields.h"

#include <algorithm>

#include "common/utf8.h"
#include "json_scanner.h"

namespace quarn::records {

bool FoldEqual(std::string_view in, std::string_view key) {
  std::size_t i = 0, j = 0;
  while (i < in.size() && j < key.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    const char k = key[j];
    if (c < 0x80) {
      const char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : static_cast<char>(c);
      if (l != k) return false;
      ++i;
    } else if (k == 's' && in.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else if (k == 'k' && in.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else {
      return false;
    }
    ++j;
  }
  return i == in.size() && j == key.size();
}

bool NeedsRepair(std::string_view raw) {
  for (unsigned char c : raw)
    if (c >= 0x80 || c == '\\') return true;
  return false;
}

std::string RepairedRaw(std::string_view in) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  bool inString = false;
  std::size_t i = 0;
  const std::size_t n = in.size();
  const char* end = in.data() + n;
  while (i < n) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (!inString || c == '"') {
      if (c == '"') inString = !inString;
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c == '\\' && i + 1 < n && in[i + 1] == 'u') {
      const int v = Hex4(in.data() + i + 2, end);
      std::size_t len = v >= 0 ? 6 : 2;
      bool lone = false;
      if (v >= 0xD800 && v <= 0xDBFF) {
        const int low = (i + 7 < n && in[i + 6] == '\\' && in[i + 7] == 'u') ? Hex4(in.data() + i + 8, end) : -1;
        if (low >= 0xDC00 && low <= 0xDFFF) len = 12;
        else lone = true;
      } else if (v >= 0xDC00 && v <= 0xDFFF) {
        lone = true;
      }
      out.append(lone ? std::string_view("\\ufffd") : in.substr(i, len));
      i += len;
    } else if (c == '\\') {
      out.append(in.substr(i, std::min<std::size_t>(2, n - i)));
      i += 2;
    } else if (c >= 0x80) {
      const std::size_t len = utf8::ValidLength(in, i);
      out.append(len == 0 ? kReplacement : in.substr(i, len));
      i += len == 0 ? 1 : len;
    } else {
      out.push_back(static_cast<char>(c));
      ++i;
    }
  }
  return out;
}

}  // namespace quarn::records
