// libcurl reached through dlopen: linking it would load some thirty shared
// libraries before main on every start, also for commands that never send a
// request.
#pragma once

#include <curl/curl.h>

#include "common/error.h"

namespace quarn::http {

struct CurlAPI {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
  const char* (*url_strerror)(CURLUcode);  // may be missing in old versions
  void (*free)(void*);
};

// Loads the library once per process and keeps it loaded; the error is the
// loader's message.
Result<const CurlAPI*> LoadCurl(const char* soname = "libcurl.so.4");

}  // namespace quarn::http
