// results: what the service recorded for each executed schedule.
#include "client/client.h"
#include "cmd/group.h"
#include "cmd/list_table.h"
#include "term/output.h"

namespace quarn::cmd {
namespace {

Status resultsList(Env& env, cli::Command&, const Args&) {
  static constexpr std::string_view kHeaders[] = {"Schedule ID", "Type", "Agent ID", "Run ID", "Executed At"};
  constexpr auto cell = [](const auto& r, std::size_t column) -> std::string_view {
    switch (column) {
      case 0: return r.ScheduleID;
      case 1: return r.ScheduleType;
      case 2: return r.AgentID;
      case 3: return r.RunID;
      default: return r.ExecutedAt;
    }
  };
  return printList(
      env, {.headers = kHeaders, .failure = "failed to list results", .empty = "No execution results found"}, cell,
      [](client::Client& c) { return c.ListResults(); });
}

Status resultsGet(Env& env, cli::Command&, const Args& args) {
  return withClient(env, [&](client::Client& c) -> Status {
    auto r = c.GetResult(args.front());
    if (!r) return FailWrap("failed to get result", std::move(r).error());
    term::DetailBlock(env.console, {{"Schedule ID:   ", r->ScheduleID},
                                    {"Schedule Type: ", r->ScheduleType},
                                    {"Agent ID:      ", r->AgentID},
                                    {"Run ID:        ", r->RunID},
                                    {"Message:       ", r->Message},
                                    {"Executed At:   ", r->ExecutedAt}});
    return {};
  });
}

}  // namespace

void addResultsCmds(cli::Command& root, Env& env) {
  cli::Command& resultsCmd = addNode(root, env, {
      .use = "results",
      .shortHelp = "View schedule execution results",
      .longHelp = "List and view execution results for scheduled messages",
  });
  addNode(resultsCmd, env, {.use = "list", .shortHelp = "List all execution results", .run = resultsList});
  addScheduleIDNode(resultsCmd, env, "get", "Get execution result for a specific schedule", resultsGet, cli::Effect::Prints, IDSource::Results);
}

}  // namespace quarn::cmd
