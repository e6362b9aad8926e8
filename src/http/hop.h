// One request and its answer, before any redirect is followed: what both
// transports (our own HTTP/1.1 code and libcurl) return, and the limits
// they share.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace quarn::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The body of a reply that goes to no sink (an error's, which its message
// shows whole), as text. Its room, for the largest body allowed and the
// message's lead-ins, is taken when it is made (untouched, it costs no
// memory), so the text never moves while it is read or prefixed: there is
// one copy of the body however large it is.
class ReplyText {
 public:
  explicit ReplyText(std::size_t maxBody) : max_(maxBody), text_(LeadRoom::Reserve(maxBody)) {}
  // Adds `bytes`; false, and nothing added, when they would pass the
  // largest body.
  bool Append(std::string_view bytes) {
    if (bytes.size() > max_ - text_.size()) return false;
    text_.append(bytes);
    return true;
  }
  std::string Take() && { return std::move(text_); }

 private:
  std::size_t max_;
  std::string text_;
};

struct HopResponse {
  long status = 0;
  std::string location;  // the Location header, "" when there is none
  std::string body;      // decompressed
};

// Why an exchange failed, and whether the response head had arrived: the
// two cases are reported differently.
struct HopError {
  bool afterHead = false;
  std::string cause;
};

using HopResult = std::expected<HopResponse, HopError>;

struct HopLimits {
  std::chrono::milliseconds timeout;  // of the whole request, for messages
  std::size_t maxBody;                // bytes of body after decompression
};

// What a request that ran out of time reports, before the response head
// or while the body was read.
std::string TimeoutCause(std::chrono::milliseconds timeout, bool afterHead);

// What a body beyond the limit reports.
std::string BodyTooLarge(std::size_t maxBody);

// A Content-Length value (spaces around it allowed), or nullopt when it is
// not a decimal number of at most 19 digits.
std::optional<unsigned long long> ParseContentLength(std::string_view value);

}  // namespace quarn::http
