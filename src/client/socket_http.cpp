#include "client/socket_http.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>

#include "client/zlib_api.h"
#include "common/ascii.h"
#include "common/quote.h"

namespace quarn::client {

namespace {

// The head of a response may not grow past this.
constexpr std::size_t kMaxHead = 1u << 20;
constexpr std::size_t kReadSize = 64u << 10;

using ascii::Lower;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Buffered reading of the head and chunk lines; bodies go straight from the
// stream into their string, never past the body limit.
class Reader {
 public:
  Reader(Stream& in, std::size_t maxBody) : in_(in), maxBody_(maxBody) {}

  // The next line without its LF (and CR), or nullopt at the end of the
  // stream. The view lasts until the next call.
  Result<std::optional<std::string_view>> line(std::size_t max) {
    std::size_t from = pos_;
    for (;;) {
      const auto lf = buf_.find('\n', from);
      if (lf != std::string::npos) {
        std::string_view l(buf_.data() + pos_, lf - pos_);
        pos_ = lf + 1;
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        return l;
      }
      if (buf_.size() - pos_ > max) return Fail("response head too large");
      buf_.erase(0, pos_);
      pos_ = 0;
      from = buf_.size();
      auto got = fill();
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return std::nullopt;
    }
  }

  // Appends `n` bytes to out, or everything up to the end of the stream
  // when n is npos.
  Status append(std::string& out, std::size_t n) {
    if (n != std::string::npos && (n > maxBody_ || out.size() > maxBody_ - n)) return Fail(BodyTooLarge(maxBody_));
    const std::size_t buffered = std::min(n, buf_.size() - pos_);
    out.append(buf_, pos_, buffered);
    pos_ += buffered;
    if (n != std::string::npos) n -= buffered;
    while (n > 0) {
      if (out.size() > maxBody_) return Fail(BodyTooLarge(maxBody_));
      // One byte beyond the limit is room enough to see it passed.
      if (out.capacity() == out.size())
        out.reserve(std::min(std::max<std::size_t>(out.size() * 2, kReadSize), maxBody_ + 1));
      auto got = some(out, std::min(n, out.capacity() - out.size()));
      if (!got) return std::unexpected(got.error());
      if (*got == 0) {
        if (n == std::string::npos) break;
        return Fail("unexpected EOF");
      }
      if (n != std::string::npos) n -= *got;
    }
    if (out.size() > maxBody_) return Fail(BodyTooLarge(maxBody_));
    return {};
  }

  // Appends at most `max` bytes to out with one read at most: what is
  // buffered, else what the stream has. 0 at the end of the stream. The
  // caller makes sure out has room for them.
  Result<std::size_t> some(std::string& out, std::size_t max) {
    if (pos_ < buf_.size()) {
      const std::size_t n = std::min(max, buf_.size() - pos_);
      out.append(buf_, pos_, n);
      pos_ += n;
      return n;
    }
    Result<std::size_t> got = 0;
    out.resize_and_overwrite(out.size() + max, [&](char* p, std::size_t size) {
      const std::size_t old = size - max;
      got = in_.Read(p + old, max);
      return got ? old + *got : old;
    });
    return got;
  }

 private:
  Result<std::size_t> fill() {
    const std::size_t old = buf_.size();
    Result<std::size_t> got = 0;
    buf_.resize_and_overwrite(old + kReadSize, [&](char* p, std::size_t) {
      got = in_.Read(p + old, kReadSize);
      return got ? old + *got : old;
    });
    return got;
  }

  Stream& in_;
  std::size_t maxBody_;
  std::string buf_;
  std::size_t pos_ = 0;
};

// A body read as a sink asks for it, of announced length or in chunks. A
// read that fails or ends early, or a chunk that is malformed or beyond the
// body limit, ends the body for the sink and is kept for the exchange to
// report.
class ReaderSource final : public BodySource {
 public:
  // Pieces small enough to be decoded while still in the cache.
  static constexpr std::size_t kPiece = 256u << 10;

  static ReaderSource Sized(Reader& in, std::size_t length) { return ReaderSource(in, length, false, 0); }
  static ReaderSource Chunked(Reader& in, std::size_t maxBody) { return ReaderSource(in, 0, true, maxBody); }

