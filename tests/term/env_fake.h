// A replaceable environment for the functions that take a getenv pointer.
#pragma once

#include <map>
#include <string>

namespace quarn::term::testing {

inline std::map<std::string, std::string>& FakeEnvironment() {
  static std::map<std::string, std::string> env;
  return env;
}

inline const char* FakeGetenv(const char* name) {
  auto& env = FakeEnvironment();
  auto it = env.find(name);
  return it == env.end() ? nullptr : it->second.c_str();
}

}  // namespace quarn::term::testing
