#include "http/connection.h"

#include <utility>

namespace quarn::http {

Result<std::unique_ptr<Connection>> Connection::Open(const HTTPURL& url, const Deadline& deadline,
                                                     const Resolver& resolver, TLSContext* tls) {
  auto socket = Connect(url.host, url.port, url.hostHeader, deadline, resolver);
  if (!socket) return std::unexpected(std::move(socket).error());
  std::unique_ptr<Connection> c(new Connection(std::move(*socket), deadline));
  if (!url.tls) return c;
  c->quiet_.emplace();
  if (!tls) return Fail("no TLS context");
  auto secure = tls->Handshake(c->socket_.fd(), url.host, deadline);
  if (!secure) return std::unexpected(std::move(secure).error());
  c->secure_ = std::move(*secure);
  return c;
}

}  // namespace quarn::http
