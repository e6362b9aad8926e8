#include "openssl_api.h"

#include "dynlib.h"

namespace quarn::http {

namespace {

Result<const OpenSSLAPI*> load() {
  auto crypto = OpenLibrary("libcrypto.so.3");
  if (!crypto) return std::unexpected(crypto.error());
  auto ssl = OpenLibrary("libssl.so.3");
  if (!ssl) return std::unexpected(ssl.error());
  auto* api = new OpenSSLAPI{};
  Binder s(*ssl), c(*crypto);
  s(api->OPENSSL_init_ssl, "OPENSSL_init_ssl");
  s(api->TLS_client_method, "TLS_client_method");
  s(api->SSL_CTX_new, "SSL_CTX_new");
  s(api->SSL_CTX_free, "SSL_CTX_free");
  s(api->SSL_CTX_ctrl, "SSL_CTX_ctrl");
  s(api->SSL_CTX_set_verify, "SSL_CTX_set_verify");
  s(api->SSL_CTX_get_verify_mode, "SSL_CTX_get_verify_mode");
  s(api->SSL_CTX_get_verify_callback, "SSL_CTX_get_verify_callback");
  s(api->SSL_CTX_set_default_read_buffer_len, "SSL_CTX_set_default_read_buffer_len");
  s(api->SSL_CTX_load_verify_locations, "SSL_CTX_load_verify_locations");
  s(api->SSL_CTX_set_alpn_protos, "SSL_CTX_set_alpn_protos");
  s(api->SSL_new, "SSL_new");
  s(api->SSL_free, "SSL_free");
  s(api->SSL_set_fd, "SSL_set_fd");
  s(api->SSL_ctrl, "SSL_ctrl");
  s(api->SSL_set1_host, "SSL_set1_host");
  s(api->SSL_set_hostflags, "SSL_set_hostflags");
  s(api->SSL_get0_param, "SSL_get0_param");
  s(api->SSL_connect, "SSL_connect");
  s(api->SSL_read_ex, "SSL_read_ex");
  s(api->SSL_write_ex, "SSL_write_ex");
  s(api->SSL_get_error, "SSL_get_error");
  s(api->SSL_shutdown, "SSL_shutdown");
  s(api->SSL_get_verify_result, "SSL_get_verify_result");
  c(api->X509_VERIFY_PARAM_set1_ip_asc, "X509_VERIFY_PARAM_set1_ip_asc");
  c(api->X509_STORE_CTX_get_error_depth, "X509_STORE_CTX_get_error_depth");
  c(api->X509_STORE_CTX_get_current_cert, "X509_STORE_CTX_get_current_cert");
  c(api->X509_STORE_CTX_get_error, "X509_STORE_CTX_get_error");
  c(api->X509_STORE_CTX_set_error, "X509_STORE_CTX_set_error");
  c(api->X509_get_ext_d2i, "X509_get_ext_d2i");
  c(api->OPENSSL_sk_num, "OPENSSL_sk_num");
  c(api->OPENSSL_sk_value, "OPENSSL_sk_value");
  c(api->GENERAL_NAMES_free, "GENERAL_NAMES_free");
  c(api->X509_verify_cert_error_string, "X509_verify_cert_error_string");
  c(api->X509_get_default_cert_dir, "X509_get_default_cert_dir");
  c(api->X509_get_default_cert_file, "X509_get_default_cert_file");
  c(api->ERR_get_error, "ERR_get_error");
  c(api->ERR_clear_error, "ERR_clear_error");
  c(api->ERR_reason_error_string, "ERR_reason_error_string");
  c(api->ERR_error_string_n, "ERR_error_string_n");
  const std::string& missing = !s.missing().empty() ? s.missing() : c.missing();
  if (!missing.empty()) {
    delete api;
    return Fail("OpenSSL: missing symbol " + missing);
  }
  if (api->OPENSSL_init_ssl(0, nullptr) != 1) {
    delete api;
    return Fail("OpenSSL: initialisation failed");
  }
  return api;
}

}  // namespace

Result<const OpenSSLAPI*> LoadOpenSSL() {
  // One thread only; the outcome holds for the whole process.
  static const Result<const OpenSSLAPI*> loaded = load();
  return loaded;
}

}  // namespace quarn::http
