// One exchange through libcurl: what takes a request that goes through a
// proxy, or a URL our own HTTP/1.1 code does not send as written.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/error.h"
#include "curl_api.h"
#include "hop.h"
#include "http/body_sink.h"
#include "http/trust.h"

namespace quarn::http {

class CurlSession {
 public:
  explicit CurlSession(const char* soname) : soname_(soname) {}
  ~CurlSession();
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  // Loads libcurl on first use; "libcurl could not be loaded: ..." else.
  Status Load();

  struct Target {
    std::string host;  // lower-case, an IPv6 address without brackets
    std::string port;  // the scheme's default when the URL has none
  };

  // Takes the hop's URL as libcurl reads it; "parse \"SHOWN\": why" when
  // it cannot be read.
  Result<Target> Parse(const std::string& url, const std::string& shown);

  // Sends the parsed URL's request. `proxy` is used as given ("" for a
  // direct connection), `noProxy` likewise, so libcurl reads no variable
  // of its own. A successful body goes to `sink`, when there is one. The
  // resolved redirect target, if any, lands in `next`.
  HopResult Exchange(const std::string& method, const Headers& headers, const std::optional<std::string>& body,
                     const std::string& proxy, const std::string& noProxy, const Trust& trust,
                     std::chrono::milliseconds remaining, const HopLimits& limits, BodySink* sink,
                     std::string& next);

 private:
  // The proxy as messages name it (host and port), and whether the
  // setting holds credentials.
  struct ProxyName {
    std::string name;
    bool credentials;
  };
  ProxyName proxyName(const std::string& proxy) const;
  // What a failed transfer reports.
  std::string failure(CURLcode rc, const char* errbuf, const std::string& proxy, const Trust& trust) const;

  const char* soname_;
  const CurlAPI* api_ = nullptr;
  CURL* easy_ = nullptr;
  CURLU* url_ = nullptr;
  bool tls_ = false;  // the parsed URL is https
};

}  // namespace quarn::http
