// The system's OpenSSL (libssl.so.3 and libcrypto.so.3) reached through
// dlopen on the first HTTPS request. The headers give the types and
// constants only; never link the library, so that its security updates
// reach the program. Many of OpenSSL's documented calls are macros over
// SSL_ctrl and SSL_CTX_ctrl, which are what is bound here.
#pragma once

#include <cstdint>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "common/error.h"

namespace quarn::http {

struct OpenSSLAPI {
  // libssl
  int (*OPENSSL_init_ssl)(uint64_t, const OPENSSL_INIT_SETTINGS*);
  const SSL_METHOD* (*TLS_client_method)();
  SSL_CTX* (*SSL_CTX_new)(const SSL_METHOD*);
  void (*SSL_CTX_free)(SSL_CTX*);
  long (*SSL_CTX_ctrl)(SSL_CTX*, int, long, void*);
  void (*SSL_CTX_set_verify)(SSL_CTX*, int, SSL_verify_cb);
  int (*SSL_CTX_get_verify_mode)(const SSL_CTX*);
  SSL_verify_cb (*SSL_CTX_get_verify_callback)(const SSL_CTX*);
  void (*SSL_CTX_set_default_read_buffer_len)(SSL_CTX*, size_t);
  int (*SSL_CTX_load_verify_locations)(SSL_CTX*, const char*, const char*);
  int (*SSL_CTX_set_alpn_protos)(SSL_CTX*, const unsigned char*, unsigned int);
  SSL* (*SSL_new)(SSL_CTX*);
  void (*SSL_free)(SSL*);
  int (*SSL_set_fd)(SSL*, int);
  long (*SSL_ctrl)(SSL*, int, long, void*);
  int (*SSL_set1_host)(SSL*, const char*);
  void (*SSL_set_hostflags)(SSL*, unsigned int);
  X509_VERIFY_PARAM* (*SSL_get0_param)(SSL*);
  int (*SSL_connect)(SSL*);
  int (*SSL_read_ex)(SSL*, void*, size_t, size_t*);
  int (*SSL_write_ex)(SSL*, const void*, size_t, size_t*);
  int (*SSL_get_error)(const SSL*, int);
  int (*SSL_shutdown)(SSL*);
  long (*SSL_get_verify_result)(const SSL*);
  // libcrypto
  int (*X509_VERIFY_PARAM_set1_ip_asc)(X509_VERIFY_PARAM*, const char*);
  int (*X509_STORE_CTX_get_error_depth)(const X509_STORE_CTX*);
  X509* (*X509_STORE_CTX_get_current_cert)(const X509_STORE_CTX*);
  int (*X509_STORE_CTX_get_error)(const X509_STORE_CTX*);
  void (*X509_STORE_CTX_set_error)(X509_STORE_CTX*, int);
  void* (*X509_get_ext_d2i)(const X509*, int, int*, int*);
  int (*OPENSSL_sk_num)(const OPENSSL_STACK*);
  void* (*OPENSSL_sk_value)(const OPENSSL_STACK*, int);
  void (*GENERAL_NAMES_free)(GENERAL_NAMES*);
  const char* (*X509_verify_cert_error_string)(long);
  const char* (*X509_get_default_cert_dir)();
  const char* (*X509_get_default_cert_file)();
  unsigned long (*ERR_get_error)();
  void (*ERR_clear_error)();
  const char* (*ERR_reason_error_string)(unsigned long);
  void (*ERR_error_string_n)(unsigned long, char*, size_t);
};

// Loads both libraries once per process; the error is the loader's message.
Result<const OpenSSLAPI*> LoadOpenSSL();

}  // namespace quarn::http
