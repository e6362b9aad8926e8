// Which roots a TLS connection trusts, decided once for both transports so
// that every request trusts the same ones.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quarn::http {

struct Trust {
  std::string file;  // a PEM bundle, "" for none
  std::string dir;   // hashed directories (':'-separated), "" for none
  bool fromEnvironment = false;  // chosen by SSL_CERT_FILE or SSL_CERT_DIR
};

// SSL_CERT_FILE and SSL_CERT_DIR when either is set; otherwise the default
// directory when it holds hash links (issuers are then looked up by hash,
// instead of parsing a bundle of some hundred certificates on every run),
// else the default bundle file.
Trust DecideTrust(const std::function<const char*(const char*)>& getenv, std::string_view defaultDir,
                  std::string_view defaultFile);

// The decision for this process, with OpenSSL's default locations; "" in
// both when OpenSSL cannot be loaded.
Trust SystemTrust();

// For a certificate that OpenSSL's verification refused with `result`:
// when no trusted root is its issuer and the variables chose the roots, a
// note naming them, to follow the reason; "" otherwise.
std::string UntrustedNote(const Trust& trust, long result);

// Whether `dir` holds at least one link named like "0123abcd.0".
bool HasHashLinks(const std::string& dir);

}  // namespace quarn::http
