// The request policy above both transports: which one takes each hop,
// redirects, which headers follow them, and the proxy variables.
#include "http/transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <string_view>

#include "common/ascii.h"
#include "common/quote.h"
#include "curl_exchange.h"
#include "http/http_url.h"
#include "http/status.h"
#include "http/tls.h"
#include "http/trust.h"
#include "socket_http.h"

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

// How a request's failures read: "request failed: Get "URL": cause", with
// the URL of the hop that failed, any password in it replaced.
class Failure {
 public:
  Failure(std::string op, const std::string& url) : op_(std::move(op)), url_(url) {}
  std::unexpected<Error> operator()(std::string_view cause) const {
    return Fail("request failed: " + op_ + " " + Quote(redact(url_)) + ": " + std::string(cause));
  }

 private:
  std::string op_;
  const std::string& url_;
};

// The scheme of a URL either transport could send, or why it cannot be
// sent. The first URL's faults are the request's own; a redirect's fail
// the request.
Result<std::string> checkedScheme(const std::string& url, bool first, const Failure& fail) {
  if (auto why = unparsable(url)) {
    if (first) return Fail("failed to create request: " + *why);
    return fail(*why);
  }
  std::string scheme = schemeOf(url);
  if (scheme != "http" && scheme != "https") return fail("unsupported protocol scheme " + Quote(scheme));
  const std::string_view afterScheme = std::string_view(url).substr(scheme.size() + 1);
  if (!afterScheme.starts_with("//") || afterScheme.size() == 2 || afterScheme[2] == '/' || afterScheme[2] == '?' ||
      afterScheme[2] == '#')
    return fail("no Host in request URL");
  return scheme;
}

// Which headers go with a hop: credentials only where the first hop's
// origin trusts this one.
Headers forwarded(const Headers& headers, const Origin& initial, const Origin& here) {
  const bool keepCredentials = initial.trusts(here);
  Headers out;
  for (const auto& header : headers)
    if (keepCredentials || !sensitiveOnRedirect(header.first)) out.push_back(header);
  return out;
}

// Where a redirect leads: the Location resolved against the URL it answered
// (libcurl resolves its own and gives it as `curlNext`).
Result<std::string> redirectTarget(const std::string& url, const std::string& location, bool own, std::string curlNext,
                                   const Failure& fail) {
  if (hasControlByte(location))
    return fail("failed to parse Location header " + Quote(redact(location)) + ": " + std::string(kControlByte));
  std::string next = own ? ResolveReference(url, location) : std::move(curlNext);
  if (next.empty()) return fail("failed to parse Location header " + Quote(location));
  return next;
}

// One hop's way out: our own HTTP/1.1 code (`own`), or libcurl, directly
// or through `proxy`; `origin` is where it goes.
struct Route {
  Origin origin;
  std::optional<HTTPURL> own;
  std::string proxy;
};

// What a hop sends.
struct Hop {
  std::string method;
  Headers headers;
  std::optional<std::string> body;
};

class HTTPTransport : public Transport {
 public:
  explicit HTTPTransport(TransportOptions options) : options_(std::move(options)), curl_(options_.curlLibrary) {}

  Result<HTTPResponse> Do(const HTTPRequest& request) override;

 private:
  const Trust& trust() {
    if (!trust_) trust_ = SystemTrust();
    return *trust_;
  }
  Result<Route> route(const std::string& url, const std::string& scheme, bool first, const Failure& fail);
  Result<HopResponse> exchange(const Route& route, const Hop& hop, Clock::time_point deadline, BodySink* sink,
                               std::string& curlNext, const Failure& fail);

  TransportOptions options_;
  CurlSession curl_;
  std::optional<Trust> trust_;
  std::unique_ptr<TLSContext> tls_;
};

