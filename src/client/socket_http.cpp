#include "client/socket_http.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "client/ascii.h"
#include "common/quote.h"

namespace quarn::client {

namespace {

using Clock = std::chrono::steady_clock;

// The head of a response may not grow past this; a body has no limit.
constexpr std::size_t kMaxHead = 1u << 20;
constexpr std::size_t kReadSize = 64u << 10;

using ascii::Lower;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string duration(std::chrono::milliseconds t) {
  if (t.count() % 1000 == 0) return std::to_string(t.count() / 1000) + " s";
  return std::to_string(t.count()) + " ms";
}

int millisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

struct Socket {
  int fd = -1;
  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

// Waits until fd is ready for `events`: "" when it is, else the cause.
std::string await(int fd, short events, Clock::time_point deadline, const std::string& timedOut) {
  for (;;) {
    const int left = millisLeft(deadline);
    if (left == 0) return timedOut;
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, left);
    if (n > 0) return "";
    if (n < 0 && errno != EINTR) return std::strerror(errno);
  }
}

// A name lookup in flight. It lives on the heap because a lookup that
// outlasts the time-out cannot be stopped: the resolver's thread may still
// write into it, so it is then left to the end of the process.
struct Lookup {
  std::string host, port;
  addrinfo hints{};
  gaicb request{};
};

// The addresses of the URL's host, found within the deadline; the cause
// on failure.
std::expected<addrinfo*, std::string> resolve(const PlainHTTPURL& url, Clock::time_point deadline,
                                              const std::string& timedOut) {
  auto failed = [&](int rc) {
    std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return std::unexpected("lookup " + url.host + ": " + why);
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  addrinfo* found = nullptr;
  // An address needs no resolver.
  if (getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found) == 0) return found;

  auto* lookup = new Lookup{url.host, url.port, hints, {}};
  lookup->hints.ai_flags = AI_NUMERICSERV;
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = lookup->port.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* list[] = {&lookup->request};
  if (int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr); rc != 0) {
    delete lookup;
    return failed(rc);
  }
  while (gai_error(&lookup->request) == EAI_INPROGRESS) {
    const int left = millisLeft(deadline);
    if (left == 0) {
      const int cancelled = gai_cancel(&lookup->request);
      if (cancelled == EAI_ALLDONE && lookup->request.ar_result) freeaddrinfo(lookup->request.ar_result);
      if (cancelled != EAI_NOTCANCELED) delete lookup;
      return std::unexpected(timedOut);
    }
    const timespec wait{left / 1000, (left % 1000) * 1000000L};
    gai_suspend(list, 1, &wait);
  }
  const int rc = gai_error(&lookup->request);
  found = lookup->request.ar_result;
  delete lookup;
  if (rc != 0) return failed(rc);
  return found;
}

std::string connectTo(Socket& sock, const PlainHTTPURL& url, Clock::time_point deadline, const std::string& timedOut) {
  auto resolved = resolve(url, deadline, timedOut);
  if (!resolved) return resolved.error();
  addrinfo* found = *resolved;
  std::string cause = "lookup " + url.host + ": no addresses";
  for (addrinfo* a = found; a; a = a->ai_next) {
    Socket s;
    s.fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s.fd < 0) {
      cause = std::string("socket: ") + std::strerror(errno);
      continue;
    }
    int err = 0;
    if (connect(s.fd, a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        err = errno;
      } else if (std::string w = await(s.fd, POLLOUT, deadline, timedOut); !w.empty()) {
        freeaddrinfo(found);
        return w;
      } else {
        socklen_t len = sizeof err;
        if (getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    if (err == 0) {
      const int one = 1;
      setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::swap(sock.fd, s.fd);
      freeaddrinfo(found);
      return "";
    }
    cause = "connect to " + url.hostHeader + ": " + std::strerror(err);
  }
  freeaddrinfo(found);
  return cause;
}

std::string sendAll(int fd, std::string_view data, Clock::time_point deadline, const std::string& timedOut) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (std::string w = await(fd, POLLOUT, deadline, timedOut); !w.empty()) return w;
    } else if (errno != EINTR) {
      return std::string("write: ") + std::strerror(errno);
    }
  }
  return "";
}

