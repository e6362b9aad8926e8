// onetime (aliases send, message): one-time messages to agents.
#include <string>

#include "client/client.h"
#include "group.h"
#include "list_table.h"
#include "parser/time_parser.h"
#include "term/colour.h"
#include "term/output.h"

namespace quarn::cmd {
namespace {

struct OnetimeCreateFlags : CreateFlags {
  cli::StringFlag executeAt;
};

OnetimeCreateFlags addOnetimeCreateFlags(cli::FlagSet& flags) {
  return {addCreateFlags(flags),
          flags.String("execute-at", "",
                       "When to send (optional, defaults to now)\n"
                       "  Examples: 'in 5 minutes', 'tomorrow at 9am', 'next monday at 3pm', "
                       "'2025-11-07T10:00:00Z', or omit for immediate delivery")};
}

Status onetimeCreate(Env& env, const OnetimeCreateFlags& flags, const Args&) {
  std::string agentID = flags.agentID.Value();
  std::string message = flags.message.Value();
  std::string role = flags.role.Value();
  std::string when = flags.executeAt.Value();
  if (agentID.empty() || message.empty()) return Fail("agent-id and message are required");
  if (when.empty()) when = "now";

  auto executeAt = parser::ParseTime(when, env.now());
  if (!executeAt) return FailWrap("failed to parse execute-at", executeAt.error());

  return withClient(env, [&](client::Client& c) -> Status {
    auto created = c.CreateOneTimeSchedule(
        {std::move(agentID), std::move(message), std::move(role), std::move(*executeAt)});
    if (!created) return FailWrap("failed to create schedule", std::move(created).error());
    const auto& schedule = **created;

    // The line follows the text as typed: "NOW" or " now" is parsed as the
    // current time but reads as a scheduled message.
    term::SuccessLine(env.console, when == "now" ? "✓ Message sent successfully (executing immediately)"
                                                 : "✓ Message scheduled successfully");
    term::DetailBlock(env.console, {{"\nSchedule ID:  ", schedule.ID},
                                    {"Agent ID:     ", schedule.AgentID},
                                    {"Execute At:   ", schedule.ExecuteAt},
                                    {"Message:      ", schedule.Message}});
    return {};
  });
}

using OneTimeRow = records::OneTimeScheduleList::value_type;
constexpr Column<OneTimeRow> kOnetimeColumns[] = {
    {"Schedule ID", [](const OneTimeRow& s) { return s.ID; }},
    {"Agent ID", [](const OneTimeRow& s) { return s.AgentID; }},
    {"Execute At", [](const OneTimeRow& s) { return s.ExecuteAt; }},
    {"Message", [](const OneTimeRow& s) { return s.Message; }, kListMessageBytes},
};

Status onetimeList(Env& env, const Args&) {
  return printList<kOnetimeColumns>(env, {.failure = "failed to list schedules", .empty = "No one-time schedules found"},
                                    [](client::Client& c, const auto& take) { return c.StreamOneTimeSchedules(take); });
}

Status onetimeGet(Env& env, const Args& args) {
  return withClient(env, [&](client::Client& c) -> Status {
    auto s = c.GetOneTimeSchedule(args.front());
    if (!s) return FailWrap("failed to get schedule", std::move(s).error());
    const auto& schedule = **s;
    term::DetailBlock(env.console, {{"Schedule ID:  ", schedule.ID},
                                    {"Agent ID:     ", schedule.AgentID},
                                    {"Execute At:   ", schedule.ExecuteAt},
                                    {"Message:      ", schedule.Message},
                                    {"Role:         ", schedule.Role},
                                    {"Created At:   ", createdAt(schedule.CreatedAt)}});
    return {};
  });
}

Status onetimeDelete(Env& env, const Args& args) {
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
  cli::Command& onetimeCmd = addGroup(root, {
      .use = "onetime",
      .shortHelp = "Send messages to agents",
      .longHelp = "Send one-time messages to Quarn agents immediately or scheduled for later",
      .aliases = {"send", "message"},
  });

  addNode(onetimeCmd, env, {
      .use = "create",
      .shortHelp = "Send a message to an agent",
      .longHelp = "Send a message to an agent immediately or scheduled for later",
      .aliases = {"send"},
      .effect = cli::Effect::Changes,
  }, addOnetimeCreateFlags, onetimeCreate);

  addNode(onetimeCmd, env, {.use = "list", .shortHelp = "List all one-time schedules"}, onetimeList);
  addScheduleIDNode(onetimeCmd, env, "get", "Get details of a one-time schedule", onetimeGet, cli::Effect::Prints, IDSource::OneTime);
  addScheduleIDNode(onetimeCmd, env, "delete", "Delete a one-time schedule", onetimeDelete, cli::Effect::Changes, IDSource::OneTime);
}

}  // namespace quarn::cmd
