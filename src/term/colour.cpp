#include "term/colour.h"

#include <cstring>

namespace quarn::term {

bool DecideColour(const char* (*getenv)(const char*), bool stdoutIsTerminal) {
  const char* noColour = getenv("NO_COLOR");
  if (noColour != nullptr && noColour[0] != '\0') return false;
  const char* termName = getenv("TERM");
  if (termName != nullptr && std::strcmp(termName, "dumb") == 0) return false;
  return stdoutIsTerminal;
}

void SuccessLine(Console& console, std::string_view text) {
  if (console.colour) console.out << "\x1b[32m";
  console.out << text;
  if (text.empty() || text.back() != '\n') console.out << '\n';
  // The reset follows the line end, so the LF lies inside the green span.
  if (console.colour) console.out << "\x1b[0m";
}

}  // namespace quarn::term
