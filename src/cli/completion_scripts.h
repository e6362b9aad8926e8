// The shell scripts that ask the program for completion candidates.
#pragma once

#include <optional>
#include <string_view>

namespace quarn::cli {

// Bits of the directive a completion request ends with.
inline constexpr unsigned kDirectiveError = 1;    // nothing can be completed here
inline constexpr unsigned kDirectiveNoFiles = 2;  // offer no file names either

// The script text for `shell`, with the placeholders @PROG@ (the program's
// name), @IDENT@ (the name made fit for shell function names) and @REQUEST@
// (the request command the script calls); nullopt for an unknown shell.
std::optional<std::string_view> CompletionScriptTemplate(std::string_view shell);

}  // namespace quarn::cli
