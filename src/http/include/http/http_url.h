// http and https URLs as our own HTTP/1.1 code handles them, and how a
// Location reference resolves against the URL it answered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarn::http {

struct HTTPURL {
  bool tls = false;        // https
  std::string host;        // lower-case; an IPv6 address without brackets
  std::string port;        // decimal, the scheme's default when the URL has none
  std::string hostHeader;  // the Host header's value
  std::string target;      // path and query as sent, never empty
};

// An http or https URL our own code can send exactly as written: an ASCII
// host name or address, an optional port from 1 to 65535, no user name,
// and a path and query of visible ASCII only. Anything else is left to
// libcurl, which encodes and checks the rest (nullopt).
std::optional<HTTPURL> ParseHTTPURL(std::string_view url);

// The absolute URL a reference (a Location value) names relative to `base`,
// an absolute URL, with "." and ".." segments of the result removed. The
// fragment of either is dropped.
std::string ResolveReference(std::string_view base, std::string_view ref);

}  // namespace quarn::http
