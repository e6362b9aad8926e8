// The handlers of the service commands. Each checks its own input, parses
// any time or recurrence, loads and validates the configuration, makes one
// client and one request, and prints only once nothing can fail any more.
#include <optional>
#include <string>
#include <string_view>

#include "client/client.h"
#include "cmd/handlers.h"
#include "config/config.h"
#include "parser/cron_parser.h"
#include "parser/time_parser.h"
#include "term/colour.h"
#include "term/output.h"
#include "term/table.h"

namespace quarn::cmd {
namespace {

// The Message column of the schedule lists is cut to this many bytes.
constexpr std::size_t kListMessageBytes = 50;

// Load and Validate, then a client from the loaded settings.
Result<client::Client> connect(Env& env) {
  // The configuration is read on each call, so a command sees the settings as they stand when it
  // runs. Load and Validate errors are passed on without a lead-in, and no client is made from
  // settings that fail either step.
  auto cfg = config::Load();
  if (!cfg) return std::unexpected(cfg.error());
  if (auto valid = cfg->Validate(); !valid) return std::unexpected(valid.error());
  return env.newClient(cfg->BaseURL, cfg->APIKey);
}

std::string createdAt(const client::FlexTime& t) { return term::DisplayTimestamp(t.Local()); }

}  // namespace

// The order is flags, time, connection, request, output. An empty agent-id or message, or an
// unreadable time, therefore ends the command before the configuration is loaded, and nothing is
// printed until the request has succeeded.
Status onetimeCreate(Env& env, cli::Command& cmd, const Args&) {
  const auto& flags = cmd.Flags();
  std::string agentID = flags.GetString("agent-id");
  std::string message = flags.GetString("message");
  std::string role = flags.GetString("role");
  std::string when = flags.GetString("execute-at");
  if (agentID.empty() || message.empty()) return Fail("agent-id and message are required");
  // "now" stands in for an omitted flag, and the success line compares against this same text:
  // omitted or "now" reads as sent immediately, "in 5 minutes" as scheduled.
  if (when.empty()) when = "now";

  auto executeAt = parser::ParseTime(when, env.now());
  if (!executeAt) return FailWrap("failed to parse execute-at", executeAt.error());

  auto c = connect(env);
  if (!c) return std::unexpected(c.error());
  // The four values are moved into the request and are not read again; `when` is kept for the
  // success line.
  auto created = c->CreateOneTimeSchedule(
      {std::move(agentID), std::move(message), std::move(role), std::move(*executeAt)});
  if (!created) return FailWrap("failed to create schedule", created.error());

  // The line follows the text as typed: "NOW" or " now" is parsed as the
  // current time but reads as a scheduled message.
  term::SuccessLine(env.console, when == "now" ? "✓ Message sent successfully (executing immediately)"
                                               : "✓ Message scheduled successfully");
  auto& out = env.console.out;
  out << "\nSchedule ID:  " << created->ID << '\n'
      << "Agent ID:     " << created->AgentID << '\n'
      << "Execute At:   " << created->ExecuteAt << '\n'
      << "Message:      " << created->Message << '\n';
  return {};
}

Status onetimeList(Env& env, cli::Command&, const Args&) {
  auto c = connect(env);
  if (!c) return std::unexpected(c.error());
  auto schedules = c->ListOneTimeSchedules();
  if (!schedules) return FailWrap("failed to list schedules", schedules.error());
  // An empty list is a success, not an error: it prints its own line and skips the table.
  if (schedules->empty()) {
    term::EmptyListLine(env.console, "No one-time schedules found");
    return {};
  }
  term::Table table{"Schedule ID", "Agent ID", "Execute At", "Message"};
  table.Reserve(schedules->size());
  // Records are taken by non-const reference because the message is shortened inside the record
  // itself. A copy would die with each pass and leave its row pointing at freed text. The cut must
  // also come before the row is added, since a view taken earlier would keep the old length.
  for (auto& s : *schedules) {
    term::truncateInPlace(s.Message, kListMessageBytes);  // the rows borrow the records' text
    table.AddBorrowedRow({s.ID, s.AgentID, s.ExecuteAt, s.Message});
  }
  // schedules must still be alive and unchanged here, because the rows only borrow its text.
  table.Render(env.console);
  return {};
}

Status onetimeGet(Env& env, cli::Command&, const Args& args) {
  auto c = connect(env);
  if (!c) return std::unexpected(c.error());
  // args.front() is undefined on an empty vector, so the command has to be registered to take
  // exactly one word, as addScheduleIDNode does.
  auto s = c->GetOneTimeSchedule(args.front());
  if (!s) return FailWrap("failed to get schedule", s.error());
  // The message is printed whole; the 50-byte cut belongs to the lists.
  env.console.out << "Schedule ID:  " << s->ID << '\n'
                  << "Agent ID:     " << s->AgentID << '\n'
                  << "Execute At:   " << s->ExecuteAt << '\n'
                  << "Message:      " << s->Message << '\n'
                  << "Role:         " << s->Role << '\n'
                  << "Created At:   " << createdAt(s->CreatedAt) << '\n';
  return {};
}

Status onetimeDelete(Env& env, cli::Command&, const Args& args) {
  auto c = connect(env);
  if (!c) return std::unexpected(c.error());
  // There is no prompt before the deletion, and the success line is reached only when the client
  // reports no error.
  if (auto deleted = c->DeleteOneTimeSchedule(args.front()); !deleted) {
    return FailWrap("failed to delete schedule", deleted.error());
  }
  term::SuccessLine(env.console, "✓ Schedule deleted successfully");
  return {};
}

// Same order as onetimeCreate: required flags, then the cron text, then the connection. The
// pattern is required because, unlike execute-at, it has no fallback.
Status recurringCreate(Env& env, cli::Command& cmd, const Args&) {
  const auto& flags = cmd.Flags();
  std::string agentID = flags.GetString("agent-id");
  std::string message = flags.GetString("message");
  std::string role = flags.GetString("role");
  std::string pattern = flags.GetString("cron");
  if (agentID.empty() || message.empty() || pattern.empty()) {
    return Fail("agent-id, message, and cron are required");
  }

  // The parsed value, not the typed pattern, goes into the request, so the Cron line printed later
  // may differ from what the user typed.
  auto cron = parser::ParseCron(pattern);
  if (!cron) return FailWrap("failed to parse cron", cron.error());

  auto c = connect(env);
  if (!c) return std::unexpected(c.error());
  auto created = c->CreateRecurringSchedule(
      {std::move(agentID), std::move(message), std::move(role), std::move(*cron)});
  if (!created) return FailWrap("failed to create schedule", created.error());

  term::SuccessLine(env.console, "✓ Recurring schedule created successfully");
  env.console.out << "\nSchedule ID: " << created->ID << '\n'
                  << "Agent ID:    " << created->AgentID << '\n'
                  << "Cron:        " << created->CronString << '\n'
                  << "Message:     " << created->Message << '\n';
  return {};
}

Status recurringList(Env& env, cli::Command&, const Args&) {
  auto c = connect(env);
  if (!c) return std::unexpected(c.error());
  auto schedules = c->ListRecurringSchedules();
  if (!schedules) return FailWrap("failed to list schedules", schedules.error());
  if (schedules->empty()) {
    term::EmptyListLine(env.console, "No recurring schedules found");
    return {};
  }
  term::Table table{"Schedule ID", "Agent ID", "Cron", "Message", "Last Run"};
  table.Reserve(schedules->size());
  // Borrows as onetimeList does: messages are cut in place through the reference, and the records
  // must outlive Render. The "never" literal has static storage, so its view stays valid too.
  for (auto& s : *schedules) {
    term::truncateInPlace(s.Message, kListMessageBytes);  // the rows borrow the records' text
    // The list says "never" for an empty last run too; `get` shows it as sent.
    std::string_view lastRun =
        s.LastRun && !s.LastRun->empty() ? std::string_view(*s.LastRun) : std::string_view("never");
    table.AddBorrowedRow({s.ID, s.AgentID, s.CronString, s.Message, lastRun});
  }
  table.Render(env.console);
  return {};
}

Status recurringGet(Env& env, cli::Command&, const Args& args) {
  auto c = connect(env);
  if (!c) return std::unexpected(c.error());
  auto s = c->GetRecurringSchedule(args.front());
  if (!s) return FailWrap("failed to get schedule", s.error());
  // The parentheses around the Last Run choice are needed: << binds tighter than ?:, so without
  // them the stream expression would become the condition.
  env.console.out << "Schedule ID:  " << s->ID << '\n'
                  << "Agent ID:     " << s->AgentID << '\n'
                  << "Cron:         " << s->CronString << '\n'
                  << "Message:      " << s->Message << '\n'
                  << "Role:         " << s->Role << '\n'
                  << "Last Run:     " << (s->LastRun ? *s->LastRun : std::string("never")) << '\n'
                  << "Created At:   " << createdAt(s->CreatedAt) << '\n';
  return {};
}

Status recurringDelete(Env& env, cli::Command&, const Args& args) {
  auto c = connect(env);
  if (!c) return std::unexpected(c.error());
  if (auto deleted = c->DeleteRecurringSchedule(args.front()); !deleted) {
    return FailWrap("failed to delete schedule", deleted.error());
  }
  term::SuccessLine(env.console, "✓ Schedule deleted successfully");
  return {};
}

Status resultsList(Env& env, cli::Command&, const Args&) {
  auto c = connect(env);
  if (!c) return std::unexpected(c.error());
  auto results = c->ListResults();
  if (!results) return FailWrap("failed to list results", results.error());
  if (results->empty()) {
    term::EmptyListLine(env.console, "No execution results found");
    return {};
  }
  term::Table table{"Schedule ID", "Type", "Agent ID", "Run ID", "Executed At"};
  // Nothing is shortened here, so the records can stay const and go through AddRow; the schedule
  // lists cut their messages and need mutable records.
  for (const auto& r : *results) {
    table.AddRow({r.ScheduleID, r.ScheduleType, r.AgentID, r.RunID, r.ExecutedAt});
  }
  table.Render(env.console);
  return {};
}

Status resultsGet(Env& env, cli::Command&, const Args& args) {
  auto c = connect(env);
  if (!c) return std::unexpected(c.error());
  // The word is a schedule id, not a run id; the run id is part of the answer.
  auto r = c->GetResult(args.front());
  if (!r) return FailWrap("failed to get result", r.error());
  // Labels are padded to the 15 characters of "Schedule Type: " so that the values line up; a
  // longer label means padding them all again.
  env.console.out << "Schedule ID:   " << r->ScheduleID << '\n'
                  << "Schedule Type: " << r->ScheduleType << '\n'
                  << "Agent ID:      " << r->AgentID << '\n'
                  << "Run ID:        " << r->RunID << '\n'
                  << "Message:       " << r->Message << '\n'
                  << "Executed At:   " << r->ExecutedAt << '\n';
  return {};
}

}  // namespace quarn::cmd
