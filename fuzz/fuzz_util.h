// Small helpers shared by the fuzz targets.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::fuzz {

// A property the code under test broke: print what we know and abort, so
// libFuzzer keeps the input as a crash.
[[noreturn]] inline void Violated(const char* what, std::string_view detail) {
  std::fprintf(stderr, "property violated: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input split at NUL bytes.
inline std::vector<std::string> SplitAtNul(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nul = s.find('\0', start);
    out.emplace_back(s.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
    if (nul == std::string_view::npos) return out;
    start = nul + 1;
  }
}

// A private HOME for the whole run, on tmpfs when there is one (targets that
// save the configuration flush it on every input); removed at exit.
inline const std::string& FuzzHome() {
  struct Home {
    std::string path;
    Home() {
      std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
      if (const char* t = std::getenv("TMPDIR"); t && *t) base = t;
      path = base + "/quarn-fuzz-home-XXXXXX";
      if (!mkdtemp(path.data())) {
        std::perror("mkdtemp");
        std::abort();
      }
      setenv("HOME", path.c_str(), 1);
    }
    ~Home() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Home home;
  return home.path;
}

inline std::string ConfigDir() { return FuzzHome() + "/.quarn-tolvane"; }

// Leaves HOME as a new installation: no configuration directory at all.
inline void ClearHome() {
  std::error_code ec;
  std::filesystem::remove_all(ConfigDir(), ec);
}

inline void WriteConfigFile(std::string_view name, std::string_view bytes) {
  std::filesystem::create_directories(ConfigDir());
  std::string path = ConfigDir() + "/" + std::string(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::abort();
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace quarn::fuzz
