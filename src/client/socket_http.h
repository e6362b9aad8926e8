// One HTTP/1.1 exchange over a plain TCP connection: what a request to an
// http URL without a proxy needs, without loading libcurl and the thirty
// libraries it brings. Not for use outside src/client.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/http_url.h"

namespace quarn::client {

// One request and its answer, before any redirect is followed.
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

HopResult SocketExchange(const PlainHTTPURL& url, const std::string& method,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::optional<std::string>& body, std::chrono::steady_clock::time_point deadline,
                         std::chrono::milliseconds timeout);

// Reads one response from a connected socket: the head (passing over 1xx
// interim answers), the body however it is framed, gzip undone.
HopResult ReadHTTPResponse(int fd, std::chrono::steady_clock::time_point deadline,
                           std::chrono::milliseconds timeout);

// What a request that ran out of time reports, before the response head
// or while the body was read.
std::string TimeoutCause(std::chrono::milliseconds timeout, bool afterHead);

// A Content-Length value (spaces around it allowed), or nullopt when it is
// not a decimal number of at most 19 digits.
std::optional<unsigned long long> ParseContentLength(std::string_view value);

// Room for a body whose announced length is `announced` (a Content-Length
// value), capped so that a lying server cannot make us reserve much.
void ReserveBody(std::string& body, unsigned long long announced);

}  // namespace quarn::client
