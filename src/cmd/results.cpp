// results: what the service recorded for each executed schedule.
#include "client/client.h"
#include "group.h"
#include "list_table.h"
#include "term/output.h"

namespace quarn::cmd {
namespace {

using ResultRow = records::ExecutionResultList::value_type;
constexpr Column<ResultRow> kResultsColumns[] = {
    {"Schedule ID", [](const ResultRow& r) { return r.ScheduleID; }},
    {"Type", [](const ResultRow& r) { return r.ScheduleType; }},
    {"Agent ID", [](const ResultRow& r) { return r.AgentID; }},
    {"Run ID", [](const ResultRow& r) { return r.RunID; }},
    {"Executed At", [](const ResultRow& r) { return r.ExecutedAt; }},
};

Status resultsList(Env& env, const Args&) {
  return printList<kResultsColumns>(env, {.failure = "failed to list results", .empty = "No execution results found"},
                                    [](client::Client& c, const auto& take) { return c.StreamResults(take); });
}

Status resultsGet(Env& env, const Args& args) {
  return withClient(env, [&](client::Client& c) -> Status {
    auto r = c.GetResult(args.front());
    if (!r) return FailWrap("failed to get result", std::move(r).error());
    const auto& result = **r;
    term::DetailBlock(env.console, {{"Schedule ID:   ", result.ScheduleID},
                                    {"Schedule Type: ", result.ScheduleType},
                                    {"Agent ID:      ", result.AgentID},
                                    {"Run ID:        ", result.RunID},
                                    {"Message:       ", result.Message},
                                    {"Executed At:   ", result.ExecutedAt}});
    return {};
  });
}

}  // namespace

void addResultsCmds(cli::Command& root, Env& env) {
  cli::Command& resultsCmd = addGroup(root, {
      .use = "results",
      .shortHelp = "View schedule execution results",
      .longHelp = "List and view execution results for scheduled messages",
  });
  addNode(resultsCmd, env, {.use = "list", .shortHelp = "List all execution results"}, resultsList);
  addScheduleIDNode(resultsCmd, env, "get", "Get execution result for a specific schedule", resultsGet, cli::Effect::Prints, IDSource::Results);
}

}  // namespace quarn::cmd
