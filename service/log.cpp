#include "service/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace quarn::service {

void LogLine(std::string_view line) {
  static std::mutex mu;
  std::string s(line);
  s.push_back('\n');
  std::lock_guard lock(mu);
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

}  // namespace quarn::service
