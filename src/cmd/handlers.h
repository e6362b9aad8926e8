// The handlers of the service commands. Each receives the executing command
// (its flags are read by long name from it) and the positional arguments.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/env.h"
#include "common/error.h"

namespace quarn::cmd {

using Args = std::vector<std::string>;

Status onetimeCreate(Env& env, cli::Command& cmd, const Args& args);
Status onetimeList(Env& env, cli::Command& cmd, const Args& args);
Status onetimeGet(Env& env, cli::Command& cmd, const Args& args);
Status onetimeDelete(Env& env, cli::Command& cmd, const Args& args);

Status recurringCreate(Env& env, cli::Command& cmd, const Args& args);
Status recurringList(Env& env, cli::Command& cmd, const Args& args);
Status recurringGet(Env& env, cli::Command& cmd, const Args& args);
Status recurringDelete(Env& env, cli::Command& cmd, const Args& args);

Status resultsList(Env& env, cli::Command& cmd, const Args& args);
Status resultsGet(Env& env, cli::Command& cmd, const Args& args);

}  // namespace quarn::cmd
