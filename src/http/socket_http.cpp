#include "socket_http.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "common/ascii.h"
#include "common/quote.h"
#include "http/connection.h"
#include "http/status.h"
#include "zlib_api.h"

namespace quarn::http {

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
// stream into their buffer.
class Reader {
 public:
  explicit Reader(Stream& in) : in_(in) {}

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

  // At most `max` bytes into p with one read at most: what is buffered,
  // else what the stream has. 0 at the end of the stream.
  Result<std::size_t> read(char* p, std::size_t max) {
    if (pos_ < buf_.size()) {
      const std::size_t n = std::min(max, buf_.size() - pos_);
      std::memcpy(p, buf_.data() + pos_, n);
      pos_ += n;
      return n;
    }
    return in_.Read(p, max);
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
  std::string buf_;
  std::size_t pos_ = 0;
};

// What one read may take: whatever the connection has queued, up to 2 MiB.
// Each read tells the sender there is room again, so small ones cost a
// wake-up and an acknowledgement on both sides every few hundred KiB, and
// a reader that decodes as it goes reads often: here a list of 500 000
// records took 78 ms in reads of 256 KiB, 53 ms in reads of 2 MiB.
constexpr std::size_t kPiece = 2u << 20;

// A body however it is framed, read as it is asked for. What ends it early
// (a failed read, a malformed chunk, the body limit passed) is kept for the
// exchange to report: the decoder only sees the body end.
class BodyReader : public BodySource {
 public:
  // Whatever the taker left unread (a decoder stops at a syntax error) is
  // read too, so that a body cut short is reported as such and not as the
  // error its missing part caused.
  Status Finish() {
    ReplyBuffer scratch(kPiece);
    while (More(scratch) > 0) scratch.Shrink(0);
    if (!error_.empty()) return Fail(error_);
    return {};
  }

 protected:
  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }
  std::string error_;
};

class ReaderSource final : public BodyReader {
 public:
  static ReaderSource Sized(Reader& in, std::size_t length) { return ReaderSource(in, length, Framing::Sized, 0); }
  static ReaderSource Chunked(Reader& in, std::size_t maxBody) { return ReaderSource(in, 0, Framing::Chunked, maxBody); }
  static ReaderSource UntilClose(Reader& in, std::size_t maxBody) {
    return ReaderSource(in, SIZE_MAX, Framing::UntilClose, maxBody);
  }

  std::size_t More(ReplyBuffer& body) override {
    while (error_.empty() && left_ == 0 && framing_ == Framing::Chunked && !done_) nextChunk();
    if (left_ == 0 || !error_.empty()) return 0;
    Result<std::size_t> got = 0;
    const std::size_t n = Fill(body, std::min(left_, kPiece), [&](char* at, std::size_t room) {
      got = in_.read(at, room);
      return got ? *got : 0;
    });
    if (!got) {
      fail(got.error().message);
      return 0;
    }
    if (n == 0) {
      if (framing_ == Framing::UntilClose) left_ = 0;
      else fail("unexpected EOF");
      return 0;
    }
    taken_ += n;
    if (framing_ == Framing::UntilClose) {
      if (taken_ > maxBody_) {
        fail(BodyTooLarge(maxBody_));
        return 0;
      }
      return n;
    }
    left_ -= n;
    if (framing_ == Framing::Chunked && left_ == 0) afterChunk_ = true;
    return n;
  }

 private:
  enum class Framing { Sized, Chunked, UntilClose };
  ReaderSource(Reader& in, std::size_t length, Framing framing, std::size_t maxBody)
      : in_(in), left_(length), framing_(framing), maxBody_(maxBody) {}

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

  Reader& in_;
  std::size_t left_;  // of the body, or of the current chunk
  Framing framing_;
  std::size_t maxBody_;
  std::size_t taken_ = 0;
  bool afterChunk_ = false, done_ = false;
};

// A gzip body (one or more members) inflated as it is asked for, to no more
// than maxBody bytes: the bound holds before the memory is taken.
class InflateSource final : public BodyReader {
 public:
  InflateSource(BodyReader& raw, std::size_t maxBody) : raw_(raw), maxBody_(maxBody), in_(kPiece) {
    auto loaded = LoadZlib();
    if (!loaded) {
      fail("gzip: zlib could not be loaded: " + loaded.error().message);
      return;
    }
    zl_ = *loaded;
    if (zl_->inflateInit2_(&z_, 16 + MAX_WBITS, zl_->zlibVersion(), static_cast<int>(sizeof(z_stream))) != Z_OK) {
      zl_ = nullptr;
      fail("gzip: cannot start decompression");
    }
  }
  ~InflateSource() override {
    if (zl_) zl_->inflateEnd(&z_);
  }
  InflateSource(const InflateSource&) = delete;
  InflateSource& operator=(const InflateSource&) = delete;

  // The raw body's failure comes first: a body cut short is reported so,
  // not as the broken gzip stream it leaves.
  Status Finish() {
    auto inflated = BodyReader::Finish();
    if (auto raw = raw_.Finish(); !raw) return raw;
    return inflated;
  }

