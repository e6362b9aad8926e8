#include "cmd/root.h"

#include "group.h"

namespace quarn::cmd {

Status initConfig(Env& env) {
  if (auto st = env.config.InitConfig(); !st) {
    env.console.err << "Error initializing config: " << st.error().message << "\n";
    return st;
  }
  return {};
}

std::unique_ptr<cli::Command> NewRootCmd(Env& env) {
  auto rootCmd = std::make_unique<cli::Command>(
      "quarn-tolvane", "CLI for routing messages to Quarn agents",
      "Quarn Tolvane - Route messages to Quarn AI agents\n"
      "Send messages immediately or schedule for later. Create recurring\n"
      "schedules and view execution results.");
  // One step per group, in the order of their source files.
  addConfigCmds(*rootCmd, env);
  addOnetimeCmds(*rootCmd, env);
  addRecurringCmds(*rootCmd, env);
  addResultsCmds(*rootCmd, env);
  rootCmd->OnInitialize([&env] { return initConfig(env); });
  return rootCmd;
}

cli::RunStatus Execute(Env& env, const std::vector<std::string>& args) {
  auto rootCmd = NewRootCmd(env);
  return rootCmd->Execute(args, env.console.out, env.console.err);
}

}  // namespace quarn::cmd
