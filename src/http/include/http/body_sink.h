// The transport's side of a reply body: the one thing it hands a
// successful body to, whoever decodes it.
#pragma once

#include <cstddef>

#include "common/reply_buffer.h"

namespace quarn::http {

// Takes a successful reply's body as it arrives, to decode it while the
// rest is still on its way.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // `body` may already hold the first bytes; `source` gives the rest.
  // `length` is the announced length, 0 when none was announced; the
  // reply may take at most `limit` bytes, its body and its records.
  virtual void Take(ReplyBuffer body, std::size_t length, BodySource& source, std::size_t limit) = 0;
  // Whether the body's bytes are kept, so that all of its room is written
  // (then it may be put on huge pages), or read through a window at its
  // start that is written over and over.
  virtual bool KeepsBody() const { return true; }
};

}  // namespace quarn::http
