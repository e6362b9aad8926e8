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
  // Standard output is a terminal: text from outside is written there with
  // its control characters made visible (see visible.h).
  bool outTerminal = false;
  // Where `config set-api-key -` reads the key: standard input in the real
  // process, -1 (nothing to read) unless a test gives a descriptor.
  int in = -1;
};

}  // namespace quarn::term
