#include "test_pki.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace quarn::client::pki {

namespace {

std::shared_ptr<EVP_PKEY> newKey() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) throw std::runtime_error("cannot make a key");
  return {k, EVP_PKEY_free};
}

// The context names issuer and subject because "hash" and "keyid:always" are worked out from those
// certificates.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad extension " + value);
  // The certificate stores its own copy, so ext is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Credential make(const Credential* issuer, const std::string& cn, const std::string& altNames, bool ca, long fromDays,
                long toDays) {
  static long serial = 1;
  Credential out{newKey(), {X509_new(), X509_free}};
  X509* cert = out.cert.get();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++ + getpid() * 1000L);
  X509_gmtime_adj(X509_getm_notBefore(cert), fromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), toDays * 86400);
  X509_set_pubkey(cert, out.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer->cert.get() : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  if (ca) {
    addExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(cert, signer, NID_basic_constraints, "CA:FALSE");
    addExt(cert, signer, NID_ext_key_usage, "serverAuth");
    if (!altNames.empty()) addExt(cert, signer, NID_subject_alt_name, altNames);
  }
  addExt(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer) addExt(cert, signer, NID_authority_key_identifier, "keyid:always");
  if (!X509_sign(cert, issuer ? issuer->key.get() : out.key.get(), EVP_sha256()))
    throw std::runtime_error("cannot sign");
  return out;
}

}  // namespace

Credential MakeCA(const std::string& name) { return make(nullptr, name, "", true, -1, 365); }

Credential Issue(const Credential* issuer, const std::string& altNames, long fromDays, long toDays) {
  return make(issuer, "test server", altNames, false, fromDays, toDays);
}

Credential IssueNamed(const Credential* issuer, const std::string& cn, const std::string& altNames) {
  return make(issuer, cn, altNames, false, -1, 30);
}

void WritePEM(const Credential& c, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + path);
  PEM_write_X509(f, c.cert.get());
  std::fclose(f);
}

// The ".0" is fixed, so a second certificate with the same subject in one directory makes symlink
// fail and this throw.
void LinkByHash(const Credential& c, const std::string& certFile, const std::string& dir) {
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(c.cert.get()));
  if (symlink(certFile.c_str(), (dir + "/" + name).c_str()) != 0) throw std::runtime_error("cannot link");
}

bool Serve(SSL_CTX& ctx, const Credential& c, int maxVersion) {
  if (maxVersion) {
    // Old protocol versions need the lowest security level to be offered.
    SSL_CTX_set_security_level(&ctx, 0);
    SSL_CTX_set_cipher_list(&ctx, "DEFAULT:@SECLEVEL=0");
    // The minimum is lowered too, or a maximum of TLS 1.0 could leave no version to offer.
    SSL_CTX_set_min_proto_version(&ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(&ctx, maxVersion);
  }
  // With the certificate already set, OpenSSL also checks that the key belongs to it.
  return SSL_CTX_use_certificate(&ctx, c.cert.get()) == 1 && SSL_CTX_use_PrivateKey(&ctx, c.key.get()) == 1;
}

}  // namespace quarn::client::pki
