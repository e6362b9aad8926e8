// TLS client connections over the system's OpenSSL: TLS 1.2 or later, the
// chain verified against the roots of the trust decision, the host name or
// IP address checked against the certificate, SNI and ALPN "http/1.1".
// Nothing is written to the stream before the handshake, and with it the
// verification, has succeeded.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <openssl/types.h>

#include "http/stream.h"
#include "http/trust.h"

namespace quarn::http {

struct OpenSSLAPI;

class TLSContext {
 public:
  // Loads OpenSSL if needed and prepares the roots of `trust`.
  static Result<std::unique_ptr<TLSContext>> Create(const Trust& trust);
  ~TLSContext();
  TLSContext(const TLSContext&) = delete;
  TLSContext& operator=(const TLSContext&) = delete;

  // A verified connection to `host` (a name or an address literal, as in
  // the URL) over the connected socket fd, which stays the caller's.
  Result<std::unique_ptr<Stream>> Handshake(int fd, const std::string& host, const Deadline& deadline);

 private:
  TLSContext(const OpenSSLAPI* api, SSL_CTX* ctx, Trust trust) : api_(api), ctx_(ctx), trust_(std::move(trust)) {}
  const OpenSSLAPI* api_;
  SSL_CTX* ctx_;
  Trust trust_;
};

}  // namespace quarn::http
