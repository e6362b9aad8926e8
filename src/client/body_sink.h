// A reply body taken as it arrives, between a transport and a decoder.
#pragma once

#include <cstddef>
#include <string>

namespace quarn::client {

// Where a body that is still arriving comes from: More appends its next
// bytes to the string the sink was given, never beyond the capacity that
// string had then, so the string's bytes never move.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // How many bytes were appended; 0 once the body is over. A failed read
  // also ends it: the exchange then reports the failure, not the sink.
  virtual std::size_t More(std::string& body) = 0;
};

// Takes a successful reply's body as it arrives instead of all at once, so
// that it is decoded while the rest is still on its way. A transport may
// hand a body over this way (a 2xx reply that is not compressed) or return
// it whole as before; the sink knows which by whether Take was called.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // `body` may hold what has arrived so far and has room for all of it;
  // `length` is the body's announced length, 0 when none was announced.
  virtual void Take(std::string body, std::size_t length, BodySource& source) = 0;
};

}  // namespace quarn::client
