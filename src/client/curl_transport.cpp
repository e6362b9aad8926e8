// The HTTP client: libcurl for one exchange at a time, with redirects, the
// Authorization rule and the proxy variables handled here.
#include <sys/mman.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "client/curl_api.h"
#include "common/quote.h"

namespace quarn::client {

namespace {

using Clock = std::chrono::steady_clock;

// Folds ASCII only, whatever the locale: setting bit 0x20 turns 'A' (0x41) into 'a' (0x61), and
// other bytes stay as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
  return out;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "GET" -> "Get", as request errors name the method.
std::string methodWord(std::string_view method) {
  std::string out = lower(method);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// Error texts show the URL with any password in it replaced.
std::string redact(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  std::size_t start = scheme + 3;
  // The search stops at the end of the authority, so an "@" or ":" in the path or query is not
  // taken for user data.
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
  // Only a colon directly after the scheme characters counts: "example.com/x" stops at "/" and has
  // no scheme, while "localhost:80" yields "localhost", which Do then refuses as unsupported.
  if (i >= url.size() || url[i] != ':') return "";
  return lower(url.substr(0, i));
}

// A "%" not followed by two hex digits, outside the query (which servers
// take as it is).
std::optional<std::string> badEscape(std::string_view url) {
  const std::size_t q = url.find('?');
  const std::size_t f = url.find('#', q == std::string_view::npos ? 0 : q);
  for (std::size_t i = 0; i < url.size(); ++i) {
    // Positions after "?" and before a following "#" are passed over. In "/a?b=%zz#%4" the "%zz"
    // is accepted and the "%4" in the fragment is reported.
    if (q != std::string_view::npos && i > q && (f == std::string_view::npos || i < f)) continue;
    // The length test comes first, so an escape cut off by the end of the URL is bad rather than
    // read past it; the text returned is then shorter than three characters.
    if (url[i] == '%' && !(i + 2 < url.size() && isHex(url[i + 1]) && isHex(url[i + 2])))
      return std::string(url.substr(i, 3));
  }
  return std::nullopt;
}

// A CR or LF in a value would end the header line and begin another. The loop variable is unsigned
// so that bytes from 0x80 up pass instead of comparing as negative.
bool validHeaderValue(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// Judges by shape alone. A colon means IPv6, which works only because the host comes without a
// port; digits and dots count as IPv4 even when incomplete, as in "10.1".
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
  // The dot test makes the match end at a label. Against "example.com", "api.example.com" has a
  // "." at index 3 and passes, while "badexample.com" has a "d" at index 2 and fails. The size
  // test comes first because the index would otherwise wrap around.
  return dest.size() > initial.size() && dest.ends_with(initial) && dest[dest.size() - initial.size() - 1] == '.';
}

// Matches names in any case. Headers not listed here go along to every redirect target.
bool sensitiveOnRedirect(std::string_view name) {
  std::string n = lower(name);
  return n == "authorization" || n == "www-authenticate" || n == "cookie" || n == "cookie2";
}

// Compares text only, so the host must already be lower-case and without brackets, as Do prepares
// it.
bool isLoopback(std::string_view host) {
  return host == "localhost" || host.ends_with(".localhost") || host == "::1" || host.starts_with("127.");
}

struct Exchange {
  long status = 0;
  // Decides how a failed transfer is reported: before the head it is a failed request, after it a
  // failure to read the response.
  bool headDone = false;
  std::string location;
  std::string body;
};

// The announced length is only a hint: a gzip body grows when decompressed,
// and a lying server must not make us reserve more than this up front.
constexpr unsigned long long kMaxReserve = 256ull << 20;

// A large list response becomes records and then a table, together a few
// times its size, all fresh memory. Backing that stretch of the heap with
// transparent huge pages saves a page fault per 4 KiB, which costs more
// than the decoding. Where the allocation is mapped on its own instead,
// the advice goes with the freed mapping and nothing changes.
void adviseHugePages(std::size_t bodySize) {
  // The block is allocated, advised and freed again at once. The advice stays with the address
  // range, so later allocations that the heap places there profit from it.
  constexpr std::size_t kHuge = 2u << 20;
  if (bodySize < kHuge / 2) return;
  // A 10 MiB body gives a span of 48 MiB. The caller caps the size at kMaxReserve, so the sum
  // cannot overflow.
  const std::size_t span = bodySize * 4 + 4 * kHuge;
  void* block = std::malloc(span);
  if (!block) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  // The start is rounded up and the end down to 2 MiB boundaries, so the advice never reaches
  // memory outside the block. The result of madvise is ignored, as nothing depends on it.
  const std::uintptr_t lo = (start + kHuge - 1) & ~std::uintptr_t{kHuge - 1};
  const std::uintptr_t hi = (start + span) & ~std::uintptr_t{kHuge - 1};
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
  std::free(block);
}

void reserveBody(Exchange& ex, std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  unsigned long long n = 0;
  std::size_t digits = 0;
  // Nineteen digits always fit in 64 bits, so n cannot overflow however long the number is. The
  // line end, or any other character, stops the loop.
  for (; digits < value.size() && value[digits] >= '0' && value[digits] <= '9' && digits < 19; ++digits)
    n = n * 10 + static_cast<unsigned>(value[digits] - '0');
  if (digits == 0) return;
  const auto size = static_cast<std::size_t>(std::min(n, kMaxReserve));
  // The advice has to precede the reservation, which may then land in the advised range. Nothing
  // is done when the body has the room already.
  if (ex.body.capacity() < size) adviseHugePages(size);
  try {
    ex.body.reserve(size);
  } catch (const std::exception&) {
    // Growing as the bytes arrive still works.
  }
}

// Called by libcurl for each header line, with its line end. The full size is returned every time,
// so no header stops the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new head: after 1xx interim answers the real one follows.
    ex->location.clear();
    // "HTTP/2 200" has its space at 6, and the three characters after it give 200. A line without
    // a space counts as status 0.
    auto sp = line.find(' ');
    ex->status = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
  } else if (line == "\r\n" || line == "\n") {
    // The blank line after a 1xx head does not count: the real answer has not begun.
    if (ex->status >= 200) ex->headDone = true;
  } else if (line.size() > 9 && lower(line.substr(0, 9)) == "location:") {
    std::string_view v = line.substr(9);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
      v.remove_suffix(1);
    ex->location = std::string(v);
  } else if (line.size() > 15 && lower(line.substr(0, 15)) == "content-length:") {
    reserveBody(*ex, line.substr(15));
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

// Holds nothing but settings. Do creates and destroys its own handle, so neither connections nor
// options carry over from one request to the next.
class CurlTransport : public Transport {
 public:
  CurlTransport(std::chrono::milliseconds timeout, const char* soname) : timeout_(timeout), soname_(soname) {}

  Result<HTTPResponse> Do(const HTTPRequest& request) override;

 private:
  std::chrono::milliseconds timeout_;
  // Only the pointer is kept, so the string must outlive the transport.
  const char* soname_;
};

struct EasyHandle {
  const CurlAPI* api;
  CURL* h;
  ~EasyHandle() {
    if (h) api->easy_cleanup(h);
  }
};

// libcurl refers to the list without copying it, so there is one per hop, alive until that hop's
// transfer is over.
struct HeaderList {
  const CurlAPI* api;
  curl_slist* list = nullptr;
  ~HeaderList() {
    if (list) api->slist_free_all(list);
  }
};

// One per hop as well. Do declares it after the easy handle, so it is freed first, and the next
// hop sets a new URL before it transfers again.
struct ParsedURL {
  const CurlAPI* api;
  CURLU* u = nullptr;
  ~ParsedURL() {
    if (u) api->url_cleanup(u);
  }
};

// Each pass of the loop sends one request. It ends with the first answer that is not a redirect to
// follow, or with an error; otherwise it goes on with a new URL and perhaps a changed method and
// body.
Result<HTTPResponse> CurlTransport::Do(const HTTPRequest& request) {
  const std::string op = methodWord(request.method.empty() ? "GET" : request.method);
  std::string url = request.url;
  // Captures `url` by reference, so after a redirect the message names the URL of the current hop,
  // while the method is the one first asked for.
  auto sendError = [&](std::string_view cause) {
    return Fail("request failed: " + op + " " + Quote(redact(url)) + ": " + std::string(cause));
  };

  auto loaded = LoadCurl(soname_);
  if (!loaded) return sendError("libcurl could not be loaded: " + loaded.error().message);
  const CurlAPI* api = *loaded;

  for (const auto& [name, value] : request.headers)
    if (!validHeaderValue(value)) return sendError("invalid header field value for " + Quote(name));

  EasyHandle easy{api, api->easy_init()};
  if (!easy.h) return sendError("cannot create a transfer");
  CURL* h = easy.h;

  // One deadline covers all hops: each gets only the time its predecessors left.
  const auto deadline = Clock::now() + timeout_;
  std::string method = request.method.empty() ? "GET" : request.method;
  std::optional<std::string> body = request.body;
  std::string initialHost;
  char errbuf[CURL_ERROR_SIZE];

  for (int redirects = 0;; ++redirects) {
    // A bad URL from the caller is reported as a request that could not be created, one from a
    // redirect as a request that failed.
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

    ParsedURL parsed{api, api->url()};
    if (!parsed.u) return sendError("out of memory");
    CURLUcode uc = api->url_set(parsed.u, CURLUPART_URL, url.c_str(),
                                CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE | CURLU_URLENCODE);
    if (uc != CURLUE_OK) {
      std::string why = api->url_strerror ? api->url_strerror(uc) : "error " + std::to_string(uc);
      std::string msg = "parse " + Quote(redact(url)) + ": " + why;
      if (first) return Fail("failed to create request: " + msg);
      return sendError(msg);
    }
    std::string host;
    if (char* hp = nullptr; api->url_get(parsed.u, CURLUPART_HOST, &hp, 0) == CURLUE_OK && hp) {
      host = lower(hp);
      api->free(hp);
      // The host checks expect a bare address: "[::1]" becomes "::1".
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    }
    if (host.empty()) return sendError("no Host in request URL");
    if (first) initialHost = host;

    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // This must stop at zero too, because libcurl takes a time-out of 0 as no limit. The cast
    // drops fractions, so less than a millisecond left also counts as zero.
    if (remaining.count() <= 0) return sendError("time-out of " + std::to_string(timeout_.count()) + " ms reached");

    HeaderList headers{api};
    // Compared with the first host, not the previous one: a chain that leaves it and comes back
    // sends the credentials again.
    const bool keepCredentials = sameHostOrSubdomain(host, initialHost);
    for (const auto& [name, value] : request.headers) {
      if (!keepCredentials && sensitiveOnRedirect(name)) continue;
      headers.list = api->slist_append(headers.list, (name + ": " + value).c_str());
    }
    // No "Expect: 100-continue" round trip before a body.
    headers.list = api->slist_append(headers.list, "Expect:");

    Exchange ex;
    // Emptied for each hop, or a failure without a message of its own would show an earlier text.
    errbuf[0] = '\0';
    auto set = api->easy_setopt;
    set(h, CURLOPT_CURLU, parsed.u);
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
    set(h, CURLOPT_HTTPHEADER, headers.list);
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
    // With both options null, libcurl looks up its own proxy variables. "*" exempts every host
    // from them, and an HTTP_PROXY set explicitly takes precedence over http_proxy.
    if (isLoopback(host)) {
      set(h, CURLOPT_NOPROXY, "*");
    } else if (scheme == "http" && upperProxy && *upperProxy) {
      set(h, CURLOPT_PROXY, upperProxy);
    }

    set(h, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    set(h, CURLOPT_HTTPGET, 1L);
    set(h, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    // The resets above matter after a redirect, when the handle may still hold the last hop's
    // POST. The body is not copied, so `body` must stay unchanged during the transfer.
    if (body) {
      set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      set(h, CURLOPT_POSTFIELDS, body->data());
    }
    // The options above already make a POST when there is a body. Other methods, such as DELETE or
    // HEAD, and a POST without a body are named here.
    if (method != "GET" && !(method == "POST" && body)) set(h, CURLOPT_CUSTOMREQUEST, method.c_str());

    CURLcode rc = api->easy_perform(h);
    if (rc != CURLE_OK) {
      std::string cause = errbuf[0] ? errbuf : api->easy_strerror(rc);
      if (ex.headDone) return Fail("failed to read response: " + cause);
      return sendError(cause);
    }

    long status = 0;
    api->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // Other 3xx answers, such as 304, and a redirect without a Location go back to the caller as
    // they are.
    if (!redirect || ex.location.empty()) return HTTPResponse{status, std::move(ex.body)};

    char* next = nullptr;
    api->easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    if (!next) return sendError("failed to parse Location header " + Quote(ex.location));
    url = next;
    // `redirects` is 9 while the tenth request is handled, so at most ten requests are sent and
    // the tenth redirect is refused.
    if (redirects + 1 >= 10) return sendError("stopped after 10 redirects");
    // After 301, 302 or 303 the body is dropped and the method becomes GET, unless it is HEAD. 307
    // and 308 repeat both unchanged.
    if (status <= 303) {
      if (method != "GET" && method != "HEAD") method = "GET";
      body.reset();
    }
  }
}

}  // namespace

std::unique_ptr<Transport> NewCurlTransportWithLibrary(std::chrono::milliseconds timeout, const char* soname) {
  return std::make_unique<CurlTransport>(timeout, soname);
}

// Nothing is loaded yet: a missing library shows up as an error from Do.
std::unique_ptr<Transport> NewCurlTransport(std::chrono::milliseconds timeout) {
  return NewCurlTransportWithLibrary(timeout, "libcurl.so.4");
}

}  // namespace quarn::client