  // Appends at most kPiece bytes; body needs room for them.
  std::size_t More(std::string& body) override {
    while (error_.empty() && left_ == 0 && chunked_ && !done_) nextChunk();
    if (left_ == 0 || !error_.empty()) return 0;
    auto got = in_.some(body, std::min(left_, kPiece));
    if (!got) {
      error_ = got.error().message;
      return 0;
    }
    if (*got == 0) {
      error_ = "unexpected EOF";
      return 0;
    }
    left_ -= *got;
    taken_ += *got;
    if (chunked_ && left_ == 0) afterChunk_ = true;
    return *got;
  }

  // Reads whatever the sink left unread (a decoder stops at a syntax
  // error), so that a body cut short is reported as such and not as the
  // error its missing part caused.
  Status Finish() {
    std::string scratch;
    scratch.reserve(kPiece);
    while (More(scratch) > 0) scratch.clear();
    if (!error_.empty()) return Fail(error_);
    return {};
  }

 private:
  ReaderSource(Reader& in, std::size_t length, bool chunked, std::size_t maxBody)
      : in_(in), left_(length), chunked_(chunked), maxBody_(maxBody) {}

  // The CRLF after a chunk's data, then the next chunk's size line, or
  // the last chunk and its trailers.
  void nextChunk() {
    if (afterChunk_) {
      auto end = in_.line(4096);
      if (!end) return fail(end.error().message);
      if (!*end) return fail("unexpected EOF");
      if (!(*end)->empty()) return fail("malformed chunked encoding");
      afterChunk_ = false;
    }
    auto next = in_.line(4096);
    if (!next) return fail(next.error().message);
    if (!*next) return fail("unexpected EOF");
    const std::string_view l = **next;
    std::string_view size = trim(l.substr(0, l.find(';')));
    if (size.empty() || size.size() > 15) return fail("invalid chunk size " + Quote(l));
    std::size_t n = 0;
    for (char c : size) {
      const int d = ascii::HexValue(c);
      if (d < 0) return fail("invalid chunk size " + Quote(l));
      n = n * 16 + static_cast<std::size_t>(d);
    }
    if (n == 0) {
      // Trailers up to the empty line; a stream that ends here is whole too.
      for (;;) {
        auto t = in_.line(kMaxHead);
        if (!t) return fail(t.error().message);
        if (!*t || (*t)->empty()) break;
      }
      done_ = true;
      return;
    }
    if (n > maxBody_ || taken_ > maxBody_ - n) return fail(BodyTooLarge(maxBody_));
    left_ = n;
  }

  void fail(std::string message) { error_ = std::move(message); }

