#include <memory>

#include "cmd/handlers.h"
#include "cmd/tree.h"

namespace quarn::cmd {

void addResultsCmds(cli::Command& root, Env& env) {
  auto resultsCmd = std::make_unique<cli::Command>(
      "results", "View schedule execution results",
      "List and view execution results for scheduled messages");
  cli::Command& group = root.AddCommand(std::move(resultsCmd));

  auto resultsListCmd = std::make_unique<cli::Command>("list", "List all execution results");
  resultsListCmd->run = bindHandler(env, resultsList);
  group.AddCommand(std::move(resultsListCmd));

  auto resultsGetCmd = std::make_unique<cli::Command>(
      "get [schedule-id]", "Get execution result for a specific schedule");
  resultsGetCmd->args = cli::ExactArgs(1);
  resultsGetCmd->run = bindHandler(env, resultsGet);
  group.AddCommand(std::move(resultsGetCmd));
}

}  // namespace quarn::cmd
