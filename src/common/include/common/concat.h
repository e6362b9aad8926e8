// Joins texts into one string, sized once.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quarn {

inline std::string Concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string_view p : parts) out.append(p);
  return out;
}

}  // namespace quarn
