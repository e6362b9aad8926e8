// A connection to an http or https URL's host, ready for an exchange: our
// own transport and the service's deliveries open theirs alike, so both
// connect, verify the peer and keep SIGPIPE away the same way.
#pragma once

#include <memory>
#include <optional>

#include "common/error.h"
#include "http/http_url.h"
#include "http/net.h"
#include "http/stream.h"
#include "http/tls.h"

namespace quarn::http {

class Connection {
 public:
  // Connects to the URL's host and port within `deadline` (which must
  // outlive the connection); `resolver` may be empty (the system's). For
  // https the TLS handshake over `tls` follows, and nothing is written
  // before it has succeeded.
  static Result<std::unique_ptr<Connection>> Open(const HTTPURL& url, const Deadline& deadline,
                                                  const Resolver& resolver, TLSContext* tls);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Stream& stream() { return secure_ ? *secure_ : static_cast<Stream&>(plain_); }

 private:
  Connection(Socket socket, const Deadline& deadline) : socket_(std::move(socket)), plain_(socket_.fd(), deadline) {}

  Socket socket_;
  SocketStream plain_;
  // Made before the TLS stream, so that it also covers the close_notify
  // alert the stream's destructor writes.
  std::optional<NoSigpipe> quiet_;
  std::unique_ptr<Stream> secure_;
};

}  // namespace quarn::http
