#include "hop.h"

#include <algorithm>

#include "common/ascii.h"

namespace quarn::http {

namespace {

std::string duration(std::chrono::milliseconds t) {
  if (t.count() % 1000 == 0) return std::to_string(t.count() / 1000) + " s";
  return std::to_string(t.count()) + " ms";
}

}  // namespace

std::string TimeoutCause(std::chrono::milliseconds timeout, bool afterHead) {
  return "timed out after " + duration(timeout) + (afterHead ? " while reading the body" : " awaiting the response");
}

std::string BodyTooLarge(std::size_t maxBody) {
  constexpr std::size_t kMiB = 1u << 20;
  const std::string limit =
      maxBody % kMiB == 0 ? std::to_string(maxBody / kMiB) + " MiB" : std::to_string(maxBody) + " bytes";
  return "response body larger than " + limit;
}

std::optional<unsigned long long> ParseContentLength(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                            value.back() == '\n'))
    value.remove_suffix(1);
  if (value.empty() || value.size() > 19) return std::nullopt;
  unsigned long long n = 0;
  for (char c : value) {
    if (!ascii::IsDigit(c)) return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

}  // namespace quarn::http
