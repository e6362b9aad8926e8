// Text that came from outside (the service's records and error bodies) on
// its way to a terminal. Control characters there could move the cursor,
// overwrite or clear what the user sees, set the window title or hide text,
// so on a terminal they are written in a visible form instead:
//
//   C0 controls except TAB and LF, and DEL   caret form: ESC ^[, CR ^M, NUL ^@, DEL ^?
//   C1 controls U+0080-U+009F                 \u0080 ... \u009f
//   bidirectional embeddings, overrides and
//   isolates U+202A-U+202E, U+2066-U+2069,
//   line and paragraph separators U+2028,
//   U+2029                                    \u202a ... \u2069 (they reorder or break
//                                             what is shown around them)
//   a byte 0x80-0x9F outside valid UTF-8      \x80 ... \x9f (a C1 control to 8-bit terminals)
//
// Everything else, TAB and LF included, is written as it is. Where the
// stream is not a terminal nothing is changed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/text_output.h"
#include "term/console.h"

namespace quarn::term {

// Whether `text` holds anything the visible form changes.
bool HasControls(std::string_view text);

// `text` in the visible form, appended to `out`.
void AppendVisible(std::string_view text, std::string& out);
std::string Visible(std::string_view text);

// The visible form of a text can be three times its size (a C1 control of
// two bytes is six), so a long text is written in pieces of about this many
// bytes instead of one copy.
inline constexpr std::size_t kVisiblePiece = 64 << 10;

// Appends the visible form of `text` to `out` until `out` holds `max` bytes
// or more, always to the end of a character (so at most 6 bytes past `max`);
// returns how much of `text` it took.
std::size_t AppendVisibleUpTo(std::string_view text, std::string& out, std::size_t max);

// Calls put(piece) with the visible form of `text` in order, in pieces of at
// most kVisiblePiece + 6 bytes, each to a character's end; `buffer` is the
// caller's scratch, kept for the next call.
template <class Put>
void ForEachVisiblePiece(std::string_view text, std::string& buffer, Put&& put) {
  while (!text.empty()) {
    buffer.clear();
    text.remove_prefix(AppendVisibleUpTo(text, buffer, kVisiblePiece));
    put(std::string_view(buffer));
  }
}

// The display width (width.h) of Visible(text), without making it.
std::size_t VisibleDisplayWidth(std::string_view text, bool eastAsian);

// Outside text on standard output: visible when it is a terminal, else as it is.
void WriteOutsideText(Console& console, std::string_view text);

// A sink that writes everything in the visible form to another one; main puts
// it in front of standard error when that is a terminal, so every error line
// (which may quote a service's reply) is safe. Safe at any split of the text
// into writes: a C1 character cut in two comes out as two visible pieces.
class VisibleOutput final : public TextOutput {
 public:
  explicit VisibleOutput(TextOutput& inner) : inner_(inner) {}
  void flush() override { inner_.flush(); }

 private:
  void put(const char* data, std::size_t size) override;

  TextOutput& inner_;
  std::string buffer_;
};

}  // namespace quarn::term