  Reader& in_;
  std::size_t left_;  // of the body, or of the current chunk
  bool chunked_;
  std::size_t maxBody_;
  std::size_t taken_ = 0;
  bool afterChunk_ = false, done_ = false;
  std::string error_;
};

struct Head {
  long status = 0;
  std::string location;
  std::optional<std::string> contentLength, transferEncoding, contentEncoding;
};

// Reads one response head; a 1xx interim answer is read and passed over.
Result<Head> readHead(Reader& in) {
  for (;;) {
    std::size_t budget = kMaxHead;
    auto first = in.line(budget);
    if (!first) return std::unexpected(first.error());
    if (!*first) return Fail("EOF before the response head");
    const std::string_view s = **first;
    budget -= std::min(budget, s.size());
    const bool ok = s.size() >= 12 && s.starts_with("HTTP/1.") && ascii::IsDigit(s[7]) && s[8] == ' ' &&
                    s[9] >= '1' && s[9] <= '9' && ascii::IsDigit(s[10]) && ascii::IsDigit(s[11]) &&
                    (s.size() == 12 || s[12] == ' ');
    if (!ok) return Fail("malformed HTTP response " + Quote(s.substr(0, 80)));
    Head head;
    head.status = (s[9] - '0') * 100 + (s[10] - '0') * 10 + (s[11] - '0');
    for (;;) {
      auto next = in.line(budget);
      if (!next) return std::unexpected(next.error());
      if (!*next) return Fail("EOF in the response head");
      const std::string_view l = **next;
      budget -= std::min(budget, l.size());
      if (l.empty()) break;
      if (l.front() == ' ' || l.front() == '\t') continue;  // a folded line of a header we do not read
      const auto colon = l.find(':');
      if (colon == std::string_view::npos || colon == 0) return Fail("malformed header line " + Quote(l.substr(0, 80)));
      const std::string name = Lower(l.substr(0, colon));
      const std::string value(trim(l.substr(colon + 1)));
      if (name == "location") {
        head.location = value;
      } else if (name == "content-length") {
        if (head.contentLength && *head.contentLength != value) return Fail("conflicting Content-Length headers");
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

// Reads a chunked body whole.
Status readChunked(Reader& in, std::string& body, std::size_t maxBody) {
  auto source = ReaderSource::Chunked(in, maxBody);
  for (;;) {
    if (body.capacity() - body.size() < ReaderSource::kPiece)
      body.reserve(std::min(std::max(body.size() * 2, body.size() + ReaderSource::kPiece), maxBody + 1));
    if (source.More(body) == 0) return source.Finish();
  }
}

// Inflates one or more gzip members, to no more than maxBody bytes.
Status gunzip(std::string& body, std::size_t maxBody) {
  auto loaded = LoadZlib();
  if (!loaded) return Fail("gzip: zlib could not be loaded: " + loaded.error().message);
  const ZlibAPI& zl = **loaded;
  std::string out;
  out.reserve(std::min<std::size_t>(body.size() * 4 + 64, maxBody + 1));
  z_stream z{};
  if (zl.inflateInit2_(&z, 16 + MAX_WBITS, zl.zlibVersion(), static_cast<int>(sizeof(z_stream))) != Z_OK)
    return Fail("gzip: cannot start decompression");
  z.next_in = reinterpret_cast<Bytef*>(body.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(body.size(), UINT32_MAX));
  std::size_t consumed = 0;
  Status result;
  for (;;) {
    if (out.size() > maxBody) {
      result = Fail(BodyTooLarge(maxBody));
      break;
    }
    if (out.capacity() == out.size()) out.reserve(std::min(out.size() * 2, maxBody + 1));
    const std::size_t room = std::min<std::size_t>(out.capacity() - out.size(), UINT32_MAX);
    int rc = Z_OK;
    out.resize_and_overwrite(out.size() + room, [&](char* p, std::size_t size) {
      const std::size_t old = size - room;
      z.next_out = reinterpret_cast<Bytef*>(p + old);
      z.avail_out = static_cast<uInt>(room);
      const uInt before = z.avail_in;
      rc = zl.inflate(&z, Z_NO_FLUSH);
      consumed += before - z.avail_in;
      return old + (room - z.avail_out);
    });
    if (z.avail_in == 0 && consumed < body.size()) {
      z.next_in = reinterpret_cast<Bytef*>(body.data() + consumed);
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(body.size() - consumed, UINT32_MAX));
    }
    if (rc == Z_STREAM_END) {
      if (consumed == body.size()) break;
      zl.inflateReset(&z);  // another member follows
      continue;
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && consumed == body.size()) {
      result = Fail("gzip: unexpected EOF");
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      result = Fail(std::string("gzip: ") + (z.msg ? z.msg : "invalid data"));
      break;
    }
  }
  zl.inflateEnd(&z);
  if (result) body = std::move(out);
  return result;
}

HopResult readResponse(Stream& stream, Deadline& deadline, const HopLimits& limits, BodySink* sink) {
  auto before = [](const Error& e) { return std::unexpected(HopError{false, e.message}); };
  auto after = [](const Error& e) { return std::unexpected(HopError{true, e.message}); };
  Reader in(stream, limits.maxBody);
  auto head = readHead(in);
  if (!head) return before(head.error());

  HopResponse out;
  out.status = head->status;
  out.location = std::move(head->location);
  deadline.cause = TimeoutCause(limits.timeout, true);
  const bool noBody = out.status == 204 || out.status == 304 || out.status < 200;
  if (noBody) return out;

  // A successful, uncompressed reply goes to the sink, when there is one,
  // as it arrives, into room that keeps its bytes where they are.
  const bool identity = !head->contentEncoding || *head->contentEncoding == "identity";
  BodySink* const taker = identity && out.status >= 200 && out.status <= 299 ? sink : nullptr;
  auto handOver = [&](std::string room, std::size_t length, ReaderSource source) -> HopResult {
    taker->Take(std::move(room), length, source);
    if (auto ok = source.Finish(); !ok) return after(ok.error());
    return std::move(out);
  };
  if (head->transferEncoding) {
    std::string te = Lower(*head->transferEncoding);
    const auto comma = te.rfind(',');
    if (trim(comma == std::string::npos ? te : std::string_view(te).substr(comma + 1)) != "chunked")
      return before(Error{"unsupported transfer encoding " + Quote(*head->transferEncoding)});
    // Its room: address space for the largest body, used as it fills.
    if (taker) {
      std::string room;
      ReserveLargest(room, limits.maxBody);
      // Without the room the body is read whole, as below.
      if (room.capacity() >= limits.maxBody)
        return handOver(std::move(room), 0, ReaderSource::Chunked(in, limits.maxBody));
    }
    if (auto ok = readChunked(in, out.body, limits.maxBody); !ok) return after(ok.error());
  } else if (head->contentLength) {
    auto n = ParseContentLength(*head->contentLength);
    if (!n) return before(Error{"invalid Content-Length " + Quote(*head->contentLength)});
    if (*n > limits.maxBody) return after(Error{BodyTooLarge(limits.maxBody)});
    ReserveBody(out.body, *n, limits.maxBody);
    if (taker && *n > 0 && out.body.capacity() >= *n) {
      const auto length = static_cast<std::size_t>(*n);
      std::string room = std::move(out.body);
      out.body.clear();
      return handOver(std::move(room), length, ReaderSource::Sized(in, length));
    }
    if (*n > 0)
      if (auto ok = in.append(out.body, static_cast<std::size_t>(*n)); !ok) return after(ok.error());
  } else if (auto ok = in.append(out.body, std::string::npos); !ok) {
    return after(ok.error());
  }

  if (head->contentEncoding && (*head->contentEncoding == "gzip" || *head->contentEncoding == "x-gzip") &&
      !out.body.empty())
    if (auto ok = gunzip(out.body, limits.maxBody); !ok) return after(ok.error());
  return out;
}

}  // namespace

HopResult SocketExchange(const HTTPURL& url, const std::string& method, const Headers& headers,
                         const std::optional<std::string>& body, Clock::time_point deadline,
                         const HopLimits& limits, const Resolver& resolver, TLSContext* tls, BodySink* sink) {
  auto before = [](const Error& e) { return std::unexpected(HopError{false, e.message}); };
  Deadline time{deadline, TimeoutCause(limits.timeout, false)};

  auto sock = Connect(url.host, url.port, url.hostHeader, time, resolver);
  if (!sock) return before(sock.error());
  SocketStream plain(sock->fd(), time);
  // Declared before the TLS stream, so that it also covers the close_notify
  // alert its destructor writes.
  std::optional<NoSigpipe> quiet;
  if (url.tls) quiet.emplace();
  std::unique_ptr<Stream> secure;
  if (url.tls) {
    if (!tls) return before(Error{"no TLS context"});
    auto s = tls->Handshake(sock->fd(), url.host, time);
    if (!s) return before(s.error());
    secure = std::move(*s);
  }
  Stream& stream = secure ? *secure : static_cast<Stream&>(plain);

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
  if (auto sent = stream.Write(request); !sent) return before(sent.error());

  return ReadHTTPResponse(stream, time, limits, sink);
}

HopResult ReadHTTPResponse(Stream& stream, Deadline& deadline, const HopLimits& limits, BodySink* sink) {
  try {
    return readResponse(stream, deadline, limits, sink);
  } catch (const std::bad_alloc&) {
    // Within the body bound, memory may still run out.
    return std::unexpected(HopError{true, "out of memory"});
  }
}

}  // namespace quarn::client
