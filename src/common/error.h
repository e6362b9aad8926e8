// Errors as values: every fallible operation returns Result<T> or Status.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quarn {

struct Error {
  std::string message;
};

// std::expected that may not be dropped: ignoring a returned failure is a
// compile error, where the standard type (not marked in GCC 12) compiles.
template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  Expected() = default;
  // From a plain std::expected, as the monadic operations return.
  Expected(std::expected<T, E> other) : std::expected<T, E>(std::move(other)) {}
};

template <class T>
using Result = Expected<T, Error>;
using Status = Expected<void, Error>;

// A plain failure without a cause.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

// Adds context: "lead: inner".
inline Error Wrap(std::string_view lead, const Error& inner) {
  std::string m;
  m.reserve(lead.size() + 2 + inner.message.size());
  m.append(lead).append(": ").append(inner.message);
  return Error{std::move(m)};
}

inline std::unexpected<Error> FailWrap(std::string_view lead, const Error& inner) {
  return std::unexpected<Error>(Wrap(lead, inner));
}

}  // namespace quarn
