// The request policy above both transports: which one takes each hop,
// redirects, which headers follow them, and the proxy variables.
#include "http/transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <string_view>

#include "curl_exchange.h"
#include "http/http_url.h"
#include "socket_http.h"
#include "http/tls.h"
#include "http/trust.h"
#include "common/ascii.h"
#include "common/quote.h"

namespace quarn::http {

namespace {

using ascii::IsHex;
using ascii::Lower;

// "GET" -> "Get", as request errors name the method.
std::string methodWord(std::string_view method) {
  std::string out = Lower(method);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// Error texts show the URL with any password in it replaced.
std::string redact(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::size_t start = scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start + colon + 1)) + "***" + std::string(url.substr(start + at));
}

// The scheme of a URL text, lower-cased, or "" when it has none.
std::string schemeOf(std::string_view url) {
  std::size_t i = 0;
  if (url.empty() || !ascii::IsAlpha(url[0])) return "";
  while (i < url.size() && (ascii::IsAlpha(url[i]) || ascii::IsDigit(url[i]) || url[i] == '+' || url[i] == '-' ||
                            url[i] == '.'))
    ++i;
  if (i >= url.size() || url[i] != ':') return "";
  return Lower(url.substr(0, i));
}

// A "%" not followed by two hex digits, outside the query (which servers
// take as it is).
std::optional<std::string> badEscape(std::string_view url) {
  const std::size_t q = url.find('?');
  const std::size_t f = url.find('#', q == std::string_view::npos ? 0 : q);
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (q != std::string_view::npos && i > q && (f == std::string_view::npos || i < f)) continue;
    if (url[i] == '%' && !(i + 2 < url.size() && IsHex(url[i + 1]) && IsHex(url[i + 2])))
      return std::string(url.substr(i, 3));
  }
  return std::nullopt;
}

