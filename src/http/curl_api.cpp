#include "curl_api.h"

#include <map>
#include <mutex>
#include <string>

#include "dynlib.h"

namespace quarn::http {

namespace {

Result<const CurlAPI*> load(const char* soname) {
  auto opened = OpenLibrary(soname);
  if (!opened) return std::unexpected(opened.error());
  void* lib = *opened;
  auto* api = new CurlAPI{};
  Binder bind(lib);
  bind(api->global_init, "curl_global_init");
  bind(api->easy_init, "curl_easy_init");
  bind(api->easy_setopt, "curl_easy_setopt");
  bind(api->easy_perform, "curl_easy_perform");
  bind(api->easy_getinfo, "curl_easy_getinfo");
  bind(api->easy_cleanup, "curl_easy_cleanup");
  bind(api->easy_strerror, "curl_easy_strerror");
  bind(api->slist_append, "curl_slist_append");
  bind(api->slist_free_all, "curl_slist_free_all");
  bind(api->url, "curl_url");
  bind(api->url_cleanup, "curl_url_cleanup");
  bind(api->url_set, "curl_url_set");
  bind(api->url_get, "curl_url_get");
  bind(api->url_strerror, "curl_url_strerror", false);
  bind(api->free, "curl_free");
  if (!bind.missing().empty()) {
    delete api;
    dlclose(lib);
    return Fail(std::string(soname) + ": missing symbol " + bind.missing());
  }
  if (CURLcode rc = api->global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    std::string why = api->easy_strerror(rc);
    delete api;
    return Fail("initialisation failed: " + why);
  }
  return api;
}

}  // namespace

Result<const CurlAPI*> LoadCurl(const char* soname) {
  // The map keeps each library's outcome for the process and is never
  // destroyed, since the libraries stay loaded until exit. The service's
  // delivery workers may ask from several threads at once.
  static auto& loaded = *new std::map<std::string, Result<const CurlAPI*>>;
  static std::mutex mu;
  const std::lock_guard lock(mu);
  auto it = loaded.find(soname);
  if (it == loaded.end()) it = loaded.emplace(soname, load(soname)).first;
  return it->second;
}

}  // namespace quarn::http
