// The only translation unit that sees Boost.Beast and Asio: they cost many
// seconds of compile time per file that includes them.
#include "service/http_server.h"

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <list>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "common/ascii.h"
#include "common/json_writer.h"
#include "service/log.h"

namespace quarn::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kJSONType = "application/json; charset=utf-8";
constexpr size_t kReadChunk = 16 * 1024;
// How long a refused request's remaining bytes are read and dropped, so the
// peer sees the answer rather than a reset.
constexpr std::chrono::milliseconds kLinger{1000};
// How long Stop() waits for requests that are being answered.
constexpr std::chrono::milliseconds kStopGrace{2000};

// Beast 1.74 speaks boost::string_view.
std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

auto awaitWith(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// Log lines show at most this much of a method or path.
constexpr size_t kLoggedBytes = 200;

// Paths are logged with control and non-ASCII bytes escaped so a decoded
// path cannot forge log lines, and cut so a peer cannot grow the log by
// kilobytes per request.
std::string printable(std::string_view s) {
  std::string out;
  const bool cut = s.size() > kLoggedBytes;
  for (unsigned char c : s.substr(0, kLoggedBytes)) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (cut) out += "...(" + std::to_string(s.size()) + " bytes)";
  return out;
}

// %XX with two hexadecimal digits becomes its byte, except %2F: a slash
// written so stays part of its segment and never routes. Anything else stays.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && ascii::IsHex(s[i + 1]) && ascii::IsHex(s[i + 2])) {
      const char c = static_cast<char>(ascii::HexValue(s[i + 1]) * 16 + ascii::HexValue(s[i + 2]));
      if (c == '/') {
        out.append(s.substr(i, 3));
      } else {
        out.push_back(c);
      }
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The path of a request target without its query: the origin form as
// written, the absolute form (http://host/path, as a proxy would send it)
// from the slash after its authority on.
std::string_view targetPath(std::string_view target) {
  target = target.substr(0, target.find('?'));
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() && ascii::Lower(std::string(target.substr(0, scheme.size()))) == scheme) {
      const size_t slash = target.find('/', scheme.size());
      return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  }
  return target;
}

