// The streams a command writes to. main builds one from the real process;
// tests build one from string buffers.
#pragma once

#include "common/text_output.h"

namespace quarn::term {

struct Console {
  TextOutput& out;
  TextOutput& err;
  bool colour = false;     // decided once at start (see colour.h)
  bool eastAsian = false;  // decided once at start (see width.h)
};

}  // namespace quarn::term
