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
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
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

// Paths are logged with control and non-ASCII bytes escaped so a decoded
// path cannot forge log lines.
std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// %XX with two hexadecimal digits becomes its byte; anything else stays.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && ascii::IsHex(s[i + 1]) && ascii::IsHex(s[i + 2])) {
      out.push_back(static_cast<char>(ascii::HexValue(s[i + 1]) * 16 + ascii::HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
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

// What a request looked like, for its log line.
struct Seen {
  std::string method;
  std::string path;
  unsigned version = 11;
};

}  // namespace

HttpResponse ErrorResponse(int status, std::string_view message) {
  return HttpResponse{status, json::ObjectWriter().text("error", message).done()};
}

struct HttpServer::Impl {
  Impl(HttpLimits l, Screen s, Handler h) : limits(l), screen(std::move(s)), handler(std::move(h)) {}

  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> session(tcp::socket socket);
  // Writes the answer and logs it; false when the peer did not take it.
  asio::awaitable<bool> answer(beast::tcp_stream& stream, const Seen& seen, const HttpResponse& r,
                               bool keepAlive, bool headOnly, SteadyClock::time_point started);
  // Answers a request whose rest is not read and closes the connection.
  asio::awaitable<void> refuse(beast::tcp_stream& stream, const Seen& seen, int status,
                               SteadyClock::time_point started);
  asio::awaitable<void> lingerClose(beast::tcp_stream& stream);

  const HttpLimits limits;
  const Screen screen;
  const Handler handler;
  std::atomic<size_t> open{0};
  std::atomic<size_t> busy{0};
  std::atomic<bool> stopping{false};
  std::mutex runMu;
  std::condition_variable runDone;
  bool running = false;
  // Declared last so that it goes first: the coroutines it destroys still
  // find the members above.
  asio::io_context ioc;
  tcp::acceptor acceptor{asio::make_strand(ioc)};
};

asio::awaitable<void> HttpServer::Impl::acceptLoop() {
  asio::steady_timer pause(acceptor.get_executor());
  error_code ec;
  while (!stopping) {
    if (open.load() >= limits.maxConnections) {
      // The rest wait in the listen backlog until a connection closes.
      pause.expires_after(std::chrono::milliseconds(10));
      co_await pause.async_wait(awaitWith(ec));
      continue;
    }
    tcp::socket socket(asio::make_strand(ioc));
    co_await acceptor.async_accept(socket, awaitWith(ec));
    if (stopping || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors, or a peer gone before it was accepted.
      pause.expires_after(std::chrono::milliseconds(20));
      co_await pause.async_wait(awaitWith(ec));
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    ++open;
    auto executor = socket.get_executor();
    asio::co_spawn(executor, session(std::move(socket)), asio::detached);
  }
}

asio::awaitable<bool> HttpServer::Impl::answer(beast::tcp_stream& stream, const Seen& seen, const HttpResponse& r,
                                               bool keepAlive, bool headOnly, SteadyClock::time_point started) {
  http::response<http::string_body> res;
  res.version(seen.version);
  res.result(static_cast<unsigned>(r.status));
  if (!r.body.empty() && r.status != 204) {
    res.set(http::field::content_type, kJSONType);
    res.body() = r.body;
  }
  res.keep_alive(keepAlive);
  res.prepare_payload();
  stream.expires_after(limits.writeDeadline);
  error_code ec;
  if (headOnly) {
    http::response_serializer<http::string_body> sr(res);
    co_await http::async_write_header(stream, sr, awaitWith(ec));
  } else {
    co_await http::async_write(stream, res, awaitWith(ec));
  }
  const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - started).count();
  char tail[48];
  std::snprintf(tail, sizeof tail, " %d %.1fms", r.status, ms);
  LogLine((seen.method.empty() ? "-" : printable(seen.method)) + " " +
          (seen.path.empty() ? "-" : printable(seen.path)) + tail);
  co_return !ec;
}

asio::awaitable<void> HttpServer::Impl::lingerClose(beast::tcp_stream& stream) {
  error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(kLinger);
  std::array<char, 4096> scratch;
  size_t dropped = 0;
  while (!ec && dropped < limits.maxBodyBytes + limits.maxHeadBytes) {
    dropped += co_await stream.async_read_some(asio::buffer(scratch), awaitWith(ec));
  }
  stream.close();
}

asio::awaitable<void> HttpServer::Impl::refuse(beast::tcp_stream& stream, const Seen& seen, int status,
                                               SteadyClock::time_point started) {
  std::string message;
  switch (status) {
    case 413: message = "request body larger than " + sizeText(limits.maxBodyBytes); break;
    case 414: message = "request URI too long"; break;
    case 431: message = "request header fields larger than " + sizeText(limits.maxHeadBytes); break;
    default: message = "bad request";
  }
  if (co_await answer(stream, seen, ErrorResponse(status, message), false, false, started)) {
    co_await lingerClose(stream);
  }
}

asio::awaitable<void> HttpServer::Impl::session(tcp::socket socket) {
  struct Count {
    std::atomic<size_t>& n;
    ~Count() { --n; }
  } count{open};
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer(limits.maxHeadBytes + kReadChunk);
  error_code ec;
  while (!stopping) {
    if (buffer.size() == 0) {
      stream.expires_after(limits.idleTimeout);
      size_t n = co_await stream.async_read_some(buffer.prepare(kReadChunk), awaitWith(ec));
      if (ec) co_return;
      buffer.commit(n);
    }
    // One deadline for the whole request, from its first byte on.
    const auto started = SteadyClock::now();
    stream.expires_after(limits.requestDeadline);
    http::request_parser<http::empty_body> head;
    head.header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes));
    head.body_limit(limits.maxBodyBytes);
    co_await http::async_read_header(stream, buffer, head, awaitWith(ec));
    Seen seen;
    if (head.got_some()) {
      const std::string_view target = view(head.get().target());
      seen.method = std::string(view(head.get().method_string()));
      seen.path = percentDecode(target.substr(0, target.find('?')));
      seen.version = head.get().version() == 10 ? 10 : 11;
    }
    if (ec == http::error::header_limit) co_return co_await refuse(stream, seen, 431, started);
    if (ec == http::error::body_limit) co_return co_await refuse(stream, seen, 413, started);
    if (isParseError(ec)) co_return co_await refuse(stream, seen, 400, started);
    if (ec) co_return;  // the deadline passed or the peer went away

    const auto& h = head.get();
    if (h.target().size() > limits.maxTargetBytes) co_return co_await refuse(stream, seen, 414, started);
    const bool headOnly = h.method() == http::verb::head;
    const bool keepAlive = h.keep_alive();
    const bool wantsContinue = beast::iequals(h[http::field::expect], "100-continue");
    HttpRequest req;
    req.method = headOnly ? "GET" : seen.method;
    req.path = seen.path;
    req.authorization = std::string(view(h[http::field::authorization]));
    req.contentType = std::string(view(h[http::field::content_type]));

    ++busy;
    struct Busy {
      std::atomic<size_t>& n;
      ~Busy() { --n; }
    } working{busy};

    std::optional<HttpResponse> early;
    try {
      early = screen(req);
    } catch (...) {
      early = ErrorResponse(500, "internal error");
    }
    if (early) {
      const bool bodyLeft = !head.is_done();
      if (!co_await answer(stream, seen, *early, keepAlive && !bodyLeft, headOnly, started)) co_return;
      if (bodyLeft) co_return co_await lingerClose(stream);
      if (!keepAlive) break;
      continue;
    }

    if (!head.is_done()) {
      if (wantsContinue) {
        http::response<http::empty_body> cont{http::status::continue_, seen.version};
        co_await http::async_write(stream, cont, awaitWith(ec));
        if (ec) co_return;
      }
      http::request_parser<http::string_body> full(std::move(head));
      full.body_limit(limits.maxBodyBytes);
      co_await http::async_read(stream, buffer, full, awaitWith(ec));
      if (ec == http::error::body_limit) co_return co_await refuse(stream, seen, 413, started);
      if (isParseError(ec)) co_return co_await refuse(stream, seen, 400, started);
      if (ec) co_return;
      req.body = std::move(full.get().body());
    }

    HttpResponse res;
    try {
      res = handler(req);
    } catch (...) {
      res = ErrorResponse(500, "internal error");
    }
    const bool keep = keepAlive && !stopping;
    if (!co_await answer(stream, seen, res, keep, headOnly, started)) co_return;
    if (!keep) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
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
  const auto until = SteadyClock::now() + kStopGrace;
  while (impl_->busy > 0 && SteadyClock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  impl_->ioc.stop();
  std::unique_lock lock(impl_->runMu);
  impl_->runDone.wait(lock, [this] { return !impl_->running; });
}

size_t HttpServer::OpenConnections() const { return impl_->open.load(); }

}  // namespace quarn::service
