// TLS client connections over the system's OpenSSL: TLS 1.2 or later, the
// chain verified against the roots of the trust decision, the host name or
// IP address checked against the certificate, SNI and ALPN "http/1.1".
// Nothing is written to the stream before the handshake, and with it the
// verification, has succeeded.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "openssl_api.h"
#include "http/stream.h"
#include "http/trust.h"

namespace quarn::http {

// Makes the chain verification of `ctx` refuse a server certificate that
// names no host in subjectAltName (a DNS name or an IP address): a host
// named only in the subject's CN is never accepted, also by a verifier that
// would fall back to the CN (libcurl's). The context's verify mode is kept;
// a context with a verify callback of its own is left alone and refused.
// The refusal's result is X509_V_ERR_APPLICATION_VERIFICATION.
Status RequireSubjectAltName(const OpenSSLAPI* api, SSL_CTX* ctx);

// What a verification result means, for messages.
std::string VerifyFailure(const OpenSSLAPI* api, long result);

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
