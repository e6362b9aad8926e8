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

// The text of a message that may be long (one quoting a whole reply):
// room for the lead-ins added on its way up is taken with the room for the
// text, and each lead-in goes before the text where it lies, so the text is
// never copied. A text that runs out of that room (or never had it) moves
// once into new room with as much to spare.
class LeadRoom {
 public:
  // Empty text with room for `bytes` and its lead-ins.
  static std::string Reserve(std::size_t bytes) {
    std::string text;
    text.reserve(bytes + kSpare);
    return text;
  }
  static void Put(std::string& text, std::string_view lead) {
    if (text.capacity() - text.size() >= lead.size()) {
      text.insert(0, lead);
      return;
    }
    std::string grown = Reserve(lead.size() + text.size());
    grown.append(lead).append(text);
    text = std::move(grown);
  }

 private:
  static constexpr std::size_t kSpare = 1024;
};

// The same, in place (LeadRoom).
inline Error Wrap(std::string_view lead, Error&& inner) {
  LeadRoom::Put(inner.message, std::string(lead).append(": "));
  return std::move(inner);
}

inline std::unexpected<Error> FailWrap(std::string_view lead, const Error& inner) {
  return std::unexpected<Error>(Wrap(lead, inner));
}

inline std::unexpected<Error> FailWrap(std::string_view lead, Error&& inner) {
  return std::unexpected<Error>(Wrap(lead, std::move(inner)));
}

}  // namespace quarn
