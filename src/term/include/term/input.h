// Reading a secret from standard input instead of the command line, where
// the shell's history and the process list would keep it.
#pragma once

#include <cstddef>
#include <string>

#include "common/error.h"

namespace quarn::term {

// The longest first line ReadFirstLine accepts.
inline constexpr std::size_t kMaxInputLine = 64 * 1024;

// The first line read from `fd`, without its line end (LF or CR LF); what
// follows it is not looked at. An empty line, no input at all, a line longer
// than kMaxInputLine or a descriptor below 0 is an error naming the problem.
Result<std::string> ReadFirstLine(int fd);

}  // namespace quarn::term