// Buffered reading of the head and chunk lines; bodies go straight from the
// socket into their string.
class Reader {
 public:
  Reader(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  std::string timedOut;  // the cause a time-out reports
  std::string error;     // set when a read failed; "" at a clean end

  // The next line without its LF (and CR), or nullopt at the end of the
  // stream or on an error. The view lasts until the next call.
  std::optional<std::string_view> line(std::size_t max) {
    std::size_t from = pos_;
    for (;;) {
      const auto lf = buf_.find('\n', from);
      if (lf != std::string::npos) {
        std::string_view l(buf_.data() + pos_, lf - pos_);
        pos_ = lf + 1;
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        return l;
      }
      if (buf_.size() - pos_ > max) {
        error = "response head too large";
        return std::nullopt;
      }
      buf_.erase(0, pos_);
      pos_ = 0;
      from = buf_.size();
      if (!fill()) return std::nullopt;
    }
  }

  // Appends `n` bytes to out, or everything up to the end of the stream
  // when n is npos. False when the stream or a read failed first.
  bool append(std::string& out, std::size_t n) {
    const std::size_t buffered = std::min(n, buf_.size() - pos_);
    out.append(buf_, pos_, buffered);
    pos_ += buffered;
    if (n != std::string::npos) n -= buffered;
    while (n > 0) {
      if (out.capacity() == out.size()) out.reserve(std::max<std::size_t>(out.size() * 2, kReadSize));
      const std::size_t room = std::min(n, out.capacity() - out.size());
      ssize_t got = 0;
      out.resize_and_overwrite(out.size() + room, [&](char* p, std::size_t size) {
        const std::size_t old = size - room;
        got = readSome(p + old, room);
        return got > 0 ? old + static_cast<std::size_t>(got) : old;
      });
      if (got <= 0) return got == 0 && n == std::string::npos;
      if (n != std::string::npos) n -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  bool fill() {
    const std::size_t old = buf_.size();
    ssize_t got = 0;
    buf_.resize_and_overwrite(old + kReadSize, [&](char* p, std::size_t) {
      got = readSome(p + old, kReadSize);
      return got > 0 ? old + static_cast<std::size_t>(got) : old;
    });
    return got > 0;
  }

  // Bytes read, 0 at the end of the stream, -1 on an error (see error).
  ssize_t readSome(char* p, std::size_t n) {
    for (;;) {
      const ssize_t got = recv(fd_, p, n, 0);
      if (got >= 0) return got;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (std::string w = await(fd_, POLLIN, deadline_, timedOut); !w.empty()) {
          error = w;
          return -1;
        }
      } else if (errno != EINTR) {
        error = std::string("read: ") + std::strerror(errno);
        return -1;
      }
    }
  }

  int fd_;
  Clock::time_point deadline_;
  std::string buf_;
  std::size_t pos_ = 0;
};

struct Head {
  long status = 0;
  std::string location;
  std::optional<std::string> contentLength, transferEncoding, contentEncoding;
};

// Reads one response head; a 1xx interim answer is read and passed over.
std::expected<Head, std::string> readHead(Reader& in) {
  for (;;) {
    std::size_t budget = kMaxHead;
    auto first = in.line(budget);
    if (!first) return std::unexpected(in.error.empty() ? "EOF before the response head" : in.error);
    budget -= std::min(budget, first->size());
    const std::string_view s = *first;
    const bool ok = s.size() >= 12 && s.starts_with("HTTP/1.") && s[7] >= '0' && s[7] <= '9' && s[8] == ' ' &&
                    s[9] >= '1' && s[9] <= '9' && s[10] >= '0' && s[10] <= '9' && s[11] >= '0' && s[11] <= '9' &&
                    (s.size() == 12 || s[12] == ' ');
    if (!ok) return std::unexpected("malformed HTTP response " + Quote(s.substr(0, 80)));
    Head head;
    head.status = (s[9] - '0') * 100 + (s[10] - '0') * 10 + (s[11] - '0');
    for (;;) {
      auto l = in.line(budget);
      if (!l) return std::unexpected(in.error.empty() ? "EOF in the response head" : in.error);
      budget -= std::min(budget, l->size());
      if (l->empty()) break;
      if (l->front() == ' ' || l->front() == '\t') continue;  // a folded line of a header we do not read
      const auto colon = l->find(':');
      if (colon == std::string_view::npos || colon == 0)
        return std::unexpected("malformed header line " + Quote(l->substr(0, 80)));
      const std::string name = Lower(l->substr(0, colon));
      const std::string value(trim(l->substr(colon + 1)));
      if (name == "location") {
        head.location = value;
      } else if (name == "content-length") {
        if (head.contentLength && *head.contentLength != value)
          return std::unexpected("conflicting Content-Length headers");
        head.contentLength = value;
      } else if (name == "transfer-encoding") {
        head.transferEncoding = head.transferEncoding ? *head.transferEncoding + "," + value : value;
      } else if (name == "content-encoding") {
        head.contentEncoding = Lower(value);
      }
    }
    if (head.status >= 100 && head.status < 200 && head.status != 101) continue;
    return head;
  }
}

// Reads a chunked body; "" when it arrived whole, else the cause.
std::string readChunked(Reader& in, std::string& body) {
  for (;;) {
    auto l = in.line(4096);
    if (!l) return in.error.empty() ? "unexpected EOF" : in.error;
    std::string_view size = trim(l->substr(0, l->find(';')));
    if (size.empty() || size.size() > 15) return "invalid chunk size " + Quote(*l);
    std::size_t n = 0;
    for (char c : size) {
      const int d = ascii::HexValue(c);
      if (d < 0) return "invalid chunk size " + Quote(*l);
      n = n * 16 + static_cast<std::size_t>(d);
    }
    if (n == 0) {
      // Trailers up to the empty line; a stream that ends here is whole too.
      while (auto t = in.line(kMaxHead))
        if (t->empty()) return "";
      return in.error;
    }
    if (!in.append(body, n)) return in.error.empty() ? "unexpected EOF" : in.error;
    auto end = in.line(4096);
    if (!end) return in.error.empty() ? "unexpected EOF" : in.error;
    if (!end->empty()) return "malformed chunked encoding";
  }
}

// Inflates one or more gzip members; "" on success, else the cause.
std::string gunzip(std::string& body) {
  std::string out;
  out.reserve(std::min<std::size_t>(body.size() * 4 + 64, 256u << 20));
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "gzip: cannot start decompression";
  z.next_in = reinterpret_cast<Bytef*>(body.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(body.size(), UINT32_MAX));
  std::size_t consumed = 0;
  std::string cause;
  for (;;) {
    if (out.capacity() == out.size()) out.reserve(out.size() * 2);
    const std::size_t room = std::min<std::size_t>(out.capacity() - out.size(), UINT32_MAX);
    int rc = Z_OK;
    out.resize_and_overwrite(out.size() + room, [&](char* p, std::size_t size) {
      const std::size_t old = size - room;
      z.next_out = reinterpret_cast<Bytef*>(p + old);
      z.avail_out = static_cast<uInt>(room);
      const uInt before = z.avail_in;
      rc = inflate(&z, Z_NO_FLUSH);
      consumed += before - z.avail_in;
      return old + (room - z.avail_out);
    });
    if (z.avail_in == 0 && consumed < body.size()) {
      z.next_in = reinterpret_cast<Bytef*>(body.data() + consumed);
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(body.size() - consumed, UINT32_MAX));
    }
    if (rc == Z_STREAM_END) {
      if (consumed == body.size()) break;
      inflateReset(&z);  // another member follows
      continue;
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && consumed == body.size()) {
      cause = "gzip: unexpected EOF";
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      cause = std::string("gzip: ") + (z.msg ? z.msg : "invalid data");
      break;
    }
  }
  inflateEnd(&z);
  if (cause.empty()) body = std::move(out);
  return cause;
}

}  // namespace

