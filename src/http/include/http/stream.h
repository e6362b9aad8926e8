// The byte stream an HTTP/1.1 exchange runs over: a TCP connection, or TLS
// on top of one. Every read and write is bounded by the request's deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quarn::http {

using Clock = std::chrono::steady_clock;

// When the request runs out of time, and what it then reports; the reader
// changes the text once the response head has arrived.
struct Deadline {
  Clock::time_point at;
  std::string cause;

  // Milliseconds left, 0 when the time is up, for poll().
  int millisLeft() const;
};

class Stream {
 public:
  virtual ~Stream() = default;
  // Up to n bytes into p; 0 at the end of the stream.
  virtual Result<std::size_t> Read(char* p, std::size_t n) = 0;
  virtual Status Write(std::string_view data) = 0;
};

}  // namespace quarn::http
