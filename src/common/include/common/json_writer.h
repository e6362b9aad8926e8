// Writing JSON text with the escaping the service protocol fixes: one-line
// objects, keys in the order written, no white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::json {

// Appends s as a JSON string (quotes included): quote, backslash and control
// characters escaped, <, > and & as \u003c, \u003e and \u0026, U+2028 and
// U+2029 escaped, each byte that is not valid UTF-8 as \ufffd.
void AppendJSONString(std::string& out, std::string_view s);

// The most PutJSONString writes for `s`: \u00XX for each byte, and the quotes.
constexpr std::size_t JSONStringRoom(std::string_view s) { return 6 * s.size() + 2; }

// Writes what AppendJSONString appends at `w`, which has JSONStringRoom(s)
// bytes free, and returns the end of it. Runs of bytes that need no escape
// are copied at once.
char* PutJSONString(char* w, std::string_view s);

// Writes `{"k":v,...}`: each field's key and its value.
class ObjectWriter {
 public:
  ObjectWriter() { out_.push_back('{'); }
  ObjectWriter& text(std::string_view key, std::string_view value) {
    this->key(key);
    AppendJSONString(out_, value);
    return *this;
  }
  // `json` is an already encoded value.
  ObjectWriter& raw(std::string_view key, std::string_view json) {
    this->key(key);
    out_ += json;
    return *this;
  }
  std::string done() {
    out_.push_back('}');
    return std::move(out_);
  }

 private:
  void key(std::string_view key) {
    if (out_.size() > 1) out_.push_back(',');
    out_.push_back('"');
    out_ += key;
    out_ += "\":";
  }
  std::string out_;
};

}  // namespace quarn::json
