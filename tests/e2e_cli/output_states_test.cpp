// The built program against every state a reader can leave standard output
// in. A command whose result is what it prints fails when that text is lost;
// one that changed something still succeeds, and the change is made.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/scripted_server.h"

namespace {

using quarn::testing::ProcessResult;
using quarn::testing::RecordedRequest;
using quarn::testing::Reply;
using quarn::testing::StdoutState;

const char kOneTime[] =
    R"({"id":"s1","agent_id":"agent-7","message":"Hello","role":"user",)"
    R"("execute_at":"2025-11-12T19:30:00Z","created_at":"2025-11-12T19:30:00Z"})";
const char kRecurring[] =
    R"({"id":"r1","agent_id":"agent-7","cron":"*/5 * * * *","message":"Weekly","role":"user",)"
    R"("last_run":"","created_at":"2025-11-12T19:30:00Z"})";
const char kResult[] =
    R"({"schedule_id":"s1","schedule_type":"one-time","run_id":"run-1","agent_id":"agent-7",)"
    R"("message":"Hello","executed_at":"2025-11-12T19:30:01Z"})";

// Many times what a pipe and the program's own buffer hold together, so a
// slow reader makes the program wait for it.
std::string bigList() {
  std::string list = "[";
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) list += ",";
    list += R"({"id":"s)" + std::to_string(i) + R"(","agent_id":"agent-7","message":")" +
            std::string(60, 'm') + R"(","execute_at":"2025-11-12T19:30:00Z"})";
  }
  return list + "]";
}

Reply answer(const RecordedRequest& r) {
  static const std::string list = bigList();
  if (r.method == "DELETE") return {200, ""};
  if (r.target == "/schedules/one-time") return {200, r.method == "GET" ? list : kOneTime};
  if (r.target == "/schedules/one-time/s1") return {200, kOneTime};
  if (r.target == "/schedules/recurring") return {200, r.method == "GET" ? std::string("[") + kRecurring + "]" : kRecurring};
  if (r.target == "/schedules/recurring/r1") return {200, kRecurring};
  if (r.target == "/results") return {200, std::string("[") + kResult + "]"};
  if (r.target == "/results/s1") return {200, kResult};
  return {404, "not found"};
}

class OutputStates : public ::testing::Test {
 protected:
  std::string file() const { return home.path() + "/.quarn-tolvane/config.yaml"; }
  std::string settings() const { return "api_key: qk_test\nbase_url: " + server.BaseURL() + "\n"; }
  void resetSettings() {
    std::filesystem::create_directories(home.path() + "/.quarn-tolvane");
    quarn::testing::WriteFile(file(), settings());
  }
  std::map<std::string, std::string> env() const { return {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}}; }
  std::size_t requests(const std::string& method, const std::string& target) {
    std::size_t n = 0;
    for (const auto& r : server.Requests()) n += r.method == method && r.target == target ? 1 : 0;
    return n;
  }

  quarn::testing::TempDir home;
  quarn::testing::ScriptedServer server{answer};
};

