#include "cli/completion.h"

#include <string>

namespace quarn::cli {

Status WriteCompletionScript(std::string_view shell, const Command&, std::ostream&, bool) {
  return Fail("completion for " + std::string(shell) + " is not built yet");
}

std::unique_ptr<Command> NewCompletionRequestCommand(const Command&) { return nullptr; }

}  // namespace quarn::cli
