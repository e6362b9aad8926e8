// Whether standard output gets colour, and the green success line.
#pragma once

#include <string_view>

#include "term/console.h"

namespace quarn::term {

// Off for a non-empty NO_COLOR, then off for TERM=dumb, otherwise on exactly
// when stdout is a terminal. `getenv` is injectable for tests.
bool DecideColour(const char* (*getenv)(const char*), bool stdoutIsTerminal);

// The text and LF, in green (CSI 32 m ... LF CSI 0 m) when colour is on.
void SuccessLine(Console& console, std::string_view text);

}  // namespace quarn::term
