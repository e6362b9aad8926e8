// Wiring of the groups into the root, one function per group's file.
#pragma once

#include "cli/command.h"
#include "cmd/env.h"

#include <string>
#include <vector>

namespace quarn::cmd {

void addConfigCmds(cli::Command& root, Env& env);
void addOnetimeCmds(cli::Command& root, Env& env);
void addRecurringCmds(cli::Command& root, Env& env);
void addResultsCmds(cli::Command& root, Env& env);

using HandlerFn = Status (*)(Env&, cli::Command&, const std::vector<std::string>&);

inline cli::Handler bindHandler(Env& env, HandlerFn fn) {
  return [&env, fn](cli::Command& cmd, const std::vector<std::string>& args) {
    return fn(env, cmd, args);
  };
}

}  // namespace quarn::cmd
