// The shell scripts that ask the program for completion candidates.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quarn::cli {

// Bits of the directive a completion request ends with.
inline constexpr unsigned kDirectiveError = 1;    // nothing can be completed here
inline constexpr unsigned kDirectiveNoFiles = 2;  // offer no file names either
inline constexpr unsigned kDirectiveKeepOrder = 4;  // offer the candidates in the order given

// The script text for `shell`, with the placeholders @PROG@ (the program's
// name), @IDENT@ (the name made fit for shell function names) and @REQUEST@
// (the request command the script calls); nullopt for an unknown shell.
std::optional<std::string_view> CompletionScriptTemplate(std::string_view shell);

// `text` with each placeholder of `fills` (first: the placeholder, second:
// its value) replaced, in one pass: a value is never read for placeholders.
using Fill = std::pair<std::string_view, std::string_view>;
std::string FillTemplate(std::string_view text, std::initializer_list<Fill> fills);

}  // namespace quarn::cli
