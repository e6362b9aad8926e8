#include <memory>

#include "cmd/handlers.h"
#include "cmd/tree.h"

namespace quarn::cmd {

void addOnetimeCmds(cli::Command& root, Env& env) {
  auto onetimeCmd = std::make_unique<cli::Command>(
      "onetime", "Send messages to agents",
      "Send one-time messages to Quarn agents immediately or scheduled for later");
  onetimeCmd->aliases = {"send", "message"};
  cli::Command& group = root.AddCommand(std::move(onetimeCmd));

  auto onetimeCreateCmd = std::make_unique<cli::Command>(
      "create", "Send a message to an agent",
      "Send a message to an agent immediately or scheduled for later");
  onetimeCreateCmd->aliases = {"send"};
  onetimeCreateCmd->run = bindHandler(env, onetimeCreate);
  cli::Command& create = group.AddCommand(std::move(onetimeCreateCmd));
  create.Flags().String("agent-id", "", "Agent ID (required)");
  create.Flags().String("message", "", "Message to send (required)");
  create.Flags().String("role", "user", "Message role (default: user)");
  create.Flags().String("execute-at", "",
                        "When to send (optional, defaults to now)\n"
                        "  Examples: 'in 5 minutes', 'tomorrow at 9am', 'next monday at 3pm', "
                        "'2025-11-07T10:00:00Z', or omit for immediate delivery");

  auto onetimeListCmd = std::make_unique<cli::Command>("list", "List all one-time schedules");
  onetimeListCmd->run = bindHandler(env, onetimeList);
  group.AddCommand(std::move(onetimeListCmd));

  auto onetimeGetCmd =
      std::make_unique<cli::Command>("get [schedule-id]", "Get details of a one-time schedule");
  onetimeGetCmd->args = cli::ExactArgs(1);
  onetimeGetCmd->run = bindHandler(env, onetimeGet);
  group.AddCommand(std::move(onetimeGetCmd));

  auto onetimeDeleteCmd =
      std::make_unique<cli::Command>("delete [schedule-id]", "Delete a one-time schedule");
  onetimeDeleteCmd->args = cli::ExactArgs(1);
  onetimeDeleteCmd->run = bindHandler(env, onetimeDelete);
  group.AddCommand(std::move(onetimeDeleteCmd));
}

}  // namespace quarn::cmd
