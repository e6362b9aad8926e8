// The whole process's memory, for tests that bound it: resident size and its
// peak (VmRSS, VmHWM) in KiB, and a reset of the peak to the current size.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quarn::testing {

// A field of /proc/self/status in KiB, or -1.
inline long StatusKiB(const char* field) {
  long kib = -1;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::strncmp(line, field, n) == 0 && line[n] == ':') kib = std::atol(line + n + 1);
    std::fclose(f);
  }
  return kib;
}

// VmHWM starts again from VmRSS.
inline void ResetPeakRSS() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

}  // namespace quarn::testing
