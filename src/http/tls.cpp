#include "http/tls.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include "http/net.h"
#include "openssl_api.h"
#include "tls_verify.h"

namespace quarn::http {

namespace {

// True when the leaf's subjectAltName holds a DNS name or an IP address.
bool namesAHost(const OpenSSLAPI* api, X509* cert) {
  auto* names = static_cast<GENERAL_NAMES*>(api->X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return false;
  bool found = false;
  const auto* stack = reinterpret_cast<const OPENSSL_STACK*>(names);
  for (int i = 0, n = api->OPENSSL_sk_num(stack); i < n && !found; ++i) {
    const auto* name = static_cast<const GENERAL_NAME*>(api->OPENSSL_sk_value(stack, i));
    found = name && (name->type == GEN_DNS || name->type == GEN_IPADD);
  }
  api->GENERAL_NAMES_free(names);
  return found;
}

// The leaf is refused when it names no host in subjectAltName. OpenSSL's
// own name check, when it runs, has failed such a leaf already; the
// refusal then says why.
int refuseWithoutSAN(int ok, X509_STORE_CTX* store) {
  auto loaded = LoadOpenSSL();
  if (!loaded) return 0;
  const OpenSSLAPI* api = *loaded;
  if (api->X509_STORE_CTX_get_error_depth(store) != 0) return ok;
  if (!ok) {
    const int error = api->X509_STORE_CTX_get_error(store);
    if (error != X509_V_ERR_HOSTNAME_MISMATCH && error != X509_V_ERR_IP_ADDRESS_MISMATCH) return 0;
  }
  X509* leaf = api->X509_STORE_CTX_get_current_cert(store);
  if (leaf && namesAHost(api, leaf)) return ok;
  api->X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

bool isAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// OpenSSL's reason for the last failure, with the verification result when
// the chain or the name was refused.
std::string reason(const OpenSSLAPI* api, SSL* ssl, int rc, int code) {
  std::string why;
  if (unsigned long e = api->ERR_get_error(); e != 0) {
    const char* r = api->ERR_reason_error_string(e);
    if (r) {
      why = r;
    } else {
      char buf[256];
      api->ERR_error_string_n(e, buf, sizeof buf);
      why = buf;
    }
  }
  api->ERR_clear_error();
  if (ssl) {
    if (long v = api->SSL_get_verify_result(ssl); v != X509_V_OK) {
      const std::string text = VerifyFailure(api, v);
      why = why.empty() ? text : why + ": " + text;
    }
  }
  if (why.empty()) {
    if (code == SSL_ERROR_SYSCALL && errno != 0 && rc < 0) why = std::strerror(errno);
    else why = "unexpected eof while reading";
  }
  return why;
}

class TLSStream : public Stream {
 public:
  TLSStream(const OpenSSLAPI* api, SSL* ssl, int fd, const Deadline& deadline)
      : api_(api), ssl_(ssl), fd_(fd), deadline_(deadline) {}
  ~TLSStream() override {
    // A close_notify alert so the server sees a clean end; never waits,
    // and not after a fatal error, when OpenSSL forbids it.
    if (!failed_) api_->SSL_shutdown(ssl_);
    api_->ERR_clear_error();
    api_->SSL_free(ssl_);
  }

  Result<std::size_t> Read(char* p, std::size_t n) override {
    for (;;) {
      std::size_t got = 0;
      errno = 0;
      const int rc = api_->SSL_read_ex(ssl_, p, n, &got);
      if (rc == 1) return got;
      const int code = api_->SSL_get_error(ssl_, rc);
      if (code == SSL_ERROR_ZERO_RETURN) return 0;
      if (auto w = wait(code); !w) return std::unexpected(w.error());
    }
  }

  Status Write(std::string_view data) override {
    while (!data.empty()) {
      std::size_t put = 0;
      errno = 0;
      const int rc = api_->SSL_write_ex(ssl_, data.data(), data.size(), &put);
      if (rc == 1) {
        data.remove_prefix(put);
        continue;
      }
      if (auto w = wait(api_->SSL_get_error(ssl_, rc)); !w) return w;
    }
    return {};
  }

  // After a call that did not complete: waits for the socket when OpenSSL
  // asks to, else fails with its reason.
  Status wait(int code) {
    if (code == SSL_ERROR_WANT_READ) return Await(fd_, POLLIN, deadline_);
    if (code == SSL_ERROR_WANT_WRITE) return Await(fd_, POLLOUT, deadline_);
    failed_ = true;
    return Fail(reason(api_, nullptr, -1, code));
  }

 private:
  bool failed_ = false;
  const OpenSSLAPI* api_;
  SSL* ssl_;
  int fd_;
  const Deadline& deadline_;
};

}  // namespace

Status RequireSubjectAltName(const OpenSSLAPI* api, SSL_CTX* ctx) {
  if (api->SSL_CTX_get_verify_callback(ctx) != nullptr) return Fail("the TLS context has a verify callback already");
  api->SSL_CTX_set_verify(ctx, api->SSL_CTX_get_verify_mode(ctx), refuseWithoutSAN);
  return {};
}

std::string VerifyFailure(const OpenSSLAPI* api, long result) {
  if (result == X509_V_ERR_APPLICATION_VERIFICATION)
    return "the certificate names no host in subjectAltName (a host only in its subject CN is not accepted)";
  return api->X509_verify_cert_error_string(result);
}

Result<std::unique_ptr<TLSContext>> TLSContext::Create(const Trust& trust) {
  auto loaded = LoadOpenSSL();
  if (!loaded) return std::unexpected(loaded.error());
  const OpenSSLAPI* api = *loaded;
  SSL_CTX* ctx = api->SSL_CTX_new(api->TLS_client_method());
  if (!ctx) return Fail("TLS: " + reason(api, nullptr, 0, SSL_ERROR_SSL));
  std::unique_ptr<TLSContext> out(new TLSContext(api, ctx, trust));
  api->SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (auto required = RequireSubjectAltName(api, ctx); !required) return Fail("TLS: " + required.error().message);
  api->SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  // Several records per read from the socket instead of two reads per
  // record: a list of some megabytes is a few hundred records.
  api->SSL_CTX_ctrl(ctx, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
  api->SSL_CTX_set_default_read_buffer_len(ctx, 64u << 10);
  static const unsigned char alpn[] = "\x08http/1.1";
  if (api->SSL_CTX_set_alpn_protos(ctx, alpn, sizeof alpn - 1) != 0)
    return Fail("TLS: " + reason(api, nullptr, 0, SSL_ERROR_SSL));
  if (!trust.file.empty() || !trust.dir.empty()) {
    const char* file = trust.file.empty() ? nullptr : trust.file.c_str();
    const char* dir = trust.dir.empty() ? nullptr : trust.dir.c_str();
    if (api->SSL_CTX_load_verify_locations(ctx, file, dir) != 1) {
      const std::string what = file ? trust.file : trust.dir;
      return Fail("TLS: cannot load trusted certificates from " + what + ": " + reason(api, nullptr, 0, SSL_ERROR_SSL));
    }
  }
  api->ERR_clear_error();
  return out;
}

TLSContext::~TLSContext() { api_->SSL_CTX_free(ctx_); }

Result<std::unique_ptr<Stream>> TLSContext::Handshake(int fd, const std::string& host, const Deadline& deadline) {
  api_->ERR_clear_error();
  SSL* ssl = api_->SSL_new(ctx_);
  if (!ssl) return Fail("TLS: " + reason(api_, nullptr, 0, SSL_ERROR_SSL));
  auto fail = [&](std::string why) {
    api_->SSL_free(ssl);
    return Fail("TLS handshake: " + why);
  };
  if (api_->SSL_set_fd(ssl, fd) != 1) return fail(reason(api_, nullptr, 0, SSL_ERROR_SSL));
  if (isAddress(host)) {
    if (api_->X509_VERIFY_PARAM_set1_ip_asc(api_->SSL_get0_param(ssl), host.c_str()) != 1)
      return fail("cannot check the address " + host);
  } else {
    // The name is checked against subjectAltName only, never the CN.
    api_->SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    if (api_->SSL_set1_host(ssl, host.c_str()) != 1) return fail("cannot check the name " + host);
    // Server Name Indication: SSL_set_tlsext_host_name.
    if (api_->SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                       const_cast<char*>(host.c_str())) != 1)
      return fail(reason(api_, nullptr, 0, SSL_ERROR_SSL));
  }
  for (;;) {
    errno = 0;
    const int rc = api_->SSL_connect(ssl);
    if (rc == 1) break;
    const int code = api_->SSL_get_error(ssl, rc);
    Status ready;
    if (code == SSL_ERROR_WANT_READ) {
      ready = Await(fd, POLLIN, deadline);
    } else if (code == SSL_ERROR_WANT_WRITE) {
      ready = Await(fd, POLLOUT, deadline);
    } else {
      return fail(reason(api_, ssl, rc, code) + UntrustedNote(trust_, api_->SSL_get_verify_result(ssl)));
    }
    if (!ready) {
      api_->SSL_free(ssl);
      return std::unexpected(ready.error());
    }
  }
  if (long v = api_->SSL_get_verify_result(ssl); v != X509_V_OK)
    return fail("certificate verify failed: " + VerifyFailure(api_, v) + UntrustedNote(trust_, v));
  return std::make_unique<TLSStream>(api_, ssl, fd, deadline);
}

}  // namespace quarn::http
