// The checks of a server's certificate that both transports add to
// OpenSSL's own, and what a refusal means.
#pragma once

#include <string>

#include "common/error.h"
#include "openssl_api.h"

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

}  // namespace quarn::http
