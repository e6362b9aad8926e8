#include "term/visible.h"

#include "common/utf8.h"
#include "term/width.h"

namespace quarn::term {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool IsC0OrDel(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F; }

// The code points above ASCII that are written as \u and four hex digits.
bool IsShownAsEscape(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The length of the run from `pos` that is written unchanged, up to the
// first character that ends at or past `max` bytes.
std::size_t PlainRun(std::string_view text, std::size_t pos, std::size_t max = std::string_view::npos) {
  std::size_t i = pos;
  while (i < text.size() && i - pos < max) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (IsC0OrDel(c)) break;
      ++i;
      continue;
    }
    std::size_t length;
    const char32_t cp = utf8::Decode(text, i, length);
    if (cp == utf8::kInvalid ? (c >= 0x80 && c <= 0x9F) : IsShownAsEscape(cp)) break;
    i += length;
  }
  return i - pos;
}

}  // namespace

std::size_t AppendVisibleUpTo(std::string_view text, std::string& out, std::size_t max) {
  std::size_t i = 0;
  while (i < text.size() && out.size() < max) {
    const std::size_t plain = PlainRun(text, i, max - out.size());
    out.append(text.substr(i, plain));
    i += plain;
    if (i == text.size() || out.size() >= max) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back('^');
      out.push_back(c == 0x7F ? '?' : static_cast<char>(c + 0x40));
      ++i;
      continue;
    }
    std::size_t length;
    const char32_t cp = utf8::Decode(text, i, length);
    if (cp == utf8::kInvalid) {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.append("\\u");
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
    }
    i += length;
  }
  return i;
}

bool HasControls(std::string_view text) { return PlainRun(text, 0) != text.size(); }

void AppendVisible(std::string_view text, std::string& out) { AppendVisibleUpTo(text, out, std::string::npos); }

std::string Visible(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendVisible(text, out);
  return out;
}

void WriteOutsideText(Console& console, std::string_view text) {
  if (!console.outTerminal || !HasControls(text)) {
    console.out << text;
    return;
  }
  std::string buffer;
  ForEachVisiblePiece(text, buffer, [&](std::string_view piece) { console.out << piece; });
}

std::size_t VisibleDisplayWidth(std::string_view text, bool eastAsian) {
  // The visible form is the plain runs as they are and ASCII escapes, which
  // hold no ESC: its width is that of each run (a run ends at a character's
  // end, and an escape begins with no continuation byte, so a character is
  // decoded the same in the run as in the whole) plus a column an escape byte.
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t plain = PlainRun(text, i);
    width += DisplayWidth(text.substr(i, plain), eastAsian);
    i += plain;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      width += 2;  // ^X
      ++i;
      continue;
    }
    std::size_t length;
    width += utf8::Decode(text, i, length) == utf8::kInvalid ? 4 : 6;  // \xhh, \uhhhh
    i += length;
  }
  return width;
}

void VisibleOutput::put(const char* data, std::size_t size) {
  const std::string_view text(data, size);
  if (!HasControls(text)) {
    inner_.write(data, size);
  } else {
    // In pieces, each to a character's end: the visible form of a whole
    // error body would be up to four times its size.
    ForEachVisiblePiece(text, buffer_, [&](std::string_view piece) { inner_.write(piece.data(), piece.size()); });
  }
  if (inner_.failed()) fail(inner_.failure());
}

}  // namespace quarn::term
