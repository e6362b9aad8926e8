// The HTTP transport behind Client. The rest of the program never sees the
// HTTP library; tests can swap in their own transport.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace quarn::client {

struct HTTPRequest {
  std::string method;  // "GET", "POST", "DELETE"
  std::string url;     // base URL and path, concatenated
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HTTPResponse {
  long status = 0;
  std::string body;  // decompressed
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Errors carry the full message of the failing step, for example
  // "request failed: Get \"URL\": cause" or "failed to read response: ...".
  virtual Result<HTTPResponse> Do(const HTTPRequest& request) = 0;
};

// The program's transport: plain-HTTP requests that no proxy may take go
// over a socket of its own; HTTPS and proxied requests through libcurl,
// loaded with dlopen on the first such request. Redirects are followed
// here, each hop over whichever fits. `timeout` covers the whole request.
std::unique_ptr<Transport> NewHTTPTransport(std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The same with libcurl for every request.
std::unique_ptr<Transport> NewCurlTransport(std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace quarn::client
