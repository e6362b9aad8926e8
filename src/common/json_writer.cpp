/*
 * Escapes text for JSON in one pass, copying stretches that need no escape whole. `start` marks
 * the first byte not yet written and `i` the byte under test; each escape flushes the stretch
 * before it, then moves `start` past what it replaced, and a last flush writes the tail.
 */
#include "common/json_writer.h"

#include "common/utf8.h"

namespace quarn::json {

void AppendJSONString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t start = 0;
  std::size_t i = 0;
  auto flush = [&] { out.append(s.data() + start, i - start); };
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flush();
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    std::size_t len = utf8::ValidLength(s, i);
    if (len == 0) {
      flush();
      out += "\\ufffd";
      // Steps over one byte only, so a valid character right after a broken sequence survives.
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in some readers of JSON text.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush();
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
      start = i;
      continue;
    }
    i += len;
  }
  flush();
  out.push_back('"');
}

}  // namespace quarn::json