  std::size_t More(ReplyBuffer& body) override {
    while (error_.empty() && !done_) {
      if (z_.avail_in == 0 && !pending_) {
        in_.Shrink(0);
        if (raw_.More(in_) == 0) {
          // An empty body is no gzip stream; one that ends inside a member
          // is cut short.
          if (started_ && !memberEnd_) fail("gzip: unexpected EOF");
          done_ = true;
          return 0;
        }
        z_.next_in = reinterpret_cast<Bytef*>(in_.data());
        z_.avail_in = static_cast<uInt>(in_.size());
      }
      if (memberEnd_) {
        zl_->inflateReset(&z_);  // another member follows
        memberEnd_ = false;
      }
      started_ = true;
      int rc = Z_OK;
      // One byte beyond the bound is room enough to see it passed.
      const std::size_t n = Fill(body, std::min(kPiece, maxBody_ + 1 - taken_), [&](char* at, std::size_t room) {
        z_.next_out = reinterpret_cast<Bytef*>(at);
        z_.avail_out = static_cast<uInt>(room);
        rc = zl_->inflate(&z_, Z_NO_FLUSH);
        return room - z_.avail_out;
      });
      taken_ += n;
      // A full room may leave output inside zlib.
      pending_ = z_.avail_out == 0 && rc == Z_OK;
      if (taken_ > maxBody_) {
        fail(BodyTooLarge(maxBody_));
        return 0;
      }
      if (rc == Z_STREAM_END) memberEnd_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) fail(std::string("gzip: ") + (z_.msg ? z_.msg : "invalid data"));
      if (n > 0) return n;
    }
    return 0;
  }

 private:
  BodyReader& raw_;
  std::size_t maxBody_;
  ReplyBuffer in_;  // compressed bytes, a piece at a time
  const ZlibAPI* zl_ = nullptr;
  z_stream z_{};
  std::size_t taken_ = 0;
  bool started_ = false, memberEnd_ = false, pending_ = false, done_ = false;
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

HopResult readResponse(Stream& stream, Deadline& deadline, const HopLimits& limits, BodySink* sink) {
  auto before = [](const Error& e) { return std::unexpected(HopError{false, e.message}); };
  auto after = [](const Error& e) { return std::unexpected(HopError{true, e.message}); };
  Reader in(stream);
  auto head = readHead(in);
  if (!head) return before(head.error());

  HopResponse out;
  out.status = head->status;
  out.location = std::move(head->location);
  deadline.cause = TimeoutCause(limits.timeout, true);
  const bool noBody = out.status == 204 || out.status == 304 || out.status < 200;
  if (noBody) return out;

  std::optional<ReaderSource> raw;
  std::size_t length = 0;  // announced, 0 when not
  if (head->transferEncoding) {
    std::string te = Lower(*head->transferEncoding);
    const auto comma = te.rfind(',');
    if (trim(comma == std::string::npos ? te : std::string_view(te).substr(comma + 1)) != "chunked")
      return before(Error{"unsupported transfer encoding " + Quote(*head->transferEncoding)});
    raw.emplace(ReaderSource::Chunked(in, limits.maxBody));
  } else if (head->contentLength) {
    auto n = ParseContentLength(*head->contentLength);
    if (!n) return before(Error{"invalid Content-Length " + Quote(*head->contentLength)});
    if (*n > limits.maxBody) return after(Error{BodyTooLarge(limits.maxBody)});
    length = static_cast<std::size_t>(*n);
    if (length == 0) return out;
    raw.emplace(ReaderSource::Sized(in, length));
  } else {
    raw.emplace(ReaderSource::UntilClose(in, limits.maxBody));
  }
  std::optional<InflateSource> gzip;
  if (head->contentEncoding && (*head->contentEncoding == "gzip" || *head->contentEncoding == "x-gzip")) {
    gzip.emplace(*raw, limits.maxBody);
    length = 0;
  }
  BodyReader& body = gzip ? static_cast<BodyReader&>(*gzip) : *raw;
  auto finish = [&] { return gzip ? gzip->Finish() : raw->Finish(); };

  const bool success = IsSuccess(out.status);
  const bool redirect = IsRedirect(out.status) && !out.location.empty();
  if (success && sink) {
    // An announced length is the room; otherwise room for the largest body
    // allowed, and a byte past it to see it passed.
    const std::size_t huge = sink->KeepsBody() ? ReplyHugeFrom(length) : Room::kNoHugePages;
    sink->Take(ReplyBuffer(length ? length : limits.maxBody + 1, huge), length, body, limits.maxBody);
  } else if (!redirect) {
    ReplyText text(length ? length : limits.maxBody);
    ReplyBuffer piece(kPiece);
    while (body.More(piece) > 0) {
      if (!text.Append(piece.view())) return after(Error{BodyTooLarge(limits.maxBody)});
      piece.Shrink(0);
    }
    out.body = std::move(text).Take();
  }
  // A redirect's body (one the transport follows) is read and dropped.
  if (auto ok = finish(); !ok) return after(ok.error());
  return out;
}

}  // namespace

HopResult SocketExchange(const HTTPURL& url, const std::string& method, const Headers& headers,
                         const std::optional<std::string>& body, Clock::time_point deadline,
                         const HopLimits& limits, const Resolver& resolver, TLSContext* tls, BodySink* sink) {
  auto before = [](const Error& e) { return std::unexpected(HopError{false, e.message}); };
  Deadline time{deadline, TimeoutCause(limits.timeout, false)};

  auto connection = Connection::Open(url, time, resolver, tls);
  if (!connection) return before(connection.error());
  Stream& stream = (*connection)->stream();

  std::string request;
  request.reserve(256 + (body ? body->size() : 0));
  request += method;
  request += ' ';
  request += url.target;
  request += " HTTP/1.1\r\nHost: ";
  request += url.hostHeader;
  request += "\r\nAccept: */*\r\n";
  // Asked for only where it can be undone: without zlib a gzip reply fails.
  if (LoadZlib()) request += "Accept-Encoding: gzip\r\n";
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

}  // namespace quarn::http
