#include "zlib_api.h"

#include "dynlib.h"

namespace quarn::http {

namespace {

Result<const ZlibAPI*> load() {
  auto lib = OpenLibrary("libz.so.1");
  if (!lib) return std::unexpected(lib.error());
  auto* api = new ZlibAPI{};
  Binder bind(*lib);
  bind(api->zlibVersion, "zlibVersion");
  bind(api->inflateInit2_, "inflateInit2_");
  bind(api->inflate, "inflate");
  bind(api->inflateReset, "inflateReset");
  bind(api->inflateEnd, "inflateEnd");
  if (!bind.missing().empty()) {
    delete api;
    return Fail("libz.so.1: missing symbol " + bind.missing());
  }
  return api;
}

}  // namespace

Result<const ZlibAPI*> LoadZlib() {
  static const Result<const ZlibAPI*> loaded = load();
  return loaded;
}

}  // namespace quarn::http
