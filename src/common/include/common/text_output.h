// Where a command's text goes: the process's standard output and error, or
// a string in tests. Not std::ostream: building any standard stream sets up
// the whole C++ locale, which costs as much as the rest of a command's
// start-up together. Writing never throws; a write that fails (a closed
// pipe, a full disk) marks the output failed, keeps why, and what follows
// is dropped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn {

class TextOutput {
 public:
  virtual ~TextOutput() = default;

  TextOutput& operator<<(std::string_view s) {
    write(s.data(), s.size());
    return *this;
  }
  TextOutput& operator<<(const char* s) { return *this << std::string_view(s); }
  TextOutput& operator<<(const std::string& s) { return *this << std::string_view(s); }
  TextOutput& operator<<(char c) {
    write(&c, 1);
    return *this;
  }

  void write(const char* data, std::size_t size) {
    if (!failed_ && size > 0) put(data, size);
  }
  virtual void flush() {}
  bool failed() const { return failed_; }
  // The errno of the write that failed; 0 when it is not known.
  int failure() const { return failure_; }

 protected:
  virtual void put(const char* data, std::size_t size) = 0;
  void fail(int code) {
    failed_ = true;
    failure_ = code;
  }
  bool failed_ = false;
  int failure_ = 0;
};

// Collects everything written.
class StringOutput final : public TextOutput {
 public:
  const std::string& str() const { return text_; }
  void clear() { text_.clear(); }

 private:
  void put(const char* data, std::size_t size) override { text_.append(data, size); }
  std::string text_;
};

// File descriptor 1, buffered in a bounded buffer: written when the buffer
// is full, by flush(), before anything goes to StandardError(), and at exit.
TextOutput& StandardOutput();
// File descriptor 2, written at once, like the C library's stderr; what
// StandardOutput() holds goes out first, so the two keep their order when
// they share a pipe or a terminal.
TextOutput& StandardError();

}  // namespace quarn
