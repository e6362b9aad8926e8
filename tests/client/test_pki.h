// Certificates made at test time: a CA, server certificates it signs (for
// given names and addresses, valid or expired), self-signed ones, and the
// files and hashed directory a client is pointed at.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace quarn::client::pki {

struct Credential {
  std::shared_ptr<EVP_PKEY> key;
  std::shared_ptr<X509> cert;
};

// A CA named `name`.
Credential MakeCA(const std::string& name);

// A certificate for `altNames` (as in subjectAltName: "IP:127.0.0.1,DNS:x"),
// signed by `issuer`, or self-signed when issuer is null; valid from
// `fromDays` to `toDays` relative to now.
Credential Issue(const Credential* issuer, const std::string& altNames, long fromDays = -1, long toDays = 30);

// The same with the subject's CN given, and no subjectAltName at all when
// `altNames` is empty.
Credential IssueNamed(const Credential* issuer, const std::string& cn, const std::string& altNames);

// The certificate as PEM in a file.
void WritePEM(const Credential& c, const std::string& path);

// Links `certFile` into `dir` under its subject hash ("0123abcd.0"), the
// way OpenSSL looks issuers up.
void LinkByHash(const Credential& c, const std::string& certFile, const std::string& dir);

// A server context callback serving `c`, at most at `maxVersion` (0: any).
bool Serve(SSL_CTX& ctx, const Credential& c, int maxVersion = 0);

}  // namespace quarn::client::pki
