#include "http/trust.h"

#include <dirent.h>

#include <cstdlib>

#include "common/ascii.h"
#include "openssl_api.h"

namespace quarn::http {

bool HasHashLinks(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() < 10 || name[8] != '.') continue;
    bool ok = true;
    for (std::size_t i = 0; i < name.size() && ok; ++i)
      ok = i < 8 ? ascii::IsHex(name[i]) : i == 8 || ascii::IsDigit(name[i]);
    if (ok) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

Trust DecideTrust(const std::function<const char*(const char*)>& getenv, std::string_view defaultDir,
                  std::string_view defaultFile) {
  Trust t;
  if (const char* f = getenv("SSL_CERT_FILE"); f && *f) t.file = f;
  if (const char* d = getenv("SSL_CERT_DIR"); d && *d) t.dir = d;
  t.fromEnvironment = !t.file.empty() || !t.dir.empty();
  if (t.fromEnvironment) return t;
  if (!defaultDir.empty() && HasHashLinks(std::string(defaultDir))) {
    t.dir = defaultDir;
  } else {
    t.file = defaultFile;
  }
  return t;
}

std::string UntrustedNote(const Trust& trust, long result) {
  if (!trust.fromEnvironment) return "";
  switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: break;
    default: return "";
  }
  std::string where;
  if (!trust.file.empty()) where = "SSL_CERT_FILE=" + trust.file;
  if (!trust.dir.empty()) where += (where.empty() ? "SSL_CERT_DIR=" : " or SSL_CERT_DIR=") + trust.dir;
  return " (no root in " + where + " matches)";
}

Trust SystemTrust() {
  auto api = LoadOpenSSL();
  if (!api) return {};
  return DecideTrust(std::getenv, (*api)->X509_get_default_cert_dir(), (*api)->X509_get_default_cert_file());
}

}  // namespace quarn::http
