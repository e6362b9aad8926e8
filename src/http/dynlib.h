// Shared libraries opened at run time, so that a command that sends no
// request maps none of them, and the system's copies (with their security
// updates) are the ones used.
#pragma once

#include <dlfcn.h>

#include <string>
#include <type_traits>

#include "common/error.h"

namespace quarn::http {

// The library, loaded for the rest of the process; the loader's message on
// failure.
inline Result<void*> OpenLibrary(const char* soname) {
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib) return lib;
  const char* why = dlerror();
  return Fail(why ? why : std::string("cannot open ") + soname);
}

// Fills function pointers from one library, remembering the first required
// name that is missing.
class Binder {
 public:
  explicit Binder(void* lib) : lib_(lib) {}
  template <class F>
  void operator()(F& fn, const char* name, bool required = true) {
    void* sym = dlsym(lib_, name);
    if (!sym && required && missing_.empty()) missing_ = name;
    fn = reinterpret_cast<std::remove_reference_t<F>>(sym);
  }
  const std::string& missing() const { return missing_; }

 private:
  void* lib_;
  std::string missing_;
};

}  // namespace quarn::http