// No URL holds a control byte (C0 or DEL) unescaped, and the C interfaces
// below (libcurl, the resolver, OpenSSL's name check) would read a NUL as
// the end of the text: such a text is refused whole, never cut.
bool hasControlByte(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

constexpr std::string_view kControlByte = "invalid control character in URL";

// Why a URL text cannot be read as one, before either transport sees it.
std::optional<std::string> unparsable(std::string_view url) {
  if (hasControlByte(url)) return "parse " + Quote(redact(url)) + ": " + std::string(kControlByte);
  if (auto bad = badEscape(url)) return "parse " + Quote(redact(url)) + ": invalid URL escape " + Quote(*bad);
  return std::nullopt;
}

bool validHeaderValue(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool isIPAddress(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  if (host.empty()) return false;
  for (char c : host)
    if (!(ascii::IsDigit(c) || c == '.')) return false;
  return true;
}

// Where a request went first; credentials follow a redirect only to the
// same scheme and port and to the same host or one of its subdomains (an
// IP address has none). A change of scheme or port may hand the next hop
// to another server, or to clear text.
struct Origin {
  std::string scheme, host, port;
  bool trusts(const Origin& dest) const {
    if (dest.scheme != scheme || dest.port != port) return false;
    if (dest.host == host) return true;
    if (isIPAddress(host) || isIPAddress(dest.host)) return false;
    return dest.host.size() > host.size() && dest.host.ends_with(host) &&
           dest.host[dest.host.size() - host.size() - 1] == '.';
  }
};

bool sensitiveOnRedirect(std::string_view name) {
  std::string n = Lower(name);
  return n == "authorization" || n == "www-authenticate" || n == "cookie" || n == "cookie2";
}

// By what the host is, never by how its text starts: "127.evil.test" may
// resolve anywhere. An address literal, read as the connection reads it,
// in 127.0.0.0/8, ::1 or ::ffff:127.0.0.0/104; or a localhost name.
bool isLoopback(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string name = Lower(host);
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
  bool loopback = false;
  if (found->ai_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    loopback = (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  } else if (found->ai_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr;
    loopback = IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
  }
  freeaddrinfo(found);
  return loopback;
}

// The first of the variables that is set and not empty, else "".
std::string envFirst(const char* upper, const char* lower) {
  for (const char* name : {upper, lower})
    if (const char* v = std::getenv(name); v && *v) return v;
  return "";
}

// A proxy setting as messages show it: without the user name and password.
std::string withoutUserinfo(std::string_view proxy) {
  const auto scheme = proxy.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const auto end = proxy.find_first_of("/?#", start);
  const auto at = proxy.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(proxy);
  return std::string(proxy.substr(0, start)) + std::string(proxy.substr(at + 1));
}

// The proxy for a request by its scheme: HTTPS_PROXY or HTTP_PROXY, in
// upper or lower case. ALL_PROXY is not one of them. Loopback never goes
// through a proxy. A proxy setting, or a NO_PROXY beside it, that holds a
// control byte fails the request.
Result<std::string> proxyFor(const std::string& scheme, const std::string& host) {
  if (isLoopback(host)) return std::string();
  std::string proxy = scheme == "https" ? envFirst("HTTPS_PROXY", "https_proxy") : envFirst("HTTP_PROXY", "http_proxy");
  if (proxy.empty()) return proxy;
  if (hasControlByte(proxy))
    return Fail("invalid proxy address " + Quote(withoutUserinfo(proxy)) + ": " + std::string(kControlByte));
  if (const std::string noProxy = envFirst("NO_PROXY", "no_proxy"); hasControlByte(noProxy))
    return Fail("invalid NO_PROXY " + Quote(noProxy) + ": control character in the list");
  return proxy;
}

class HTTPTransport : public Transport {
 public:
  explicit HTTPTransport(TransportOptions options) : options_(std::move(options)), curl_(options_.curlLibrary) {}

  Result<HTTPResponse> Do(const HTTPRequest& request) override;

 private:
  const Trust& trust() {
    if (!trust_) trust_ = SystemTrust();
    return *trust_;
  }

  TransportOptions options_;
  CurlSession curl_;
  std::optional<Trust> trust_;
  std::unique_ptr<TLSContext> tls_;
};

Result<HTTPResponse> HTTPTransport::Do(const HTTPRequest& request) {
  const std::string op = methodWord(request.method.empty() ? "GET" : request.method);
  std::string url = request.url;
  auto sendError = [&](std::string_view cause) {
    return Fail("request failed: " + op + " " + Quote(redact(url)) + ": " + std::string(cause));
  };

  for (const auto& [name, value] : request.headers)
    if (!validHeaderValue(value)) return sendError("invalid header field value for " + Quote(name));

  const auto deadline = Clock::now() + options_.timeout;
  const HopLimits limits{options_.timeout, options_.maxBody};
  std::string method = request.method.empty() ? "GET" : request.method;
  std::optional<std::string> body = request.body;
  Origin initial;

  for (int redirects = 0;; ++redirects) {
    const bool first = redirects == 0;
    const std::string scheme = schemeOf(url);

    if (auto why = unparsable(url)) {
      if (first) return Fail("failed to create request: " + *why);
      return sendError(*why);
    }
    if (scheme != "http" && scheme != "https") return sendError("unsupported protocol scheme " + Quote(scheme));
    std::string_view afterScheme = std::string_view(url).substr(scheme.size() + 1);
    if (!afterScheme.starts_with("//") || afterScheme.size() == 2 || afterScheme[2] == '/' || afterScheme[2] == '?' ||
        afterScheme[2] == '#')
      return sendError("no Host in request URL");

    // Our own code takes the hop unless a proxy does or the URL needs
    // libcurl's encoding.
    Origin here{scheme, "", ""};
    std::optional<HTTPURL> own;
    if (options_.sockets) own = ParseHTTPURL(url);
    std::string proxy;
    if (own) {
      auto chosen = proxyFor(scheme, own->host);
      if (!chosen) return sendError(chosen.error().message);
      proxy = std::move(*chosen);
      if (!proxy.empty()) own.reset();
    }
    if (own) {
      here.host = own->host;
      here.port = own->port;
    } else {
      if (auto loaded = curl_.Load(); !loaded) return sendError(loaded.error().message);
      auto target = curl_.Parse(url, redact(url));
      if (!target) {
        if (first) return FailWrap("failed to create request", target.error());
        return sendError(target.error().message);
      }
      here.host = std::move(target->host);
      here.port = std::move(target->port);
      if (proxy.empty()) {
        auto chosen = proxyFor(scheme, here.host);
        if (!chosen) return sendError(chosen.error().message);
        proxy = std::move(*chosen);
      }
    }
    if (here.host.empty()) return sendError("no Host in request URL");
    if (first) initial = here;

    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return sendError(TimeoutCause(options_.timeout, false));

    Headers headers;
    const bool keepCredentials = initial.trusts(here);
    for (const auto& header : request.headers)
      if (keepCredentials || !sensitiveOnRedirect(header.first)) headers.push_back(header);

    std::string next;
    HopResult hop;
    if (own) {
      if (own->tls && !tls_) {
        auto made = TLSContext::Create(trust());
        if (!made) return sendError(made.error().message);
        tls_ = std::move(*made);
      }
      hop = SocketExchange(*own, method, headers, body, deadline, limits, options_.resolver, tls_.get(),
                           request.sink);
    } else {
      hop = curl_.Exchange(method, headers, body, proxy, envFirst("NO_PROXY", "no_proxy"),
                           trust(), remaining, limits, request.sink, next);
    }
    if (!hop) {
      if (hop.error().afterHead) return Fail("failed to read response: " + hop.error().cause);
      return sendError(hop.error().cause);
    }

    const long status = hop->status;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || hop->location.empty()) return HTTPResponse{status, std::move(hop->body)};

    if (hasControlByte(hop->location))
      return sendError("failed to parse Location header " + Quote(redact(hop->location)) + ": " +
                       std::string(kControlByte));
    if (own) next = ResolveReference(url, hop->location);
    if (next.empty()) return sendError("failed to parse Location header " + Quote(hop->location));
    url = std::move(next);
    if (redirects + 1 >= 10) return sendError("stopped after 10 redirects");
    if (status <= 303) {
      if (method != "GET" && method != "HEAD") method = "GET";
      body.reset();
    }
  }
}

}  // namespace

std::unique_ptr<Transport> NewTransport(TransportOptions options) {
  return std::make_unique<HTTPTransport>(std::move(options));
}

std::unique_ptr<Transport> NewHTTPTransport(std::chrono::milliseconds timeout) {
  TransportOptions options;
  options.timeout = timeout;
  return NewTransport(std::move(options));
}

}  // namespace quarn::http
