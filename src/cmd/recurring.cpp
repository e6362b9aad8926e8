// recurring: schedules that run at every time their cron text matches.
#include <string>
#include <string_view>

#include "client/client.h"
#include "group.h"
#include "list_table.h"
#include "parser/cron_parser.h"
#include "term/colour.h"
#include "term/output.h"

namespace quarn::cmd {
namespace {

struct RecurringCreateFlags : CreateFlags {
  cli::StringFlag cron;
};

RecurringCreateFlags addRecurringCreateFlags(cli::FlagSet& flags) {
  return {addCreateFlags(flags),
          flags.String("cron", "",
                       "Schedule pattern (required)\n"
                       "  Examples: 'every 5 minutes', 'daily at 9am', 'every monday at 3pm', "
                       "'*/5 * * * *'")};
}

Status recurringCreate(Env& env, const RecurringCreateFlags& flags, const Args&) {
  std::string agentID = flags.agentID.Value();
  std::string message = flags.message.Value();
  std::string role = flags.role.Value();
  std::string pattern = flags.cron.Value();
  if (agentID.empty() || message.empty() || pattern.empty()) {
    return Fail("agent-id, message, and cron are required");
  }

  auto cron = parser::ParseCron(pattern);
  if (!cron) return FailWrap("failed to parse cron", cron.error());

  return withClient(env, [&](client::Client& c) -> Status {
    auto created = c.CreateRecurringSchedule(
        {std::move(agentID), std::move(message), std::move(role), std::move(*cron)});
    if (!created) return FailWrap("failed to create schedule", std::move(created).error());
    const auto& schedule = **created;

    term::SuccessLine(env.console, "✓ Recurring schedule created successfully");
    term::DetailBlock(env.console, {{"\nSchedule ID: ", schedule.ID},
                                    {"Agent ID:    ", schedule.AgentID},
                                    {"Cron:        ", schedule.CronString},
                                    {"Message:     ", schedule.Message}});
    return {};
  });
}

using RecurringRow = records::RecurringScheduleList::value_type;
constexpr Column<RecurringRow> kRecurringColumns[] = {
    {"Schedule ID", [](const RecurringRow& s) { return s.ID; }},
    {"Agent ID", [](const RecurringRow& s) { return s.AgentID; }},
    {"Cron", [](const RecurringRow& s) { return s.CronString; }},
    {"Message", [](const RecurringRow& s) { return s.Message; }, kListMessageBytes},
    // The list says "never" for an empty last run too; `get` shows it as sent.
    {"Last Run",
     [](const RecurringRow& s) { return s.LastRun && !s.LastRun->empty() ? *s.LastRun : std::string_view("never"); }},
};

Status recurringList(Env& env, const Args&) {
  return printList<kRecurringColumns>(env,
                                      {.failure = "failed to list schedules", .empty = "No recurring schedules found"},
                                      [](client::Client& c, const auto& take) { return c.StreamRecurringSchedules(take); });
}

Status recurringGet(Env& env, const Args& args) {
  return withClient(env, [&](client::Client& c) -> Status {
    auto s = c.GetRecurringSchedule(args.front());
    if (!s) return FailWrap("failed to get schedule", std::move(s).error());
    const auto& schedule = **s;
    const std::string_view lastRun =
        schedule.LastRun ? std::string_view(*schedule.LastRun) : std::string_view("never");
    term::DetailBlock(env.console, {{"Schedule ID:  ", schedule.ID},
                                    {"Agent ID:     ", schedule.AgentID},
                                    {"Cron:         ", schedule.CronString},
                                    {"Message:      ", schedule.Message},
                                    {"Role:         ", schedule.Role},
                                    {"Last Run:     ", lastRun},
                                    {"Created At:   ", createdAt(schedule.CreatedAt)}});
    return {};
  });
}

Status recurringDelete(Env& env, const Args& args) {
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
  cli::Command& recurringCmd = addGroup(root, {
      .use = "recurring",
      .shortHelp = "Manage recurring schedules",
      .longHelp = "Create, list, view, and delete recurring schedules for Quarn agents",
  });

  addNode(recurringCmd, env, {
      .use = "create",
      .shortHelp = "Create a new recurring schedule",
      .effect = cli::Effect::Changes,
  }, addRecurringCreateFlags, recurringCreate);

  addNode(recurringCmd, env, {.use = "list", .shortHelp = "List all recurring schedules"}, recurringList);
  addScheduleIDNode(recurringCmd, env, "get", "Get details of a recurring schedule", recurringGet, cli::Effect::Prints, IDSource::Recurring);
  addScheduleIDNode(recurringCmd, env, "delete", "Delete a recurring schedule", recurringDelete, cli::Effect::Changes, IDSource::Recurring);
}

}  // namespace quarn::cmd