std::string sizeText(size_t bytes) {
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

bool isParseError(const error_code& ec) {
  return ec.category() == make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// Transfer-Encoding, over all its fields, must end in chunked: anything else
// leaves the body's end unknown (and lets it pass for a second request).
bool framingIsSound(const http::request_parser<http::empty_body>::value_type& h) {
  std::string_view last;
  bool any = false;
  for (const auto& f : h) {
    if (f.name() != http::field::transfer_encoding) continue;
    any = true;
    std::string_view v = view(f.value());
    size_t comma = v.rfind(',');
    last = comma == std::string_view::npos ? v : v.substr(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  }
  if (any && !beast::iequals(beast::string_view(last.data(), last.size()), "chunked")) return false;
  // HTTP/1.1 names exactly one host; HTTP/1.0 at most one.
  const size_t hosts = h.count(http::field::host);
  return h.version() == 10 ? hosts <= 1 : hosts == 1;
}

// What a request looked like, for its log line.
struct Seen {
  std::string method;
  std::string path;
  unsigned version = 11;
};

int64_t nowNanos() { return SteadyClock::now().time_since_epoch().count(); }

// What a connection is doing, as the accept loop sees it when room must be made.
enum class Phase : uint8_t {
  Fresh,      // accepted, nothing read yet
  Idle,       // between two requests of a keep-alive connection
  Head,       // a request head begun
  Body,       // the body of a request that passed the screen
  Handling,   // a complete request being answered, or waiting for room to answer it
  Writing,    // an answer handed to the socket, not yet taken by the peer
  Lingering,  // answered and closing: only leftover bytes are read and dropped
};

// One connection: its socket and the deadline its watchdog keeps. Touched
// only on the connection's strand, except the atomics, which the accept
// loop reads to choose whom to close at the cap.
struct Conn {
  explicit Conn(tcp::socket s) : socket(std::move(s)), watchdog(socket.get_executor()) {}

  void setDeadline(SteadyClock::time_point t) {
    deadline = t;
    if (t < watchdog.expiry()) watchdog.cancel();
  }
  void close() {
    if (closed) return;
    closed = true;
    error_code ec;
    socket.close(ec);
    watchdog.cancel();
  }
  void enter(Phase p) {
    const int64_t now = nowNanos();
    phaseSince = now;
    progress = now;
    phase = p;
  }
  // Bytes moved in the current phase.
  void moved() { progress = nowNanos(); }

  tcp::socket socket;
  asio::steady_timer watchdog;
  SteadyClock::time_point deadline = SteadyClock::time_point::max();
  bool closed = false;
  const int64_t accepted = nowNanos();
  std::atomic<Phase> phase{Phase::Fresh};
  std::atomic<int64_t> phaseSince{accepted};  // steady clock, nanoseconds
  std::atomic<int64_t> progress{accepted};
  std::atomic<bool> evicted{false};
  std::atomic<size_t> pieceRoom{0};  // of the room all answers share
  std::list<std::shared_ptr<Conn>>::iterator pos;  // in the server's list, under its lock
};

// Who gives up a slot first when the cap is reached: the connections that
// give least for what they hold. Lower tiers go first, and within a tier the
// one longest in its phase.
struct RoomRank {
  enum Tier : uint8_t {
    Lingering,   // answered already
    Unread,      // its answer has not been taken for a while
    Unfinished,  // a head begun, or a body that has stopped coming
    Silent,      // idle on keep-alive, or accepted long ago and silent since
    Fresh,       // accepted just now, not yet answered: never closed to make room
  } tier;
  int64_t since;
  auto operator<=>(const RoomRank&) const = default;
};

// nullopt: the connection is answering a complete request in time and is
// never chosen.
std::optional<RoomRank> roomRank(const Conn& c, int64_t now, const HttpLimits& limits) {
  const int64_t since = c.phaseSince.load();
  const bool stalled = now - c.progress.load() >= std::chrono::nanoseconds(limits.stalledAfter).count();
  std::optional<RoomRank::Tier> tier;
  switch (c.phase.load()) {
    case Phase::Lingering: tier = RoomRank::Lingering; break;
    case Phase::Writing: if (stalled) tier = RoomRank::Unread; break;
    case Phase::Head: tier = RoomRank::Unfinished; break;
    case Phase::Body: if (stalled) tier = RoomRank::Unfinished; break;
    case Phase::Fresh:
    case Phase::Idle: tier = RoomRank::Silent; break;
    case Phase::Handling: break;
  }
  if (!tier) return std::nullopt;
  // One that has had its answer has shown what it is, however young.
  if (*tier != RoomRank::Lingering && now - c.accepted < std::chrono::nanoseconds(limits.freshFor).count()) {
    return RoomRank{RoomRank::Fresh, c.accepted};
  }
  return RoomRank{*tier, since};
}

using HeadParser = http::request_parser<http::empty_body>;
// A body grows as its bytes arrive, not by its declared length at once: a
// crowd declaring large bodies and sending them a byte at a time holds
// what it sent.
using BodyParser = http::request_parser<http::dynamic_body>;

// What reading a request head came to.
struct HeadRead {
  bool gone = false;      // the connection ended first
  bool tooLarge = false;  // beyond the head limit
  error_code perr;        // the parser's verdict
  bool otherVersion = false;  // a well-formed version of another major number
};

// Whether a head the parser refused for its version names a version of
// HTTP other than 1 (the parser reads 1.0 and 1.1 only): such a request
// line is sound, and is answered 505 rather than 400.
bool namesAnotherMajorVersion(std::string_view head) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  if (line.size() < 9 || line[line.size() - 9] != ' ') return false;
  const std::string_view v = line.substr(line.size() - 8);
  return v.starts_with("HTTP/") && ascii::IsDigit(v[5]) && v[6] == '.' && ascii::IsDigit(v[7]) && v[5] != '1';
}

// Runs `work` on `pool` and resumes the awaiting coroutine on its own executor.
template <class T>
asio::awaitable<T> onPool(asio::thread_pool& pool, std::function<T()> work) {
  auto initiate = [&pool](auto handler, std::function<T()> work) {
    asio::post(pool, [handler = std::move(handler), work = std::move(work)]() mutable {
      T result = work();
      auto ex = asio::get_associated_executor(handler);
      asio::dispatch(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    });
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(initiate, asio::use_awaitable,
                                                                                   std::move(work));
}

// Bytes of answer pieces held over all connections, so that many slow
// readers together hold no more than one bound however many there are. An
// answer takes room before it makes its first piece and waits its turn
// while the others hold the rest; the room comes back when its pieces are gone.
class PieceRoom {
 public:
  // `reclaim(bytes)` is asked to free that much room, from answers whose
  // readers do not take them, when an answer has to wait.
  PieceRoom(size_t bytes, std::chrono::milliseconds recheck, std::function<void(size_t)> reclaim)
      : limit_(bytes), recheck_(recheck), reclaim_(std::move(reclaim)) {}

  // What one answer holds, shown in `shown` for whoever reclaims room;
  // given back when it goes.
  class Held {
   public:
    Held(PieceRoom& room, std::atomic<size_t>& shown) : room_(room), shown_(shown) {}
    ~Held() {
      shown_ = 0;
      if (bytes_) room_.give(bytes_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    // Holds `total` in all once there is room (at once when nothing else is
    // held, so that a piece larger than the whole room still goes); false
    // when `until` passed first.
    asio::awaitable<bool> take(size_t total, SteadyClock::time_point until) {
      if (total <= bytes_) co_return true;
      const bool got = co_await room_.take(total - bytes_, until);
      if (got) shown_ = bytes_ = total;
      co_return got;
    }
    // Holds `total` in all without waiting: for room a piece took beyond
    // what was asked for, already in use.
    void charge(size_t total) {
      if (total <= bytes_) return;
      room_.charge(total - bytes_);
      shown_ = bytes_ = total;
    }
    size_t bytes() const { return bytes_; }

   private:
    PieceRoom& room_;
    std::atomic<size_t>& shown_;
    size_t bytes_ = 0;
  };

 private:
  struct Waiter {
    Waiter(size_t n, asio::any_io_executor ex) : bytes(n), timer(ex) {}
    size_t bytes;
    asio::steady_timer timer;  // cancelled on its own executor when the room is granted
    bool granted = false;      // under mu_
  };

  asio::awaitable<bool> take(size_t bytes, SteadyClock::time_point until) {
    auto w = std::make_shared<Waiter>(bytes, co_await asio::this_coro::executor);
    size_t shortBy = enter(w);
    if (shortBy == 0) co_return true;
    // Asked again every `recheck_` while waiting: answers under way stall
    // meanwhile.
    for (;;) {
      reclaim_(shortBy);
      const auto now = SteadyClock::now();
      w->timer.expires_at(std::min(until, now + recheck_));
      error_code ec;
      co_await w->timer.async_wait(awaitWith(ec));
      if (SteadyClock::now() >= until) co_return leave(w);
      shortBy = stillShort(w);
      if (shortBy == 0) co_return true;
    }
  }
  // 0 once `w` was granted; else how much it is still short by.
  size_t stillShort(const std::shared_ptr<Waiter>& w) {
    std::lock_guard lock(mu_);
    return w->granted ? 0 : shortLocked(w->bytes);
  }
  size_t shortLocked(size_t bytes) const {
    return std::max<size_t>(1, held_ + bytes - std::min(limit_, held_ + bytes));
  }
  // 0 when the room was free at once; else `w` waits its turn, and this
  // much more would have to be given back for it to fit.
  size_t enter(const std::shared_ptr<Waiter>& w) {
    std::lock_guard lock(mu_);
    if (waiting_.empty() && fits(w->bytes)) {
      held_ += w->bytes;
      return 0;
    }
    waiting_.push_back(w);
    return shortLocked(w->bytes);
  }
  // After the wait: whether the room was granted; if not, `w` leaves the line.
  bool leave(const std::shared_ptr<Waiter>& w) {
    std::lock_guard lock(mu_);
    if (w->granted) return true;
    std::erase(waiting_, w);
    grantLocked();
    return false;
  }
  void charge(size_t bytes) {
    std::lock_guard lock(mu_);
    held_ += bytes;
  }
  void give(size_t bytes) {
    std::lock_guard lock(mu_);
    held_ -= bytes;
    grantLocked();
  }
  bool fits(size_t bytes) const { return held_ == 0 || held_ + bytes <= limit_; }
  // Newest first: under a crowd of slow readers, the answers asked for just
  // now are made while the crowd's long waits run out; and an ask too large
  // for now stops the ones behind it, so that it is not starved.
  void grantLocked() {
    while (!waiting_.empty() && fits(waiting_.back()->bytes)) {
      auto w = std::move(waiting_.back());
      waiting_.pop_back();
      held_ += w->bytes;
      w->granted = true;
      asio::post(w->timer.get_executor(), [w] { w->timer.cancel(); });
    }
  }

  std::mutex mu_;
  const size_t limit_;
  const std::chrono::milliseconds recheck_;
  const std::function<void(size_t)> reclaim_;
  size_t held_ = 0;
  std::deque<std::shared_ptr<Waiter>> waiting_;
};

// The two pieces of an answer sent in pieces: the one being written and the
// one being made meanwhile, their room reused from piece to piece. The
// first piece's room is taken from what all answers share, waiting for it;
// the second's is counted without waiting, so that an answer under way
// never waits for room that waiting answers hold (each holds at most twice
// what it waited for).
struct AnswerPieces {
  AnswerPieces(PieceRoom& room, std::atomic<size_t>& shown) : held(room, shown) {}
  // What a piece took beyond what was asked for (a record larger than a
  // piece) is counted too.
  void tally() { held.charge(cur.capacity() + next.capacity()); }

  PieceRoom::Held held;  // first, so that it gives the room back after both pieces are gone
  std::string cur, next;
};

// A piece as it goes on the wire: with its chunk size and end when chunked.
struct Framed {
  Framed(const std::string& piece, bool chunked, bool last) {
    if (!piece.empty()) {
      if (chunked) {
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        parts[count++] = asio::buffer(size, std::strlen(size));
      }
      parts[count++] = asio::buffer(piece);
      if (chunked) parts[count++] = asio::buffer("\r\n", 2);
    }
    if (last && chunked) parts[count++] = asio::buffer("0\r\n\r\n", 5);
  }
  Framed(const Framed&) = delete;
  Framed& operator=(const Framed&) = delete;

  char size[24];
  std::array<asio::const_buffer, 4> parts;
  size_t count = 0;
};

// Reads what has arrived and drops it. The room is on the stack, not in the
// frame of a coroutine: thousands of lingering connections hold none.
size_t dropArrived(tcp::socket& socket, error_code& ec) {
  std::array<char, 4096> scratch;
  return socket.read_some(asio::buffer(scratch), ec);
}

// Makes the next piece of `r` into `piece`, on the work pool.
std::function<Result<bool>()> makePiece(HttpResponse& r, std::string& piece) {
  return [&r, &piece]() -> Result<bool> {
    try {
      return r.pieces(piece);
    } catch (...) {
      return Fail("internal error");
    }
  };
}

// The pieces of one answer between the pool thread that makes them and the
// connection that writes them. The maker goes on to the next piece as long
// as a room is free, rather than waiting to be handed each one: two
// hand-overs between threads per piece cost a list of 100 000 about a
// quarter of its time. The answer's rooms (two) pass between the two
// sides and come back to the answer at the end.
class PieceLine : public std::enable_shared_from_this<PieceLine> {
 public:
  // A piece made, in order; or, without one, the failure that ended the answer.
  struct Made {
    std::optional<std::string> piece;
    bool last = false;
    Error failure;
  };

  PieceLine(HttpResponse& r, asio::thread_pool& pool, asio::any_io_executor strand)
      : r_(r), pool_(pool), wake_(strand, SteadyClock::time_point::max()) {}

  // The first piece, made already and not the last, and the room for the next.
  void begin(std::string first, std::string spare) {
    std::lock_guard lock(mu_);
    bytes_ = first.capacity() + spare.capacity();
    made_.push_back({std::move(first), false, {}});
    spare_.push_back(std::move(spare));
    startLocked();
  }
  // The next piece, if it is made; else the writer waits for the maker.
  std::optional<Made> take() {
    std::lock_guard lock(mu_);
    if (!made_.empty()) {
      Made m = std::move(made_.front());
      made_.pop_front();
      return m;
    }
    if (ended_) return Made{std::nullopt, false, failure_};
    writerWaits_ = true;
    return std::nullopt;
  }
  // A written piece's room, for the maker to make another in.
  void giveBack(std::string room) {
    std::lock_guard lock(mu_);
    spare_.push_back(std::move(room));
    startLocked();
  }
  // What the rooms hold in all.
  size_t roomBytes() {
    std::lock_guard lock(mu_);
    return bytes_;
  }
  // Asks the maker to make no more; true once it has stopped.
  bool stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (making_) writerWaits_ = true;
    return !making_;
  }
  // Resumes on the connection's strand once the maker has made a piece or stopped.
  asio::awaitable<void> waitForMaker() {
    error_code ignored;
    wake_.expires_at(SteadyClock::time_point::max());
    co_await wake_.async_wait(awaitWith(ignored));
  }
  // After stop(): the rooms, back to the answer that owns them.
  void end(std::string& a, std::string& b) {
    std::lock_guard lock(mu_);
    for (auto& m : made_) {
      if (m.piece) spare_.push_back(std::move(*m.piece));
    }
    made_.clear();
    if (!spare_.empty()) a = std::move(spare_.back()), spare_.pop_back();
    if (!spare_.empty()) b = std::move(spare_.back()), spare_.pop_back();
  }

 private:
  void startLocked() {
    if (making_ || ended_ || stopped_ || spare_.empty()) return;
    making_ = true;
    asio::post(pool_, [self = shared_from_this()] { self->run(); });
  }
  void run() {
    std::unique_lock lock(mu_);
    while (!ended_ && !stopped_ && !spare_.empty()) {
      std::string room = std::move(spare_.back());
      spare_.pop_back();
      const size_t before = room.capacity();
      lock.unlock();
      const Result<bool> got = makePiece(r_, room)();
      lock.lock();
      bytes_ += room.capacity() - before;
      if (got) {
        ended_ = *got;
        made_.push_back({std::move(room), *got, {}});
      } else {
        ended_ = true;
        failure_ = got.error();
        spare_.push_back(std::move(room));
      }
      wakeWriterLocked();
    }
    making_ = false;
    wakeWriterLocked();
  }
  void wakeWriterLocked() {
    if (!writerWaits_) return;
    writerWaits_ = false;
    // On the strand, where the writer's wait began.
    asio::post(wake_.get_executor(), [self = shared_from_this()] { self->wake_.cancel(); });
  }

  HttpResponse& r_;
  asio::thread_pool& pool_;
  asio::steady_timer wake_;  // touched on the connection's strand only
  std::mutex mu_;
  std::deque<Made> made_;
  std::vector<std::string> spare_;
  size_t bytes_ = 0;
  bool making_ = false;
  bool ended_ = false;    // the last piece made, or one failed
  bool stopped_ = false;  // the writer wants no more
  bool writerWaits_ = false;
  Error failure_;
};

}  // namespace

HttpResponse ErrorResponse(int status, std::string_view message) {
  HttpResponse r;
  r.status = status;
  r.body = json::ObjectWriter().text("error", message).done();
  return r;
}

struct HttpServer::Impl {
  Impl(HttpLimits l, Screen s, Handler h) : limits(l), screen(std::move(s)), handler(std::move(h)) {}

  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> session(std::shared_ptr<Conn> c);
  enum class Next { Again, Finish, Drop };  // another request, close after the answer, gone
  asio::awaitable<HeadRead> readHead(Conn& c, beast::flat_buffer& buffer, HeadParser& head);
  asio::awaitable<error_code> readBody(Conn& c, beast::flat_buffer& buffer, BodyParser& full);
  // Everything after the head: checks, screen, body, handler, answer.
  asio::awaitable<Next> serve(Conn& c, beast::flat_buffer& buffer, std::unique_ptr<HeadParser> head, HeadRead hr,
                              SteadyClock::time_point started);
  // Reads the body of a request that passed the screen into `req`; a value
  // when the request ended there.
  asio::awaitable<std::optional<Next>> readRest(Conn& c, beast::flat_buffer& buffer, HeadParser& head,
                                                const Seen& seen, HttpRequest& req, SteadyClock::time_point started);
  // A request being handled, counted while it lives so a stop waits for it.
  class Working {
   public:
    explicit Working(Impl& impl) : impl_(impl) {
      std::lock_guard lock(impl_.runMu);
      ++impl_.busy;
    }
    ~Working() { impl_.done(); }
    Working(const Working&) = delete;
    Working& operator=(const Working&) = delete;

   private:
    Impl& impl_;
  };
  asio::awaitable<Next> refused(Conn& c, const Seen& seen, int status, SteadyClock::time_point started) {
    co_await refuse(c, seen, status, started);
    co_return Next::Drop;
  }
  asio::awaitable<void> watch(std::shared_ptr<Conn> c);
  // Takes room for an answer's pieces and makes the first; an answer that
  // fits in it, or that failed, becomes a whole one.
  asio::awaitable<void> firstPiece(Conn& c, HttpResponse& r, AnswerPieces& p);
  asio::awaitable<error_code> writeWhole(Conn& c, const Seen& seen, HttpResponse& r, bool keepAlive, bool headOnly);
  // `complete` false when a piece could not be made.
  asio::awaitable<error_code> writePieces(Conn& c, const Seen& seen, HttpResponse& r, AnswerPieces& p,
                                          bool keepAlive, bool headOnly, bool& complete);
  // Writes the answer and logs it; false when the peer did not take it.
  asio::awaitable<bool> answer(Conn& c, const Seen& seen, HttpResponse r, bool keepAlive, bool headOnly,
                               SteadyClock::time_point started);
  // Answers a request whose rest is not read and closes the connection.
  asio::awaitable<void> refuse(Conn& c, const Seen& seen, int status, SteadyClock::time_point started);
  asio::awaitable<void> lingerClose(Conn& c);
  // Closes up to a batch of the connections that give least for their slot
  // (see RoomRank); false when every connection is answering in time or
  // was accepted just now.
  bool makeRoom();
  // Closes answers whose readers have not taken them for a while, oldest
  // stall first, until they hold `bytes` of the shared piece room.
  void reclaimPieceRoom(size_t bytes);
  // Chosen to make room: closed on its own strand, counted as closing until it leaves.
  void evictLocked(const std::shared_ptr<Conn>& c);
  bool acceptPending() {
    pollfd p{acceptor.native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  bool pressed() const { return open.load() >= cap * 3 / 4; }
  size_t openNotClosing() const {
    const size_t o = open.load(), c = closing.load();
    return o > c ? o - c : 0;
  }
  void done() {
    std::lock_guard lock(runMu);
    if (--busy == 0) idle.notify_all();
  }

  const HttpLimits limits;
  const Screen screen;
  const Handler handler;
  PieceRoom pieceRoom{limits.maxPieceBytesInFlight, limits.stalledAfter,
                      [this](size_t bytes) { reclaimPieceRoom(bytes); }};
  size_t cap = 0;
  std::atomic<size_t> open{0};
  std::atomic<size_t> closing{0};  // chosen to make room, not closed yet
  size_t busy = 0;                 // under runMu
  std::atomic<bool> stopping{false};
  std::mutex runMu;
  std::condition_variable runDone;
  std::condition_variable idle;
  bool running = false;
  std::mutex connMu;
  std::list<std::shared_ptr<Conn>> conns;
  // Declared last so that they go first: the coroutines they destroy still
  // find the members above. The work pool goes before the I/O context its
  // finished jobs hand their results to.
  asio::io_context ioc;
  tcp::acceptor acceptor{asio::make_strand(ioc)};
  asio::thread_pool work{4};
  // List pieces are made on threads of their own, so that a crowd of list
  // readers never holds up a create or a get.
  asio::thread_pool pieceWork{2};
};

bool HttpServer::Impl::makeRoom() {
  const size_t batch = std::max<size_t>(1, cap / 32);
  std::vector<std::pair<RoomRank, std::shared_ptr<Conn>>> candidates;
  const int64_t now = nowNanos();
  // Chosen and marked under the lock that the leaving session takes too, so
  // every connection counted as closing is counted off exactly once.
  std::lock_guard lock(connMu);
  for (const auto& c : conns) {
    if (c->evicted) continue;
    if (auto rank = roomRank(*c, now, limits)) candidates.emplace_back(*rank, c);
  }
  size_t n = std::min(batch, candidates.size());
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<long>(n), candidates.end(),
                    [](const auto& a, const auto& b) { return a.first < b.first; });
  // A connection accepted just now is worth no less than one still waiting
  // to be: it is not closed for it, and the newcomer waits in the backlog.
  while (n > 0 && candidates[n - 1].first.tier == RoomRank::Fresh) --n;
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i) evictLocked(candidates[i].second);
  return true;
}

void HttpServer::Impl::evictLocked(const std::shared_ptr<Conn>& c) {
  c->evicted = true;
  ++closing;
  asio::post(c->socket.get_executor(), [c] { c->close(); });
}

void HttpServer::Impl::reclaimPieceRoom(size_t bytes) {
  const int64_t now = nowNanos();
  std::vector<std::pair<int64_t, std::shared_ptr<Conn>>> stalled;
  std::lock_guard lock(connMu);
  for (const auto& c : conns) {
    if (c->evicted || c->pieceRoom == 0) continue;
    if (auto rank = roomRank(*c, now, limits); rank && rank->tier == RoomRank::Unread) {
      stalled.emplace_back(c->progress.load(), c);
    }
  }
  std::sort(stalled.begin(), stalled.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t freed = 0;
  for (const auto& [since, c] : stalled) {
    if (freed >= bytes) break;
    freed += c->pieceRoom;
    evictLocked(c);
  }
}

asio::awaitable<void> HttpServer::Impl::acceptLoop() {
  asio::steady_timer pause(acceptor.get_executor());
  error_code ec;
  acceptor.non_blocking(true, ec);
  while (!stopping) {
    co_await acceptor.async_wait(tcp::acceptor::wait_read, awaitWith(ec));
    if (stopping || !acceptor.is_open()) co_return;
    // Everything waiting is taken at once: an honest peer behind a crowd
    // waits for the crowd's accepts, not for as many wake-ups.
    bool full = false;
    for (int taken = 0; taken < 256 && !stopping; ++taken) {
      // At the cap, room is made only for a connection that is waiting.
      if (openNotClosing() >= cap) {
        if (!acceptPending()) break;
        if (!makeRoom()) {
          full = true;
          break;
        }
      }
      tcp::socket socket(asio::make_strand(ioc));
      acceptor.accept(socket, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) break;
      if (ec) {
        // Out of descriptors, or a peer gone before it was accepted.
        full = ec != asio::error::connection_aborted;
        break;
      }
      socket.set_option(tcp::no_delay(true), ec);
      auto c = std::make_shared<Conn>(std::move(socket));
      {
        std::lock_guard lock(connMu);
        c->pos = conns.insert(conns.end(), c);
      }
      ++open;
      auto executor = c->socket.get_executor();
      asio::co_spawn(executor, watch(c), asio::detached);
      asio::co_spawn(executor, session(std::move(c)), asio::detached);
    }
    if (full) {
      // Every connection is past its head, or no descriptor is left: the
      // rest wait in the listen backlog a moment.
      pause.expires_after(std::chrono::milliseconds(10));
      co_await pause.async_wait(awaitWith(ec));
    }
  }
}

asio::awaitable<void> HttpServer::Impl::watch(std::shared_ptr<Conn> c) {
  error_code ec;
  while (!c->closed) {
    c->watchdog.expires_at(c->deadline);
    co_await c->watchdog.async_wait(awaitWith(ec));
    if (!c->closed && SteadyClock::now() >= c->deadline) c->close();
  }
}

asio::awaitable<void> HttpServer::Impl::firstPiece(Conn& c, HttpResponse& r, AnswerPieces& p) {
  // The wait has its own end; the connection's deadline then counts anew
  // for what is written after it, a 503 included.
  const auto until = SteadyClock::now() + limits.writeDeadline;
  c.setDeadline(until + limits.writeDeadline);
  const bool room = co_await p.held.take(r.pieceBytes, until);
  c.setDeadline(SteadyClock::now() + limits.writeDeadline);
  if (!room) {
    r = ErrorResponse(503, "too many answers in progress, try again");
    co_return;
  }
  const Result<bool> made = co_await onPool<Result<bool>>(pieceWork, makePiece(r, p.cur));
  p.tally();
  if (!made) {
    LogLine("error: " + made.error().message);
    r = ErrorResponse(500, "internal error");
  } else if (*made) {
    // An answer that fits in one piece goes out whole, with its length.
    r.body = std::move(p.cur);
    r.pieces = nullptr;
  }
}

asio::awaitable<error_code> HttpServer::Impl::writeWhole(Conn& c, const Seen& seen, HttpResponse& r, bool keepAlive,
                                                         bool headOnly) {
  error_code ec;
  http::response<http::string_body> res;
  res.version(seen.version);
  res.result(static_cast<unsigned>(r.status));
  if (!r.body.empty() && r.status != 204) {
    res.set(http::field::content_type, kJSONType);
    res.body() = std::move(r.body);
  }
  if (!r.allow.empty()) res.set(http::field::allow, r.allow);
  res.keep_alive(keepAlive);
  res.prepare_payload();
  c.enter(Phase::Writing);
  if (headOnly) {
    http::response_serializer<http::string_body> sr(res);
    co_await http::async_write_header(c.socket, sr, awaitWith(ec));
  } else {
    co_await http::async_write(c.socket, res, awaitWith(ec));
  }
  c.enter(Phase::Handling);
  co_return ec;
}

asio::awaitable<error_code> HttpServer::Impl::writePieces(Conn& c, const Seen& seen, HttpResponse& r,
                                                          AnswerPieces& p, bool keepAlive, bool headOnly,
                                                          bool& complete) {
  error_code ec;
  // Chunked for HTTP/1.1; HTTP/1.0 knows no chunks, so its end is the close.
  const bool chunked = seen.version == 11;
  http::response<http::empty_body> res;
  res.version(seen.version);
  res.result(static_cast<unsigned>(r.status));
  res.set(http::field::content_type, kJSONType);
  res.keep_alive(keepAlive && chunked);
  if (chunked) res.chunked(true);
  http::response_serializer<http::empty_body> sr(res);
  c.enter(Phase::Writing);
  co_await http::async_write_header(c.socket, sr, awaitWith(ec));
  c.enter(Phase::Handling);
  // The maker runs ahead on the piece pool while a room is free: each piece
  // is written while the next ones are made, and the maker is handed the
  // work once per run of pieces, not twice per piece.
  auto line = std::make_shared<PieceLine>(r, pieceWork, c.socket.get_executor());
  line->begin(std::move(p.cur), std::move(p.next));
  while (!ec && !headOnly) {
    std::optional<PieceLine::Made> made;
    while (!(made = line->take())) co_await line->waitForMaker();
    p.held.charge(line->roomBytes());
    if (!made->piece) {
      LogLine("error: " + made->failure.message);
      // Cut short: without its last chunk the peer sees the answer incomplete.
      complete = false;
      break;
    }
    c.setDeadline(SteadyClock::now() + limits.writeDeadline);
    Framed framed(*made->piece, chunked, made->last);
    if (framed.count > 0) {
      c.enter(Phase::Writing);
      co_await asio::async_write(c.socket, std::span(framed.parts.data(), framed.count), awaitWith(ec));
      c.enter(Phase::Handling);
    }
    line->giveBack(std::move(*made->piece));
    if (made->last) break;
  }
  // The maker holds `r` and the rooms until it stops.
  while (!line->stop()) co_await line->waitForMaker();
  line->end(p.cur, p.next);
  co_return ec;
}

asio::awaitable<bool> HttpServer::Impl::answer(Conn& c, const Seen& seen, HttpResponse r, bool keepAlive,
                                               bool headOnly, SteadyClock::time_point started) {
  c.setDeadline(SteadyClock::now() + limits.writeDeadline);
  AnswerPieces pieces(pieceRoom, c.pieceRoom);
  if (r.pieces && !headOnly) co_await firstPiece(c, r, pieces);
  bool complete = true;
  const error_code ec = r.pieces ? co_await writePieces(c, seen, r, pieces, keepAlive, headOnly, complete)
                                 : co_await writeWhole(c, seen, r, keepAlive, headOnly);
  const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - started).count();
  char tail[48];
  std::snprintf(tail, sizeof tail, " %d %.1fms", r.status, ms);
  LogLine((seen.method.empty() ? "-" : printable(seen.method)) + " " +
          (seen.path.empty() ? "-" : printable(seen.path)) + tail + (ec || !complete ? " (cut short)" : ""));
  co_return !ec && complete;
}

asio::awaitable<void> HttpServer::Impl::lingerClose(Conn& c) {
  error_code ec;
  c.enter(Phase::Lingering);
  c.socket.shutdown(tcp::socket::shutdown_send, ec);
  c.setDeadline(SteadyClock::now() + kLinger);
  size_t dropped = 0;
  while (!ec && dropped < limits.maxBodyBytes + limits.maxHeadBytes) {
    co_await c.socket.async_wait(tcp::socket::wait_read, awaitWith(ec));
    if (!ec && !c.closed) dropped += dropArrived(c.socket, ec);
  }
}

asio::awaitable<void> HttpServer::Impl::refuse(Conn& c, const Seen& seen, int status,
                                               SteadyClock::time_point started) {
  std::string message;
  switch (status) {
    case 413: message = "request body larger than " + sizeText(limits.maxBodyBytes); break;
    case 414: message = "request URI too long"; break;
    case 431: message = "request header fields larger than " + sizeText(limits.maxHeadBytes); break;
    case 505: message = "HTTP version not supported"; break;
    default: message = "bad request";
  }
  if (co_await answer(c, seen, ErrorResponse(status, message), false, false, started)) {
    co_await lingerClose(c);
  }
}

asio::awaitable<HeadRead> HttpServer::Impl::readHead(Conn& c, beast::flat_buffer& buffer, HeadParser& head) {
  // The head is read here rather than by Beast so that its size is
  // bounded however it arrives: the parser takes a head only once it is
  // whole, and only the bytes it took count.
  HeadRead r;
  error_code ec;
  size_t headBytes = 0;
  error_code& perr = r.perr;
  bool& tooLarge = r.tooLarge;
  for (;;) {
    if (buffer.size() > 0) {
      perr = {};
      const size_t used = head.put(buffer.data(), perr);
      if (perr == http::error::bad_version) {
        r.otherVersion = namesAnotherMajorVersion(
            std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()));
      }
      buffer.consume(used);
      headBytes += used;
      if (perr == http::error::need_more) {
        perr = {};
      } else if (perr || head.is_header_done()) {
        break;
      }
    }
    if (headBytes + buffer.size() >= limits.maxHeadBytes) {
      tooLarge = true;
      break;
    }
    const size_t room = limits.maxHeadBytes - headBytes - buffer.size();
    size_t ready = c.socket.available(ec);
    const size_t want = std::min(room, std::clamp<size_t>(ready, 512, kReadChunk));
    const size_t n = co_await c.socket.async_read_some(buffer.prepare(want), awaitWith(ec));
    if (ec || c.closed) {
      // The deadline passed, room was made, or the peer went away.
      r.gone = true;
      co_return r;
    }
    buffer.commit(n);
    c.moved();
  }
  if (headBytes > limits.maxHeadBytes || perr == http::error::header_limit) tooLarge = true;
  co_return r;
}

asio::awaitable<error_code> HttpServer::Impl::readBody(Conn& c, beast::flat_buffer& buffer,
                                                       BodyParser& full) {
  error_code ec;
  full.body_limit(limits.maxBodyBytes);
  // Read a piece at a time, so that a body that stops coming shows as stalled.
  c.enter(Phase::Body);
  while (!ec && !c.closed && !full.is_done()) {
    co_await http::async_read_some(c.socket, buffer, full, awaitWith(ec));
    c.moved();
  }
  c.enter(Phase::Handling);
  co_return ec;
}

// What the log line says of a request, as far as its head was read.
Seen seenOf(const HeadParser& head, const HeadRead& hr) {
  Seen seen;
  if (head.got_some() && (head.is_header_done() || hr.perr)) {
    const std::string_view target = view(head.get().target());
    seen.method = std::string(view(head.get().method_string()));
    seen.path = percentDecode(targetPath(target));
    seen.version = head.get().version() == 10 ? 10 : 11;
  }
  return seen;
}

// The status a request is refused with for its head alone, or 0 when the
// head may be screened.
int headRefusal(const HeadParser& head, const HeadRead& hr, const HttpLimits& limits) {
  if (hr.tooLarge) return 431;
  if (hr.perr == http::error::body_limit) return 413;
  if (hr.otherVersion) return 505;
  if (hr.perr) return 400;
  if (head.get().target().size() > limits.maxTargetBytes) return 414;
  if (!framingIsSound(head.get())) return 400;
  return 0;
}

// The request as the screen and the handler see it; its body comes later.
HttpRequest requestOf(const http::request_header<>& h, const Seen& seen) {
  HttpRequest req;
  req.method = h.method() == http::verb::head ? "GET" : seen.method;
  req.path = seen.path;
  req.authorization = std::string(view(h[http::field::authorization]));
  req.contentType = std::string(view(h[http::field::content_type]));
  return req;
}

asio::awaitable<std::optional<HttpServer::Impl::Next>> HttpServer::Impl::readRest(
    Conn& c, beast::flat_buffer& buffer, HeadParser& head, const Seen& seen, HttpRequest& req,
    SteadyClock::time_point started) {
  error_code ec;
  if (beast::iequals(head.get()[http::field::expect], "100-continue")) {
    http::response<http::empty_body> cont{http::status::continue_, seen.version};
    co_await http::async_write(c.socket, cont, awaitWith(ec));
    if (ec) co_return Next::Drop;
  }
  BodyParser full(std::move(head));
  ec = co_await readBody(c, buffer, full);
  if (ec == http::error::body_limit) co_return co_await refused(c, seen, 413, started);
  if (isParseError(ec)) co_return co_await refused(c, seen, 400, started);
  if (ec || c.closed) co_return Next::Drop;
  req.body = beast::buffers_to_string(full.get().body().data());
  co_return std::nullopt;
}

asio::awaitable<HttpServer::Impl::Next> HttpServer::Impl::serve(Conn& c, beast::flat_buffer& buffer,
                                                                std::unique_ptr<HeadParser> head, HeadRead hr,
                                                                SteadyClock::time_point started) {
  const Seen seen = seenOf(*head, hr);
  c.enter(Phase::Handling);
  const int refusal = headRefusal(*head, hr, limits);
  if (refusal != 0) co_return co_await refused(c, seen, refusal, started);

  c.setDeadline(started + limits.requestDeadline);
  const auto& h = head->get();
  const bool headOnly = h.method() == http::verb::head;
  const bool keepAlive = h.keep_alive();
  HttpRequest req = requestOf(h, seen);
  const Working working(*this);

  std::optional<HttpResponse> early;
  try {
    early = screen(req);
  } catch (...) {
    early = ErrorResponse(500, "internal error");
  }
  if (early) {
    // A body left unread is drained for a while and the connection closed.
    const bool bodyLeft = !head->is_done();
    if (!co_await answer(c, seen, std::move(*early), keepAlive && !bodyLeft, headOnly, started)) co_return Next::Drop;
    if (bodyLeft) {
      co_await lingerClose(c);
      co_return Next::Drop;
    }
    co_return keepAlive ? Next::Again : Next::Finish;
  }

  if (!head->is_done()) {
    const std::optional<Next> ended = co_await readRest(c, buffer, *head, seen, req, started);
    if (ended) co_return *ended;
  }

  HttpResponse res = co_await onPool<HttpResponse>(work, [this, &req]() -> HttpResponse {
    try {
      return handler(req);
    } catch (...) {
      return ErrorResponse(500, "internal error");
    }
  });
  const bool keep = keepAlive && !stopping;
  if (!co_await answer(c, seen, std::move(res), keep, headOnly, started)) co_return Next::Drop;
  co_return keep ? Next::Again : Next::Finish;
}

asio::awaitable<void> HttpServer::Impl::session(std::shared_ptr<Conn> conn) {
  struct Leave {
    Impl& impl;
    std::shared_ptr<Conn> c;
    ~Leave() {
      c->close();
      {
        std::lock_guard lock(impl.connMu);
        impl.conns.erase(c->pos);
        if (c->evicted) --impl.closing;
      }
      --impl.open;
    }
  } leave{*this, conn};
  Conn& c = *conn;
  // Allocated only once bytes arrive, so an idle connection holds none.
  beast::flat_buffer buffer(limits.maxHeadBytes + kReadChunk);
  error_code ec;
  for (bool first = true; !stopping; first = false) {
    if (!first) c.enter(Phase::Idle);
    const auto headDeadline = pressed() ? std::min(limits.pressedHeadDeadline, limits.requestDeadline)
                                        : limits.requestDeadline;
    if (buffer.size() == 0) {
      buffer.shrink_to_fit();
      c.setDeadline(SteadyClock::now() +
                    (pressed() ? std::min(limits.pressedHeadDeadline, limits.idleTimeout) : limits.idleTimeout));
      co_await c.socket.async_wait(tcp::socket::wait_read, awaitWith(ec));
      if (ec || c.closed) co_return;
    }
    // One deadline for the whole request, from its first byte on.
    c.enter(Phase::Head);
    const auto started = SteadyClock::now();
    c.setDeadline(started + headDeadline);
    auto head = std::make_unique<HeadParser>();
    head->header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes));
    head->body_limit(limits.maxBodyBytes);
    const HeadRead hr = co_await readHead(c, buffer, *head);
    if (hr.gone) co_return;
    // Held only while a request is in progress, so a connection waiting
    // for its head costs little more than its socket.
    const Next next = co_await serve(c, buffer, std::move(head), hr, started);
    if (next == Next::Drop) co_return;
    if (next == Next::Finish) break;
  }
  error_code ignored;
  c.socket.shutdown(tcp::socket::shutdown_send, ignored);
}

HttpServer::HttpServer(HttpLimits limits, Screen screen, Handler handler)
    : impl_(std::make_unique<Impl>(limits, std::move(screen), std::move(handler))) {}

HttpServer::~HttpServer() { Stop(); }

Result<int> HttpServer::Bind(const std::string& host, int port) {
  const std::string where =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  auto failed = [&](const error_code& ec) {
    std::string why = ec.message();
    if (!why.empty()) why[0] = ascii::Lower(why[0]);
    return Fail("cannot listen on " + where + ": " + why);
  };
  error_code ec;
  tcp::resolver resolver(impl_->ioc);
  auto endpoints = resolver.resolve(host, std::to_string(port),
                                    tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return failed(ec);
  auto& acceptor = impl_->acceptor;
  for (const auto& entry : endpoints) {
    const tcp::endpoint ep = entry.endpoint();
    acceptor.close(ec);
    // SO_REUSEADDR only lets a restart bind while old connections linger in
    // TIME_WAIT; unlike SO_REUSEPORT it never lets two services share the port.
    if (acceptor.open(ep.protocol(), ec); ec) continue;
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (acceptor.bind(ep, ec); ec) continue;
    if (acceptor.listen(SOMAXCONN, ec); ec) continue;
    return static_cast<int>(acceptor.local_endpoint().port());
  }
  acceptor.close();
  return failed(ec);
}

void HttpServer::Run(unsigned threads) {
  {
    std::lock_guard lock(impl_->runMu);
    if (impl_->stopping) return;
    impl_->running = true;
  }
  // Room for the store's files, the log and the connections being closed.
  impl_->cap = impl_->limits.maxConnections;
  if (rlimit fds{}; getrlimit(RLIMIT_NOFILE, &fds) == 0 && fds.rlim_cur != RLIM_INFINITY) {
    const size_t usable = fds.rlim_cur > 64 ? static_cast<size_t>(fds.rlim_cur) - 64 : 1;
    impl_->cap = std::max<size_t>(1, std::min(impl_->cap, usable * 31 / 32));
  }
  asio::co_spawn(impl_->acceptor.get_executor(), impl_->acceptLoop(), asio::detached);
  std::vector<std::thread> more;
  for (unsigned i = 1; i < threads; ++i) more.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : more) t.join();
  {
    std::lock_guard lock(impl_->runMu);
    impl_->running = false;
  }
  impl_->runDone.notify_all();
}

void HttpServer::Stop() {
  {
    std::lock_guard lock(impl_->runMu);
    impl_->stopping = true;
  }
  asio::post(impl_->acceptor.get_executor(), [impl = impl_.get()] {
    error_code ec;
    impl->acceptor.close(ec);
  });
  std::unique_lock lock(impl_->runMu);
  impl_->idle.wait_for(lock, kStopGrace, [this] { return impl_->busy == 0; });
  impl_->ioc.stop();
  impl_->runDone.wait(lock, [this] { return !impl_->running; });
  lock.unlock();
  impl_->work.join();
  impl_->pieceWork.join();
}

size_t HttpServer::OpenConnections() const { return impl_->open.load(); }

}  // namespace quarn::service
