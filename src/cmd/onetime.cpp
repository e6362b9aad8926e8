// onetime (aliases send, message): one-time messages to agents.
#include <string>

#include "client/client.h"
#include "cmd/group.h"
#include "cmd/list_table.h"
#include "parser/time_parser.h"
#include "term/colour.h"
#include "term/output.h"

namespace quarn::cmd {
namespace {

Status onetimeCreate(Env& env, cli::Command& cmd, const Args&) {
  const auto& flags = cmd.Flags();
  std::string agentID = flags.GetString("agent-id");
  std::string message = flags.GetString("message");
  std::string role = flags.GetString("role");
  std::string when = flags.GetString("execute-at");
  if (agentID.empty() || message.empty()) return Fail("agent-id and message are required");
  if (when.empty()) when = "now";

  auto executeAt = parser::ParseTime(when, env.now());
  if (!executeAt) return FailWrap("failed to parse execute-at", executeAt.error());

  return withClient(env, [&](client::Client& c) -> Status {
    auto created = c.CreateOneTimeSchedule(
        {std::move(agentID), std::move(message), std::move(role), std::move(*executeAt)});
    if (!created) return FailWrap("failed to create schedule", std::move(created).error());

    // The line follows the text as typed: "NOW" or " now" is parsed as the
    // current time but reads as a scheduled message.
    term::SuccessLine(env.console, when == "now" ? "✓ Message sent successfully (executing immediately)"
                                                 : "✓ Message scheduled successfully");
    term::DetailBlock(env.console, {{"\nSchedule ID:  ", created->ID},
                                    {"Agent ID:     ", created->AgentID},
                                    {"Execute At:   ", created->ExecuteAt},
                                    {"Message:      ", created->Message}});
    return {};
  });
}

Status onetimeList(Env& env, cli::Command&, const Args&) {
  static constexpr std::string_view kHeaders[] = {"Schedule ID", "Agent ID", "Execute At", "Message"};
  constexpr auto cell = [](const auto& s, std::size_t column) -> std::string_view {
    switch (column) {
      case 0: return s.ID;
      case 1: return s.AgentID;
      case 2: return s.ExecuteAt;
      default: return s.Message;
    }
  };
  return printList(env,
                   {.headers = kHeaders,
                    .cut = {.column = 3, .maxLen = kListMessageBytes},
                    .failure = "failed to list schedules",
                    .empty = "No one-time schedules found"},
                   cell, [](client::Client& c) { return c.ListOneTimeSchedules(); });
}

Status onetimeGet(Env& env, cli::Command&, const Args& args) {
  return withClient(env, [&](client::Client& c) -> Status {
    auto s = c.GetOneTimeSchedule(args.front());
    if (!s) return FailWrap("failed to get schedule", std::move(s).error());
    term::DetailBlock(env.console, {{"Schedule ID:  ", s->ID},
                                    {"Agent ID:     ", s->AgentID},
                                    {"Execute At:   ", s->ExecuteAt},
                                    {"Message:      ", s->Message},
                                    {"Role:         ", s->Role},
                                    {"Created At:   ", createdAt(s->CreatedAt)}});
    return {};
  });
}

Status onetimeDelete(Env& env, cli::Command&, const Args& args) {
  return withClient(env, [&](client::Client& c) -> Status {
    if (auto deleted = c.DeleteOneTimeSchedule(args.front()); !deleted) {
      return FailWrap("failed to delete schedule", std::move(deleted).error());
    }
    term::SuccessLine(env.console, "✓ Schedule deleted successfully");
    return {};
  });
}

}  // namespace

void addOnetimeCmds(cli::Command& root, Env& env) {
  cli::Command& onetimeCmd = addNode(root, env, {
      .use = "onetime",
      .shortHelp = "Send messages to agents",
      .longHelp = "Send one-time messages to Quarn agents immediately or scheduled for later",
      .aliases = {"send", "message"},
  });

  cli::Command& onetimeCreateCmd = addNode(onetimeCmd, env, {
      .use = "create",
      .shortHelp = "Send a message to an agent",
      .longHelp = "Send a message to an agent immediately or scheduled for later",
      .aliases = {"send"},
      .run = onetimeCreate,
      .effect = cli::Effect::Changes,
  });
  addCreateFlags(onetimeCreateCmd.Flags());
  onetimeCreateCmd.Flags().String("execute-at", "",
                                  "When to send (optional, defaults to now)\n"
                                  "  Examples: 'in 5 minutes', 'tomorrow at 9am', 'next monday at 3pm', "
                                  "'2025-11-07T10:00:00Z', or omit for immediate delivery");

  addNode(onetimeCmd, env, {.use = "list", .shortHelp = "List all one-time schedules", .run = onetimeList});
  addScheduleIDNode(onetimeCmd, env, "get", "Get details of a one-time schedule", onetimeGet, cli::Effect::Prints, IDSource::OneTime);
  addScheduleIDNode(onetimeCmd, env, "delete", "Delete a one-time schedule", onetimeDelete, cli::Effect::Changes, IDSource::OneTime);
}

}  // namespace quarn::cmd
