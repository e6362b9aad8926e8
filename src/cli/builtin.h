// The commands the framework adds to every root at the start of a run.
#pragma once

#include <memory>

#include "cli/command.h"

namespace quarn::cli {

// "help [command]": the help text of the command its words name.
std::unique_ptr<Command> NewHelpCommand(const Command& root);

// "completion" with one child per shell.
std::unique_ptr<Command> NewCompletionCommand(const Command& root);

}  // namespace quarn::cli
