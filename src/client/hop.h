// One request and its answer, before any redirect is followed: what both
// transports (our own HTTP/1.1 code and libcurl) return, and the limits
// they share. Not for use outside src/client.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::client {

using Headers = std::vector<std::pair<std::string, std::string>>;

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

// Room for a body whose announced length is `announced` (a Content-Length
// value), capped at `maxBody` so that a lying server cannot make us
// reserve much.
void ReserveBody(std::string& body, unsigned long long announced, std::size_t maxBody);

// Room for the largest body allowed, for one whose length was not
// announced and whose bytes must not move once there: address space, which
// costs memory only where it is written, backed by huge pages where it is.
// Leaves `body` as it was when the room cannot be had.
void ReserveLargest(std::string& body, std::size_t maxBody);

}  // namespace quarn::client
