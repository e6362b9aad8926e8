#include <memory>

#include "cmd/handlers.h"
#include "cmd/tree.h"

namespace quarn::cmd {

void addRecurringCmds(cli::Command& root, Env& env) {
  auto recurringCmd = std::make_unique<cli::Command>(
      "recurring", "Manage recurring schedules",
      "Create, list, view, and delete recurring schedules for Quarn agents");
  cli::Command& group = root.AddCommand(std::move(recurringCmd));

  auto recurringCreateCmd =
      std::make_unique<cli::Command>("create", "Create a new recurring schedule");
  recurringCreateCmd->run = bindHandler(env, recurringCreate);
  cli::Command& create = group.AddCommand(std::move(recurringCreateCmd));
  create.Flags().String("agent-id", "", "Agent ID (required)");
  create.Flags().String("message", "", "Message to send (required)");
  create.Flags().String("role", "user", "Message role (default: user)");
  create.Flags().String("cron", "",
                        "Schedule pattern (required)\n"
                        "  Examples: 'every 5 minutes', 'daily at 9am', 'every monday at 3pm', "
                        "'*/5 * * * *'");

  auto recurringListCmd = std::make_unique<cli::Command>("list", "List all recurring schedules");
  recurringListCmd->run = bindHandler(env, recurringList);
  group.AddCommand(std::move(recurringListCmd));

  auto recurringGetCmd =
      std::make_unique<cli::Command>("get [schedule-id]", "Get details of a recurring schedule");
  recurringGetCmd->args = cli::ExactArgs(1);
  recurringGetCmd->run = bindHandler(env, recurringGet);
  group.AddCommand(std::move(recurringGetCmd));

  auto recurringDeleteCmd =
      std::make_unique<cli::Command>("delete [schedule-id]", "Delete a recurring schedule");
  recurringDeleteCmd->args = cli::ExactArgs(1);
  recurringDeleteCmd->run = bindHandler(env, recurringDelete);
  group.AddCommand(std::move(recurringDeleteCmd));
}

}  // namespace quarn::cmd
