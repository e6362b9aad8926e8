// The program's command tree and its entry point.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/env.h"
#include "common/error.h"

namespace quarn::cmd {

// The whole tree, wired in its fixed order, with initConfig as the only
// start-up hook. Handlers keep a reference to `env`.
std::unique_ptr<cli::Command> NewRootCmd(Env& env);

// Runs the tree over the command-line words after the program's name.
// A failure of kind Abort has been reported completely already; for any
// other failure the caller writes its own "Error: %v" line.
cli::RunStatus Execute(Env& env, const std::vector<std::string>& args);

// The start-up hook: prepares the configuration store, and on failure
// writes "Error initializing config: %v" itself.
Status initConfig(Env& env);

}  // namespace quarn::cmd
