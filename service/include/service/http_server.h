// The service's HTTP/1.1 server: event-driven, with hard limits on every
// request before anything else looks at it, so a slow or flooding peer costs
// a socket and a bounded buffer, never a thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quarn::service {

struct HttpLimits {
  size_t maxHeadBytes = 16 * 1024;  // request line and header fields: 431 beyond
  size_t maxBodyBytes = 1 << 20;    // declared or chunked: 413 beyond
  size_t maxTargetBytes = 8192;     // 414 beyond
  // From a request's first byte until it has been read completely; then the
  // connection is closed without an answer.
  std::chrono::milliseconds requestDeadline{10'000};
  // A keep-alive connection with no request started is closed after this.
  std::chrono::milliseconds idleTimeout{5'000};
  // Each piece of an answer must be taken by the peer within this.
  std::chrono::milliseconds writeDeadline{10'000};
  // Open connections at most (fewer when the descriptor limit is lower). At
  // the cap the server keeps accepting and makes room by closing first the
  // connections that give least for their slot: answered and lingering,
  // answers not taken, requests begun and stalled, silent. One accepted
  // just now (within freshFor) or answering a request in time is never
  // closed for it: newcomers wait in the listen backlog meanwhile.
  size_t maxConnections = 8192;
  // Making room: a connection accepted less than this ago has had no time
  // to show what it is; a body or an answer with no byte moved for this
  // long has stalled.
  std::chrono::milliseconds freshFor{250};
  std::chrono::milliseconds stalledAfter{500};
  // With three quarters of the cap open, a request head, or the first byte
  // of one on an idle connection, must arrive within this.
  std::chrono::milliseconds pressedHeadDeadline{1'000};
  // Room for the first pieces of answers sent in pieces, over all
  // connections: with their second pieces, and pieces that grew past their
  // room to hold a record, at most four times this is held. An answer past
  // it waits, up to writeDeadline, then gets a 503; while it waits, answers
  // whose readers have stalled are closed for their room.
  size_t maxPieceBytesInFlight = 24 << 20;
};

struct HttpRequest {
  std::string method;
  std::string path;  // percent-decoded once, without the query; %2F stays as written
  std::string authorization;
  std::string contentType;  // empty when absent
  std::string body;
};

// The body of an answer too large to hold at once: each call replaces
// `piece` with the next piece (its room is reused) and is true when that
// piece is the last. Called on the server's work threads, one call at a time.
using BodyPieces = std::function<Result<bool>(std::string& piece)>;

struct HttpResponse {
  int status = 200;
  std::string body;    // JSON; none with 204
  std::string allow;   // the Allow header, with 405
  BodyPieces pieces;   // instead of `body`: sent in pieces as they are read
  size_t pieceBytes = 0;  // about the room each piece takes
};

// {"error":"<message>"} with `status`.
HttpResponse ErrorResponse(int status, std::string_view message);

class HttpServer {
 public:
  // Sees each request once its head is in, before any of its body is read:
  // a response answers the request there and its body is never buffered.
  using Screen = std::function<std::optional<HttpResponse>(const HttpRequest& head)>;
  // Answers a complete request; called on one of the server's work threads,
  // never on one that reads or writes connections.
  using Handler = std::function<HttpResponse(const HttpRequest& request)>;

  HttpServer(HttpLimits limits, Screen screen, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host:port (port 0: any free one) without sharing the port with
  // another socket. Returns the bound port.
  Result<int> Bind(const std::string& host, int port);
  // Serves until Stop(), on `threads` threads including the caller's.
  void Run(unsigned threads);
  // Stops accepting, waits a moment for requests being answered and makes
  // Run() return. Safe from any thread, also before Run().
  void Stop();
  // Connections currently open.
  size_t OpenConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::service