// Our own code takes the hop unless a proxy does or the URL needs libcurl's
// encoding.
Result<Route> HTTPTransport::route(const std::string& url, const std::string& scheme, bool first,
                                   const Failure& fail) {
  Route r{{scheme, "", ""}, std::nullopt, ""};
  if (options_.sockets) r.own = ParseHTTPURL(url);
  if (r.own) {
    auto chosen = proxyFor(scheme, r.own->host);
    if (!chosen) return fail(chosen.error().message);
    r.proxy = std::move(*chosen);
    if (!r.proxy.empty()) r.own.reset();
  }
  if (r.own) {
    r.origin.host = r.own->host;
    r.origin.port = r.own->port;
  } else {
    if (auto loaded = curl_.Load(); !loaded) return fail(loaded.error().message);
    auto target = curl_.Parse(url, redact(url));
    if (!target) {
      if (first) return FailWrap("failed to create request", target.error());
      return fail(target.error().message);
    }
    r.origin.host = std::move(target->host);
    r.origin.port = std::move(target->port);
    if (r.proxy.empty()) {
      auto chosen = proxyFor(scheme, r.origin.host);
      if (!chosen) return fail(chosen.error().message);
      r.proxy = std::move(*chosen);
    }
  }
  if (r.origin.host.empty()) return fail("no Host in request URL");
  return r;
}

Result<HopResponse> HTTPTransport::exchange(const Route& route, const Hop& hop, Clock::time_point deadline,
                                            BodySink* sink, std::string& curlNext, const Failure& fail) {
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (remaining.count() <= 0) return fail(TimeoutCause(options_.timeout, false));
  const HopLimits limits{options_.timeout, options_.maxBody};
  HopResult answer;
  if (route.own) {
    if (route.own->tls && !tls_) {
      auto made = TLSContext::Create(trust());
      if (!made) return fail(made.error().message);
      tls_ = std::move(*made);
    }
    answer = SocketExchange(*route.own, hop.method, hop.headers, hop.body, deadline, limits, options_.resolver,
                            tls_.get(), sink);
  } else {
    answer = curl_.Exchange(hop.method, hop.headers, hop.body, route.proxy, envFirst("NO_PROXY", "no_proxy"),
                            trust(), remaining, limits, sink, curlNext);
  }
  if (!answer) {
    if (answer.error().afterHead) return Fail("failed to read response: " + answer.error().cause);
    return fail(answer.error().cause);
  }
  return std::move(*answer);
}

Result<HTTPResponse> HTTPTransport::Do(const HTTPRequest& request) {
  std::string url = request.url;
  const Failure fail(methodWord(request.method.empty() ? "GET" : request.method), url);
  for (const auto& [name, value] : request.headers)
    if (!validHeaderValue(value)) return fail("invalid header field value for " + Quote(name));

  const auto deadline = Clock::now() + options_.timeout;
  Hop hop{request.method.empty() ? "GET" : request.method, {}, request.body};
  Origin initial;
  for (int redirects = 0;; ++redirects) {
    const bool first = redirects == 0;
    auto scheme = checkedScheme(url, first, fail);
    if (!scheme) return std::unexpected(std::move(scheme).error());
    auto way = route(url, *scheme, first, fail);
    if (!way) return std::unexpected(std::move(way).error());
    if (first) initial = way->origin;
    hop.headers = forwarded(request.headers, initial, way->origin);

    std::string curlNext;
    auto answer = exchange(*way, hop, deadline, request.sink, curlNext, fail);
    if (!answer) return std::unexpected(std::move(answer).error());
    if (!IsRedirect(answer->status) || answer->location.empty())
      return HTTPResponse{answer->status, std::move(answer->body)};

    auto next = redirectTarget(url, answer->location, way->own.has_value(), std::move(curlNext), fail);
    if (!next) return std::unexpected(std::move(next).error());
    url = std::move(*next);
    if (redirects + 1 >= 10) return fail("stopped after 10 redirects");
    if (RedirectBecomesGet(answer->status)) {
      if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
      hop.body.reset();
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
