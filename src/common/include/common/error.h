// Errors as values: every fallible operation returns Result<T> or Status.
#pragma once

#include <cstddef>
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

// The same, in place: a message with room to spare for its lead-ins (see
// kLeadRoom) gets them where it lies, never copied.
inline Error Wrap(std::string_view lead, Error&& inner) {
  inner.message.insert(0, std::string(lead).append(": "));
  return std::move(inner);
}

inline std::unexpected<Error> FailWrap(std::string_view lead, const Error& inner) {
  return std::unexpected<Error>(Wrap(lead, inner));
}

inline std::unexpected<Error> FailWrap(std::string_view lead, Error&& inner) {
  return std::unexpected<Error>(Wrap(lead, std::move(inner)));
}

// What a message that may be long (one quoting a whole reply) keeps free
// for the lead-ins added on its way up, so that it is never copied.
inline constexpr std::size_t kLeadRoom = 1024;

}  // namespace quarn
