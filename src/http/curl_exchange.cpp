#include "curl_exchange.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "common/ascii.h"
#include "common/quote.h"
#include "http/status.h"
#include "http/tls.h"
#include "tls_verify.h"

namespace quarn::http {

namespace {

using ascii::Lower;

// What libcurl hands over while the transfer runs. It pushes the body
// rather than being asked for it, so the whole body is here before anyone
// reads it: More has nothing to add.
struct Exchange final : BodySource {
  long status = 0;
  bool headDone = false;
  std::size_t maxBody = 0;
  bool tooLarge = false;
  bool outOfMemory = false;
  bool sinkTakes = false;  // a successful body
  std::string location;
  ReplyBuffer body;               // for the sink
  std::optional<ReplyText> text;  // any other

  std::size_t More(ReplyBuffer&) override { return 0; }
  bool toSink() const { return sinkTakes && IsSuccess(status); }
  // Room for the largest body allowed is taken when the first byte comes,
  // after the head.
  bool put(const char* data, std::size_t n) {
    if (!toSink()) {
      if (!text) text.emplace(maxBody);
      return text->Append({data, n});
    }
    if (body.capacity() == 0) body = ReplyBuffer(maxBody, ReplyHugeFrom(0));
    return Fill(body, n, [&](char* at, std::size_t room) {
             std::memcpy(at, data, room);
             return room;
           }) == n;
  }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  try {
    if (line.starts_with("HTTP/")) {
      // A new head: after 1xx interim answers the real one follows.
      ex->location.clear();
      auto sp = line.find(' ');
      ex->status =
          sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    } else if (line == "\r\n" || line == "\n") {
      if (ex->status >= 200) ex->headDone = true;
    } else if (line.size() > 9 && Lower(line.substr(0, 9)) == "location:") {
      std::string_view v = line.substr(9);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
      ex->location = std::string(v);
    } else if (line.size() > 15 && Lower(line.substr(0, 15)) == "content-length:") {
      if (auto n = ParseContentLength(line.substr(15))) {
        // A body announced beyond the limit is refused before it arrives.
        if (*n > ex->maxBody) {
          ex->tooLarge = true;
          return 0;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    ex->outOfMemory = true;
    return 0;
  }
  return size * count;
}

// No exception may cross libcurl: a body beyond the limit, or one without
// memory, stops the transfer, which then reports a write error.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  try {
    if (!ex->put(data, n)) {
      ex->tooLarge = true;
      return 0;
    }
  } catch (const std::bad_alloc&) {
    ex->outOfMemory = true;
    return 0;
  }
  return n;
}

struct HeaderList {
  const CurlAPI* api;
  curl_slist* list = nullptr;
  ~HeaderList() {
    if (list) api->slist_free_all(list);
  }
};

const char* orNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// Every TLS context libcurl makes refuses a leaf that names its host only
// in the CN: libcurl's own name check would fall back to it.
CURLcode onSSLContext(CURL*, void* ctx, void*) {
  auto loaded = LoadOpenSSL();
  if (!loaded || !RequireSubjectAltName(*loaded, static_cast<SSL_CTX*>(ctx))) return CURLE_SSL_CERTPROBLEM;
  return CURLE_OK;
}

}  // namespace

CurlSession::~CurlSession() {
  if (url_) api_->url_cleanup(url_);
  if (easy_) api_->easy_cleanup(easy_);
}

Status CurlSession::Load() {
  if (api_) return {};
  auto loaded = LoadCurl(soname_);
  if (!loaded) return Fail("libcurl could not be loaded: " + loaded.error().message);
  CURL* easy = (*loaded)->easy_init();
  if (!easy) return Fail("cannot create a transfer");
  api_ = *loaded;
  easy_ = easy;
  return {};
}

Result<CurlSession::Target> CurlSession::Parse(const std::string& url, const std::string& shown) {
  if (url_) api_->url_cleanup(url_);
  url_ = api_->url();
  if (!url_) return Fail("out of memory");
  CURLUcode uc = api_->url_set(url_, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE | CURLU_URLENCODE);
  if (uc != CURLUE_OK) {
    std::string why = api_->url_strerror ? api_->url_strerror(uc) : "error " + std::to_string(uc);
    return Fail("parse " + Quote(shown) + ": " + why);
  }
  Target t;
  if (char* hp = nullptr; api_->url_get(url_, CURLUPART_HOST, &hp, 0) == CURLUE_OK && hp) {
    t.host = Lower(hp);
    api_->free(hp);
    if (t.host.size() >= 2 && t.host.front() == '[' && t.host.back() == ']') t.host = t.host.substr(1, t.host.size() - 2);
  }
  tls_ = false;
  if (char* sp = nullptr; api_->url_get(url_, CURLUPART_SCHEME, &sp, 0) == CURLUE_OK && sp) {
    tls_ = Lower(sp) == "https";
    api_->free(sp);
  }
  if (char* pp = nullptr; api_->url_get(url_, CURLUPART_PORT, &pp, CURLU_DEFAULT_PORT) == CURLUE_OK && pp) {
    t.port = pp;
    api_->free(pp);
  }
  return t;
}

CurlSession::ProxyName CurlSession::proxyName(const std::string& proxy) const {
  CURLU* u = api_->url();
  if (!u) return {"(unreadable)", false};
  std::string host, port, scheme = "http", user;
  if (api_->url_set(u, CURLUPART_URL, proxy.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    auto part = [&](CURLUPart which, std::string& into) {
      if (char* p = nullptr; api_->url_get(u, which, &p, 0) == CURLUE_OK && p) {
        into = p;
        api_->free(p);
      }
    };
    part(CURLUPART_HOST, host);
    part(CURLUPART_PORT, port);
    part(CURLUPART_SCHEME, scheme);
    part(CURLUPART_USER, user);
  }
  api_->url_cleanup(u);
  if (host.empty()) return {"(unreadable)", !user.empty()};
  // libcurl's own defaults for a proxy without a port.
  if (port.empty()) port = Lower(scheme) == "https" ? "443" : "1080";
  return {host + ":" + port, !user.empty()};
}

std::string CurlSession::failure(CURLcode rc, const char* errbuf, const std::string& proxy, const Trust& trust) const {
  std::string cause = errbuf[0] ? std::string(errbuf) : std::string(api_->easy_strerror(rc));
  if (long verified = 0; rc == CURLE_PEER_FAILED_VERIFICATION &&
                         api_->easy_getinfo(easy_, CURLINFO_SSL_VERIFYRESULT, &verified) == CURLE_OK) {
    if (auto ssl = LoadOpenSSL(); ssl && verified == X509_V_ERR_APPLICATION_VERIFICATION)
      cause = "SSL certificate problem: " + VerifyFailure(*ssl, verified);
    cause += UntrustedNote(trust, verified);
  }
  if (proxy.empty()) return cause;
  // Which failures are the proxy's own, said with its host and port (never
  // its credentials); any other names the proxy it went through.
  const auto [name, gaveCredentials] = proxyName(proxy);
  long connect = 0;
  api_->easy_getinfo(easy_, CURLINFO_HTTP_CONNECTCODE, &connect);
  if (connect >= 300) {
    const std::string answered = "CONNECT answered " + std::to_string(connect);
    if (connect != 407) return "the proxy " + name + " refused the tunnel: " + answered;
    return "the proxy " + name + (gaveCredentials ? " refused the credentials given: " : " wants credentials: ") +
           answered + " (Proxy Authentication Required)";
  }
  if (rc == CURLE_COULDNT_RESOLVE_PROXY) return "cannot resolve the proxy " + name + ": " + cause;
  if (rc == CURLE_COULDNT_CONNECT) return "cannot connect to the proxy " + name + ": " + cause;
  // A tunnel that was never answered: the proxy went silent or hung up.
  if (tls_ && connect == 0 && (rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING))
    return "no answer from the proxy " + name + " to CONNECT: " + cause;
  return cause + " (through the proxy " + name + ")";
}

namespace {

// The request's headers as libcurl takes them, without its "Expect:
// 100-continue" round trip before a body.
void fillHeaders(HeaderList& list, const Headers& headers) {
  for (const auto& [name, value] : headers) list.list = list.api->slist_append(list.list, (name + ": " + value).c_str());
  list.list = list.api->slist_append(list.list, "Expect:");
}

// The method as libcurl is told it: a GET unless there is a body (a POST)
// or another method is named.
void setMethod(const CurlAPI* api, CURL* h, const std::string& method, const std::optional<std::string>& body) {
  auto set = api->easy_setopt;
  set(h, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  set(h, CURLOPT_HTTPGET, 1L);
  set(h, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
  if (body) {
    set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    set(h, CURLOPT_POSTFIELDS, body->data());
  }
  if (method != "GET" && !(method == "POST" && body)) set(h, CURLOPT_CUSTOMREQUEST, method.c_str());
}

// Everything but the method, set anew for each exchange. A TLS hop, to
// the server or to the proxy, needs OpenSSL's context to check the
// certificate as our own code does.
std::expected<void, HopError> configure(const CurlAPI* api, CURL* h, CURLU* url, bool tls, const HeaderList& list,
                                        const std::string& proxy, const std::string& noProxy, const Trust& trust,
                                        std::chrono::milliseconds remaining, struct Exchange& ex, char* errbuf) {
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
  set(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (set(h, CURLOPT_SSL_CTX_FUNCTION, onSSLContext) != CURLE_OK && (tls || Lower(proxy).starts_with("https:")))
    return std::unexpected(HopError{false, "this libcurl cannot check certificates as required (no OpenSSL context)"});
  if (!trust.file.empty() || !trust.dir.empty()) {
    set(h, CURLOPT_CAINFO, orNull(trust.file));
    set(h, CURLOPT_CAPATH, orNull(trust.dir));
  }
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
  // Both given, even when empty, so that libcurl consults no variable itself.
  set(h, CURLOPT_PROXY, proxy.c_str());
  set(h, CURLOPT_NOPROXY, noProxy.c_str());
  return {};
}

}  // namespace

HopResult CurlSession::Exchange(const std::string& method, const Headers& headers,
                                const std::optional<std::string>& body, const std::string& proxy,
                                const std::string& noProxy, const Trust& trust, std::chrono::milliseconds remaining,
                                const HopLimits& limits, BodySink* sink, std::string& next) {
  HeaderList list{api_};
  fillHeaders(list, headers);
  struct Exchange ex;
  ex.maxBody = limits.maxBody;
  ex.sinkTakes = sink != nullptr;
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  if (auto set = configure(api_, easy_, url_, tls_, list, proxy, noProxy, trust, remaining, ex, errbuf); !set)
    return std::unexpected(std::move(set).error());
  setMethod(api_, easy_, method, body);

  CURLcode rc = api_->easy_perform(easy_);
  if (rc != CURLE_OK) {
    std::string cause = ex.tooLarge     ? BodyTooLarge(limits.maxBody)
                        : ex.outOfMemory ? std::string("out of memory")
                                         : failure(rc, errbuf, proxy, trust);
    return std::unexpected(HopError{ex.headDone || ex.tooLarge, std::move(cause)});
  }
  HopResponse out;
  api_->easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &out.status);
  out.location = std::move(ex.location);
  // A successful body goes to the sink whole; any other is text for the
  // caller.
  if (ex.body.size() > 0) sink->Take(std::move(ex.body), 0, ex, limits.maxBody);
  if (ex.text) out.body = std::move(*ex.text).Take();
  next.clear();
  if (char* target = nullptr; api_->easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
    next = target;
  return out;
}

}  // namespace quarn::http
