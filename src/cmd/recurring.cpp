// recurring: schedules that run at every time their cron text matches.
#include <string>
#include <string_view>

#include "client/client.h"
#include "cmd/group.h"
#include "cmd/list_table.h"
#include "parser/cron_parser.h"
#include "term/colour.h"
#include "term/output.h"

namespace quarn::cmd {
namespace {

Status recurringCreate(Env& env, cli::Command& cmd, const Args&) {
  const auto& flags = cmd.Flags();
  std::string agentID = flags.GetString("agent-id");
  std::string message = flags.GetString("message");
  std::string role = flags.GetString("role");
  std::string pattern = flags.GetString("cron");
  if (agentID.empty() || message.empty() || pattern.empty()) {
    return Fail("agent-id, message, and cron are required");
  }

  auto cron = parser::ParseCron(pattern);
  if (!cron) return FailWrap("failed to parse cron", cron.error());

  return withClient(env, [&](client::Client& c) -> Status {
    auto created = c.CreateRecurringSchedule(
        {std::move(agentID), std::move(message), std::move(role), std::move(*cron)});
    if (!created) return FailWrap("failed to create schedule", std::move(created).error());

    term::SuccessLine(env.console, "✓ Recurring schedule created successfully");
    term::DetailBlock(env.console, {{"\nSchedule ID: ", created->ID},
                                    {"Agent ID:    ", created->AgentID},
                                    {"Cron:        ", created->CronString},
                                    {"Message:     ", created->Message}});
    return {};
  });
}

Status recurringList(Env& env, cli::Command&, const Args&) {
  static constexpr std::string_view kHeaders[] = {"Schedule ID", "Agent ID", "Cron", "Message", "Last Run"};
  constexpr auto cell = [](const auto& s, std::size_t column) -> std::string_view {
    switch (column) {
      case 0: return s.ID;
      case 1: return s.AgentID;
      case 2: return s.CronString;
      case 3: return s.Message;
      // The list says "never" for an empty last run too; `get` shows it as sent.
      default: return s.LastRun && !s.LastRun->empty() ? *s.LastRun : std::string_view("never");
    }
  };
  return printList(env,
                   {.headers = kHeaders,
                    .cut = {.column = 3, .maxLen = kListMessageBytes},
                    .failure = "failed to list schedules",
                    .empty = "No recurring schedules found"},
                   cell, [](client::Client& c) { return c.ListRecurringSchedules(); });
}

Status recurringGet(Env& env, cli::Command&, const Args& args) {
  return withClient(env, [&](client::Client& c) -> Status {
    auto s = c.GetRecurringSchedule(args.front());
    if (!s) return FailWrap("failed to get schedule", std::move(s).error());
    const std::string_view lastRun = s->LastRun ? std::string_view(*s->LastRun) : std::string_view("never");
    term::DetailBlock(env.console, {{"Schedule ID:  ", s->ID},
                                    {"Agent ID:     ", s->AgentID},
                                    {"Cron:         ", s->CronString},
                                    {"Message:      ", s->Message},
                                    {"Role:         ", s->Role},
                                    {"Last Run:     ", lastRun},
                                    {"Created At:   ", createdAt(s->CreatedAt)}});
    return {};
  });
}

Status recurringDelete(Env& env, cli::Command&, const Args& args) {
  return withClient(env, [&](client::Client& c) -> Status {
    if (auto deleted = c.DeleteRecurringSchedule(args.front()); !deleted) {
      return FailWrap("failed to delete schedule", std::move(deleted).error());
    }
    term::SuccessLine(env.console, "✓ Schedule deleted successfully");
    return {};
  });
}

}  // namespace

void addRecurringCmds(cli::Command& root, Env& env) {
  cli::Command& recurringCmd = addNode(root, env, {
      .use = "recurring",
      .shortHelp = "Manage recurring schedules",
      .longHelp = "Create, list, view, and delete recurring schedules for Quarn agents",
  });

  cli::Command& recurringCreateCmd = addNode(recurringCmd, env, {
      .use = "create",
      .shortHelp = "Create a new recurring schedule",
      .run = recurringCreate,
      .effect = cli::Effect::Changes,
  });
  addCreateFlags(recurringCreateCmd.Flags());
  recurringCreateCmd.Flags().String("cron", "",
                                    "Schedule pattern (required)\n"
                                    "  Examples: 'every 5 minutes', 'daily at 9am', 'every monday at 3pm', "
                                    "'*/5 * * * *'");

  addNode(recurringCmd, env, {.use = "list", .shortHelp = "List all recurring schedules", .run = recurringList});
  addScheduleIDNode(recurringCmd, env, "get", "Get details of a recurring schedule", recurringGet, cli::Effect::Prints, IDSource::Recurring);
  addScheduleIDNode(recurringCmd, env, "delete", "Delete a recurring schedule", recurringDelete, cli::Effect::Changes, IDSource::Recurring);
}

}  // namespace quarn::cmd
