// The HTTP client: one exchange at a time, over a socket of our own for
// plain HTTP without a proxy and through libcurl for everything else, with
// redirects, the Authorization rule and the proxy variables handled here.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "client/ascii.h"
#include "client/curl_api.h"
#include "client/http_url.h"
#include "client/socket_http.h"
#include "common/quote.h"

namespace quarn::client {

namespace {

using Clock = std::chrono::steady_clock;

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
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return "";
  while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' ||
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

bool validHeaderValue(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool isIPAddress(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  if (host.empty()) return false;
  for (char c : host)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.')) return false;
  return true;
}

// Credentials follow a redirect only to the first request's host or one of
// its subdomains; an IP address has no subdomains.
bool sameHostOrSubdomain(const std::string& dest, const std::string& initial) {
  if (dest == initial) return true;
  if (isIPAddress(initial) || isIPAddress(dest)) return false;
  return dest.size() > initial.size() && dest.ends_with(initial) && dest[dest.size() - initial.size() - 1] == '.';
}

bool sensitiveOnRedirect(std::string_view name) {
  std::string n = Lower(name);
  return n == "authorization" || n == "www-authenticate" || n == "cookie" || n == "cookie2";
}

bool isLoopback(std::string_view host) {
  return host == "localhost" || host.ends_with(".localhost") || host == "::1" || host.starts_with("127.");
}

struct Exchange {
  long status = 0;
  bool headDone = false;
  std::string location;
  std::string body;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new head: after 1xx interim answers the real one follows.
    ex->location.clear();
    auto sp = line.find(' ');
    ex->status = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
  } else if (line == "\r\n" || line == "\n") {
    if (ex->status >= 200) ex->headDone = true;
  } else if (line.size() > 9 && Lower(line.substr(0, 9)) == "location:") {
    std::string_view v = line.substr(9);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
      v.remove_suffix(1);
    ex->location = std::string(v);
  } else if (line.size() > 15 && Lower(line.substr(0, 15)) == "content-length:") {
    if (auto n = ParseContentLength(line.substr(15))) ReserveBody(ex->body, *n);
  }
  return size * count;
}

// No exception may cross libcurl: without memory the transfer stops and
// reports a write error.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  try {
    static_cast<Exchange*>(user)->body.append(data, size * count);
  } catch (const std::exception&) {
    return 0;
  }
  return size * count;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

struct EasyHandle {
  const CurlAPI* api = nullptr;
  CURL* h = nullptr;
  EasyHandle() = default;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() {
    if (h) api->easy_cleanup(h);
  }
};

struct HeaderList {
  const CurlAPI* api;
  curl_slist* list = nullptr;
  ~HeaderList() {
    if (list) api->slist_free_all(list);
  }
};

struct ParsedURL {
  const CurlAPI* api;
  CURLU* u = nullptr;
  ~ParsedURL() {
    if (u) api->url_cleanup(u);
  }
};

// A proxy may apply to a plain-HTTP request to this host: then libcurl,
// which knows every proxy kind and NO_PROXY, sends it.
bool mayUseProxy(const std::string& host) {
  if (isLoopback(host)) return false;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

// One exchange through libcurl; the resolved redirect target, if any, in
// `next`.
HopResult curlExchange(const CurlAPI* api, CURL* h, CURLU* url, const std::string& scheme, const std::string& host,
                       const std::string& method, const Headers& headers, const std::optional<std::string>& body,
                       std::chrono::milliseconds remaining, std::string& next) {
  HeaderList list{api};
  for (const auto& [name, value] : headers) list.list = api->slist_append(list.list, (name + ": " + value).c_str());
  // No "Expect: 100-continue" round trip before a body.
  list.list = api->slist_append(list.list, "Expect:");

  Exchange ex;
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  auto set = api->easy_setopt;
  set(h, CURLOPT_CURLU, url);
  set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_FOLLOWLOCATION, 0L);
  set(h, CURLOPT_PATH_AS_IS, 1L);
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  set(h, CURLOPT_SSL_VERIFYHOST, 2L);
  set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  set(h, CURLOPT_HTTPHEADER, list.list);
  set(h, CURLOPT_HEADERFUNCTION, onHeader);
  set(h, CURLOPT_HEADERDATA, &ex);
  set(h, CURLOPT_WRITEFUNCTION, onBody);
  set(h, CURLOPT_WRITEDATA, &ex);
  set(h, CURLOPT_ERRORBUFFER, errbuf);
  // Fewer, larger reads for list responses of many megabytes.
  set(h, CURLOPT_BUFFERSIZE, 256L * 1024);

  // curl reads only the lower-case http_proxy (a CGI precaution); the
  // upper-case form is honoured too. Loopback never goes through a proxy.
  const char* upperProxy = std::getenv("HTTP_PROXY");
  set(h, CURLOPT_PROXY, static_cast<const char*>(nullptr));
  set(h, CURLOPT_NOPROXY, static_cast<const char*>(nullptr));
  if (isLoopback(host)) {
    set(h, CURLOPT_NOPROXY, "*");
  } else if (scheme == "http" && upperProxy && *upperProxy) {
    set(h, CURLOPT_PROXY, upperProxy);
  }

  set(h, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  set(h, CURLOPT_HTTPGET, 1L);
  set(h, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  if (body) {
    set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    set(h, CURLOPT_POSTFIELDS, body->data());
  }
  if (method != "GET" && !(method == "POST" && body)) set(h, CURLOPT_CUSTOMREQUEST, method.c_str());

  CURLcode rc = api->easy_perform(h);
  if (rc != CURLE_OK) {
    std::string cause = errbuf[0] ? errbuf : api->easy_strerror(rc);
    return std::unexpected(HopError{ex.headDone, std::move(cause)});
  }
  HopResponse out;
  api->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  out.location = std::move(ex.location);
  out.body = std::move(ex.body);
  next.clear();
  if (char* target = nullptr; api->easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
    next = target;
  return out;
}

class HTTPTransport : public Transport {
 public:
  HTTPTransport(std::chrono::milliseconds timeout, const char* soname, bool sockets)
      : timeout_(timeout), soname_(soname), sockets_(sockets) {}

  Result<HTTPResponse> Do(const HTTPRequest& request) override;

 private:
  std::chrono::milliseconds timeout_;
  const char* soname_;
  bool sockets_;  // plain-HTTP requests without a proxy skip libcurl
};

Result<HTTPResponse> HTTPTransport::Do(const HTTPRequest& request) {
  const std::string op = methodWord(request.method.empty() ? "GET" : request.method);
  std::string url = request.url;
  auto sendError = [&](std::string_view cause) {
    return Fail("request failed: " + op + " " + Quote(redact(url)) + ": " + std::string(cause));
  };

  for (const auto& [name, value] : request.headers)
    if (!validHeaderValue(value)) return sendError("invalid header field value for " + Quote(name));

  const CurlAPI* api = nullptr;
  EasyHandle easy;
  const auto deadline = Clock::now() + timeout_;
  std::string method = request.method.empty() ? "GET" : request.method;
  std::optional<std::string> body = request.body;
  std::string initialHost;

  for (int redirects = 0;; ++redirects) {
    const bool first = redirects == 0;
    const std::string scheme = schemeOf(url);

    if (auto bad = badEscape(url)) {
      std::string msg = "parse " + Quote(redact(url)) + ": invalid URL escape " + Quote(*bad);
      if (first) return Fail("failed to create request: " + msg);
      return sendError(msg);
    }
    if (scheme != "http" && scheme != "https") return sendError("unsupported protocol scheme " + Quote(scheme));
    std::string_view afterScheme = std::string_view(url).substr(scheme.size() + 1);
    if (!afterScheme.starts_with("//") || afterScheme.size() == 2 || afterScheme[2] == '/' || afterScheme[2] == '?' ||
        afterScheme[2] == '#')
      return sendError("no Host in request URL");

    std::optional<PlainHTTPURL> plain;
    if (sockets_) plain = ParsePlainHTTPURL(url);
    if (plain && mayUseProxy(plain->host)) plain.reset();

    std::optional<ParsedURL> parsed;
    std::string host;
    if (plain) {
      host = plain->host;
    } else {
      if (!api) {
        auto loaded = LoadCurl(soname_);
        if (!loaded) return sendError("libcurl could not be loaded: " + loaded.error().message);
        api = *loaded;
        easy.api = api;
        easy.h = api->easy_init();
        if (!easy.h) return sendError("cannot create a transfer");
      }
      parsed.emplace(api, api->url());
      if (!parsed->u) return sendError("out of memory");
      CURLUcode uc = api->url_set(parsed->u, CURLUPART_URL, url.c_str(),
                                  CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE | CURLU_URLENCODE);
      if (uc != CURLUE_OK) {
        std::string why = api->url_strerror ? api->url_strerror(uc) : "error " + std::to_string(uc);
        std::string msg = "parse " + Quote(redact(url)) + ": " + why;
        if (first) return Fail("failed to create request: " + msg);
        return sendError(msg);
      }
      if (char* hp = nullptr; api->url_get(parsed->u, CURLUPART_HOST, &hp, 0) == CURLUE_OK && hp) {
        host = Lower(hp);
        api->free(hp);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      }
    }
    if (host.empty()) return sendError("no Host in request URL");
    if (first) initialHost = host;

    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return sendError(TimeoutCause(timeout_, false));

    Headers headers;
    const bool keepCredentials = sameHostOrSubdomain(host, initialHost);
    for (const auto& header : request.headers)
      if (keepCredentials || !sensitiveOnRedirect(header.first)) headers.push_back(header);

    std::string next;
    HopResult hop = plain ? SocketExchange(*plain, method, headers, body, deadline, timeout_)
                          : curlExchange(api, easy.h, parsed->u, scheme, host, method, headers, body, remaining, next);
    if (!hop) {
      if (hop.error().afterHead) return Fail("failed to read response: " + hop.error().cause);
      return sendError(hop.error().cause);
    }

    const long status = hop->status;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (!redirect || hop->location.empty()) return HTTPResponse{status, std::move(hop->body)};

    if (plain) next = ResolveReference(url, hop->location);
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

std::unique_ptr<Transport> NewTransportWithLibrary(std::chrono::milliseconds timeout, const char* soname,
                                                   bool sockets) {
  return std::make_unique<HTTPTransport>(timeout, soname, sockets);
}

std::unique_ptr<Transport> NewCurlTransport(std::chrono::milliseconds timeout) {
  return NewTransportWithLibrary(timeout, "libcurl.so.4", false);
}

std::unique_ptr<Transport> NewHTTPTransport(std::chrono::milliseconds timeout) {
  return NewTransportWithLibrary(timeout, "libcurl.so.4", true);
}

}  // namespace quarn::client
