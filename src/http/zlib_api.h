// The system's zlib (libz.so.1), opened when the first gzip body arrives:
// it decodes what a server sends, so it must be the copy that gets the
// security updates, and a command that sends no request maps nothing for
// it.
#pragma once

#include <zlib.h>

#include "common/error.h"

namespace quarn::http {

struct ZlibAPI {
  const char* (*zlibVersion)();
  int (*inflateInit2_)(z_streamp, int, const char*, int);  // behind the inflateInit2 macro
  int (*inflate)(z_streamp, int);
  int (*inflateReset)(z_streamp);
  int (*inflateEnd)(z_streamp);
};

// Loads the library once per process; the error is the loader's message.
Result<const ZlibAPI*> LoadZlib();

}  // namespace quarn::http