TEST_F(OutputStates, LostOutputFailsOnlyTheCommandsWhoseResultItIs) {
  // How a changing command's change is seen: the request it makes, or what
  // its setting file holds afterwards.
  struct Change {
    std::string method{}, target{};  // a request to the service, or
    std::string fileHolds{};         // a text the settings file holds afterwards
  };
  struct Command {
    std::vector<std::string> args;
    bool changes = false;
    Change change{};
    std::string errFirst{};  // what the command itself writes to standard error
  };
  const std::string directive = "Completion ended with directive: CompletionNoFiles\n";
  const std::vector<Command> commands = {
      {{"onetime", "list"}},
      {{"onetime", "get", "s1"}},
      {{"recurring", "list"}},
      {{"recurring", "get", "r1"}},
      {{"results", "list"}},
      {{"results", "get", "s1"}},
      {{"config", "show"}},
      {{"--help"}},
      {{"onetime"}},                      // a group shows its help
      {{"onetime", "create", "--help"}},  // the help of a changing command is only text
      {{"help", "recurring", "create"}},
      {{"completion", "bash"}},
      {{"completion", "zsh", "--no-descriptions"}},
      {{"__complete", "re"}, false, {}, directive},
      {{"onetime", "create", "--agent-id", "a", "--message", "m"}, true, {"POST", "/schedules/one-time"}},
      {{"onetime", "delete", "s1"}, true, {"DELETE", "/schedules/one-time/s1"}},
      {{"recurring", "create", "--agent-id", "a", "--message", "m", "--cron", "every 5 minutes"},
       true,
       {"POST", "/schedules/recurring"}},
      {{"recurring", "delete", "r1"}, true, {"DELETE", "/schedules/recurring/r1"}},
      {{"config", "set-api-key", "qk_changed"}, true, {.fileHolds = "api_key: qk_changed\n"}},
      {{"config", "set-url", "http://127.0.0.1:9/v2"}, true, {.fileHolds = "base_url: http://127.0.0.1:9/v2\n"}},
  };
  struct State {
    const char* name;
    StdoutState state;
    bool ignoreSigpipe;
    int printsStatus;  // the exit status of a command whose result is its output
    int lost;          // errno of the lost write, or 0: the reader got everything
  };
  const State states[] = {
      {"full", StdoutState::Full, false, 1, ENOSPC},
      {"closed", StdoutState::Closed, false, 1, EBADF},
      {"broken, SIGPIPE ignored", StdoutState::Broken, true, 1, EPIPE},
      {"broken, SIGPIPE at its default", StdoutState::Broken, false, 128 + SIGPIPE, 0},
      {"slow reader", StdoutState::Slow, false, 0, 0},
      {"slow reader, non-blocking pipe", StdoutState::SlowNonBlocking, true, 0, 0},
  };

  for (const Command& c : commands) {
    resetSettings();
    const ProcessResult reference = quarn::testing::RunProcess(QUARN_TOLVANE_BIN, c.args, env());
    ASSERT_EQ(reference.status, 0) << c.args[0] << ": " << reference.err;
    ASSERT_FALSE(reference.out.empty());
    for (const State& s : states) {
      testing::Message trace;
      for (const auto& word : c.args) trace << word << " ";
      SCOPED_TRACE(trace << "| " << s.name);
      resetSettings();
      const std::size_t before = c.change.method.empty() ? 0 : requests(c.change.method, c.change.target);
      const ProcessResult r =
          quarn::testing::RunWithStdout(QUARN_TOLVANE_BIN, c.args, env(), s.state, s.ignoreSigpipe);

      const bool killed = s.printsStatus > 128;
      const bool slow = s.state == StdoutState::Slow || s.state == StdoutState::SlowNonBlocking;
      EXPECT_EQ(r.status, c.changes && !killed ? 0 : s.printsStatus);
      if (slow) {
        EXPECT_EQ(r.out, reference.out);
      }
      std::string err = killed ? "" : c.errFirst;
      if (!c.changes && s.lost != 0) {
        err += std::string("Error: failed to write to standard output: ") + std::strerror(s.lost) + "\n";
      }
      EXPECT_EQ(r.err, err);

      if (!c.change.method.empty()) {
        EXPECT_EQ(requests(c.change.method, c.change.target), before + 1);
      }
      if (!c.change.fileHolds.empty()) {
        EXPECT_NE(quarn::testing::ReadFile(file()).find(c.change.fileHolds), std::string::npos);
      } else {
        EXPECT_EQ(quarn::testing::ReadFile(file()), settings());
      }
    }
  }
}

// What the program wrote to standard output is out before it writes to
// standard error, so the two keep their order in one pipe.
TEST_F(OutputStates, StandardOutputBeforeStandardErrorInOnePipe) {
  resetSettings();
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"__complete", "re"},
       "recurring\tManage recurring schedules\n"
       "results\tView schedule execution results\n"
       ":2\n"
       "Completion ended with directive: CompletionNoFiles\n"},
      {{"__completeNoDesc", "recurring", "get", "r"},
       "r1\n:6\nCompletion ended with directive: CompletionNoFiles, CompletionKeepOrder\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>&1", QUARN_TOLVANE_BIN};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = quarn::testing::RunProcess("/bin/sh", args, env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.want) << c.args[0];
  }
}

}  // namespace
