// The HTTP transport behind the service's operations. The rest of the program never sees the
// HTTP library; tests can swap in their own transport.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "http/body_sink.h"
#include "http/net.h"

namespace quarn::http {

struct HTTPRequest {
  std::string method;  // "GET", "POST", "DELETE"
  std::string url;     // base URL and path, concatenated
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Where a successful reply's body goes, when given: the transport hands
  // it over as it arrives (BodySink) instead of returning it.
  BodySink* sink = nullptr;
};

struct HTTPResponse {
  long status = 0;
  std::string body;  // decompressed; empty when the sink took it
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Errors carry the full message of the failing step, for example
  // "request failed: Get \"URL\": cause" or "failed to read response: ...".
  virtual Result<HTTPResponse> Do(const HTTPRequest& request) = 0;
};

// No reply body, after decompression, may be larger than this.
inline constexpr std::size_t kMaxResponseBody = std::size_t{256} << 20;

struct TransportOptions {
  std::chrono::milliseconds timeout = std::chrono::seconds(60);  // the whole request, redirects included
  std::size_t maxBody = kMaxResponseBody;
  bool sockets = true;  // false: libcurl for every request
  const char* curlLibrary = "libcurl.so.4";
  Resolver resolver;  // empty: the system's resolver
};

// The program's transport: requests that no proxy takes go over our own
// HTTP/1.1 code, plain or over the system's OpenSSL; those through a proxy
// (and URLs our code does not send as written) through libcurl. Each
// library is loaded with dlopen on the first request that needs it.
// Redirects are followed here, each hop over whichever fits.
std::unique_ptr<Transport> NewTransport(TransportOptions options);

std::unique_ptr<Transport> NewHTTPTransport(std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace quarn::http