std::string TimeoutCause(std::chrono::milliseconds timeout, bool afterHead) {
  return "timed out after " + duration(timeout) + (afterHead ? " while reading the body" : " awaiting the response");
}

std::optional<unsigned long long> ParseContentLength(std::string_view value) {
  value = trim(value);
  if (value.empty() || value.size() > 19) return std::nullopt;
  unsigned long long n = 0;
  for (char c : value) {
    if (!ascii::IsDigit(c)) return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

void ReserveBody(std::string& body, unsigned long long announced) {
  // The announced length is only a hint: a gzip body grows when
  // decompressed, and a lying server must not make us reserve more than
  // this up front.
  constexpr unsigned long long kMaxReserve = 256ull << 20;
  const auto size = static_cast<std::size_t>(std::min(announced, kMaxReserve));
  if (body.capacity() >= size) return;
  // A large list response becomes records and then a table, together a
  // few times its size, all fresh memory. Backing that stretch of the heap
  // with transparent huge pages saves a page fault per 4 KiB, which costs
  // more than the decoding. Where the allocation is mapped on its own
  // instead, the advice goes with the freed mapping and nothing changes.
  constexpr std::size_t kHuge = 2u << 20;
  if (size >= kHuge / 2) {
    const std::size_t span = size * 4 + 4 * kHuge;
    if (void* block = std::malloc(span)) {
      const auto start = reinterpret_cast<std::uintptr_t>(block);
      const std::uintptr_t lo = (start + kHuge - 1) & ~std::uintptr_t{kHuge - 1};
      const std::uintptr_t hi = (start + span) & ~std::uintptr_t{kHuge - 1};
      if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
      std::free(block);
    }
  }
  try {
    body.reserve(size);
  } catch (const std::exception&) {
    // Growing as the bytes arrive still works.
  }
}

HopResult SocketExchange(const PlainHTTPURL& url, const std::string& method,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::optional<std::string>& body, Clock::time_point deadline,
                         std::chrono::milliseconds timeout) {
  auto before = [](std::string cause) { return std::unexpected(HopError{false, std::move(cause)}); };
  const std::string waiting = TimeoutCause(timeout, false);

  Socket sock;
  if (std::string cause = connectTo(sock, url, deadline, waiting); !cause.empty()) return before(cause);

  std::string request;
  request.reserve(256 + (body ? body->size() : 0));
  request += method;
  request += ' ';
  request += url.target;
  request += " HTTP/1.1\r\nHost: ";
  request += url.hostHeader;
  request += "\r\nAccept: */*\r\nAccept-Encoding: gzip\r\n";
  for (const auto& [name, value] : headers) {
    request += name;
    request += ": ";
    request += value;
    request += "\r\n";
  }
  if (body) request += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  request += "\r\n";
  if (body) request += *body;
  if (std::string cause = sendAll(sock.fd, request, deadline, waiting); !cause.empty()) return before(cause);

  return ReadHTTPResponse(sock.fd, deadline, timeout);
}

HopResult ReadHTTPResponse(int fd, Clock::time_point deadline, std::chrono::milliseconds timeout) {
  auto before = [](std::string cause) { return std::unexpected(HopError{false, std::move(cause)}); };
  auto after = [](std::string cause) { return std::unexpected(HopError{true, std::move(cause)}); };
  Reader in(fd, deadline);
  in.timedOut = TimeoutCause(timeout, false);
  auto head = readHead(in);
  if (!head) return before(head.error());

  HopResponse out;
  out.status = head->status;
  out.location = std::move(head->location);
  in.timedOut = TimeoutCause(timeout, true);
  const bool noBody = out.status == 204 || out.status == 304 || out.status < 200;
  if (noBody) return out;

  if (head->transferEncoding) {
    std::string te = Lower(*head->transferEncoding);
    const auto comma = te.rfind(',');
    if (trim(comma == std::string::npos ? te : std::string_view(te).substr(comma + 1)) != "chunked")
      return before("unsupported transfer encoding " + Quote(*head->transferEncoding));
    if (std::string cause = readChunked(in, out.body); !cause.empty()) return after(cause);
  } else if (head->contentLength) {
    auto n = ParseContentLength(*head->contentLength);
    if (!n) return before("invalid Content-Length " + Quote(*head->contentLength));
    ReserveBody(out.body, *n);
    if (*n > 0 && !in.append(out.body, static_cast<std::size_t>(*n)))
      return after(in.error.empty() ? "unexpected EOF" : in.error);
  } else if (!in.append(out.body, std::string::npos)) {
    return after(in.error);
  }

  if (head->contentEncoding && (*head->contentEncoding == "gzip" || *head->contentEncoding == "x-gzip") &&
      !out.body.empty())
    if (std::string cause = gunzip(out.body); !cause.empty()) return after(cause);
  return out;
}

}  // namespace quarn::client
