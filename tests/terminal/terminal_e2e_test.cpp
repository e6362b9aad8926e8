// The built program facing a hostile service and a hostile neighbour: what
// a terminal receives of the service's text, a configuration file made to
// explode, a configuration directory others can write, and the key taken
// from standard input.
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/scripted_server.h"

namespace quarn::testing {
namespace {

// A service whose records carry terminal control sequences: cursor moves
// that forge a line, a window title, hidden text, a disguised link and the
// single-character CSI.
Reply Hostile(const RecordedRequest& req) {
  if (req.method == "POST") {
    return {201, R"({"id":"ot_1\u001b]0;owned\u0007","agent_id":"a\u001b[8m","message":"ok\r\u001b[Kfake line",)"
                 R"("execute_at":"2025-11-12T19:30:00Z","role":"user"})"};
  }
  if (req.target == "/schedules/one-time") {
    return {200, R"([{"id":"s1\u009b2J","agent_id":"a","execute_at":"2025-11-12T19:30:00Z","message":"x\u001b[2Jy"},)"
                 R"({"id":"s2","agent_id":"b","execute_at":"2025-11-12T19:30:00Z","message":"plain"}])"};
  }
  if (req.target == "/results/r1") {
    return {200, R"({"schedule_id":"r1","schedule_type":"one-time\u007f","run_id":"run_1","agent_id":"a",)"
                 R"("message":"tab\tand\nnew line stay","executed_at":"\u001b[1A\u001b[2K2025"})"};
  }
  return {404, "{\"error\":\"gone \x1b]8;;http://evil.example/\x1b\\click\x1b]8;;\x1b\\\"}"};
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(configDir());
    WriteFile(configDir() + "/config.yaml", "api_key: qk_test_0123456789abcdef\nbase_url: " + server.BaseURL() + "\n");
  }
  std::map<std::string, std::string> env() const {
    return {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"TERM", "xterm"}};
  }
  std::string configDir() const { return home.path() + "/.quarn-tolvane"; }

  TempDir home;
  ScriptedServer server{Hostile};
};

// On a terminal every control character of the service's text is shown,
// never obeyed, and the columns fit what is shown; through a pipe the same
// commands write the service's bytes unchanged.
TEST_F(Terminal, ServiceTextIsVisibleOnATerminalAndUnchangedThroughAPipe) {
  const std::string usage =
      "Usage:\n  quarn-tolvane onetime get [schedule-id] [flags]\n\nFlags:\n  -h, --help   help for get\n\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string terminal;     // both streams, as the terminal shows them
    std::string pipeOut, pipeErr;
  } cases[] = {
      {{"onetime", "create", "--agent-id", "a", "--message", "m", "--execute-at", "2025-11-12T19:30:00Z"},
       0,
       "\x1b[32m✓ Message scheduled successfully\n\x1b[0m\n"
       "Schedule ID:  ot_1^[]0;owned^G\nAgent ID:     a^[[8m\nExecute At:   2025-11-12T19:30:00Z\n"
       "Message:      ok^M^[[Kfake line\n",
       "✓ Message scheduled successfully\n\n"
       "Schedule ID:  ot_1\x1b]0;owned\x07\nAgent ID:     a\x1b[8m\nExecute At:   2025-11-12T19:30:00Z\n"
       "Message:      ok\r\x1b[Kfake line\n",
       ""},
      {{"onetime", "list"},
       0,
       "SCHEDULE ID\tAGENT ID\tEXECUTE AT          \tMESSAGE \n"
       "s1\\u009b2J \ta       \t2025-11-12T19:30:00Z\tx^[[2Jy\t\n"
       "s2         \tb       \t2025-11-12T19:30:00Z\tplain  \t\n",
       // U+009B and ESC take no column, "[2J" is no colour sequence: widths 4 and 5.
       "SCHEDULE ID\tAGENT ID\tEXECUTE AT          \tMESSAGE \n"
       "s1\xc2\x9b" "2J       \ta       \t2025-11-12T19:30:00Z\tx\x1b[2Jy  \t\n"
       "s2         \tb       \t2025-11-12T19:30:00Z\tplain  \t\n",
       ""},
      {{"results", "get", "r1"},
       0,
       "Schedule ID:   r1\nSchedule Type: one-time^?\nAgent ID:      a\nRun ID:        run_1\n"
       "Message:       tab\tand\nnew line stay\nExecuted At:   ^[[1A^[[2K2025\n",
       "Schedule ID:   r1\nSchedule Type: one-time\x7f\nAgent ID:      a\nRun ID:        run_1\n"
       "Message:       tab\tand\nnew line stay\nExecuted At:   \x1b[1A\x1b[2K2025\n",
       ""},
      {{"onetime", "get", "missing"},
       1,
       "Error: failed to get schedule: API error (status 404): "
       "{\"error\":\"gone ^[]8;;http://evil.example/^[\\click^[]8;;^[\\\"}\n" +
           usage +
           "Error: failed to get schedule: API error (status 404): "
           "{\"error\":\"gone ^[]8;;http://evil.example/^[\\click^[]8;;^[\\\"}\n",
       "",
       "Error: failed to get schedule: API error (status 404): "
       "{\"error\":\"gone \x1b]8;;http://evil.example/\x1b\\click\x1b]8;;\x1b\\\"}\n" +
           usage +
           "Error: failed to get schedule: API error (status 404): "
           "{\"error\":\"gone \x1b]8;;http://evil.example/\x1b\\click\x1b]8;;\x1b\\\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto shown = RunInTerminal(QUARN_TOLVANE_BIN, c.args, env());
    EXPECT_EQ(shown.status, c.status);
    EXPECT_EQ(shown.out, c.terminal);
    EXPECT_EQ(shown.out.find_first_of("\x1b\r\x7f"), c.args[1] == "create" ? 0u : std::string::npos)
        << "only the success line's own colour may reach the terminal";

    auto piped = RunProcess(QUARN_TOLVANE_BIN, c.args, env());
    EXPECT_EQ(piped.status, c.status);
    EXPECT_EQ(piped.out, c.pipeOut);
    EXPECT_EQ(piped.err, c.pipeErr);
  }
}

// A few hundred bytes of nested aliases: every command, completion too,
// stops at start-up, at once and without taking memory.
TEST_F(Terminal, AnAliasBombStopsStartUp) {
  std::string bomb = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i < 10; ++i) {
    const std::string prev = "*a" + std::to_string(i - 1);
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + prev;
    for (int k = 1; k < 9; ++k) bomb += ", " + prev;
    bomb += "]\n";
  }
  ASSERT_LT(bomb.size(), 600u);
  WriteFile(configDir() + "/config.yaml", bomb);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"config", "show"},
                                               std::vector<std::string>{"completion", "bash"}}) {
    auto r = RunProcess(QUARN_TOLVANE_BIN, args, env());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error initializing config: failed to read config: While parsing config: line 5, column 53: "
              "anchors and aliases expand to more than 100000 nodes\n");
  }
  // Expanded in full the file is ten billion nodes; copying them stopped
  // at the budget. The largest child this test has waited for:
  struct rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "KiB";
}

// A configuration directory every user may write is refused before the key
// is written; the message names the place and the problem.
TEST_F(Terminal, TheKeyIsNotWrittenWhereOthersCanChangeIt) {
  const std::string old = ReadFile(configDir() + "/config.yaml");
  ASSERT_EQ(chmod(configDir().c_str(), 0777), 0);
  auto r = RunProcess(QUARN_TOLVANE_BIN, {"config", "set-api-key", "qk_new"}, env());
  chmod(configDir().c_str(), 0755);
  const std::string line = "Error: failed to set API key: failed to write config: unsafe configuration directory " +
                           configDir() + ": writable by every user (mode 0777)\n";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, line +
                       "Usage:\n  quarn-tolvane config set-api-key [api-key] [flags]\n\n"
                       "Flags:\n  -h, --help   help for set-api-key\n\n" +
                       line);
  EXPECT_EQ(ReadFile(configDir() + "/config.yaml"), old);
}

// "-" reads the key from standard input, so it is in neither the shell's
// history nor the process list.
TEST_F(Terminal, TheKeyFromStandardInput) {
  struct Case {
    std::string input;  // printf format fed to the program's standard input
    int status;
    std::string err;
    std::string file;   // the configuration file afterwards
  } cases[] = {
      {"%s\\n", 0, "", "api_key: qk_piped_0123456789\nbase_url: " + server.BaseURL() + "\n"},
      {"%s", 0, "", "api_key: qk_piped_0123456789\nbase_url: " + server.BaseURL() + "\n"},
      {"\\n%s\\n", 1, "the first line of standard input is empty", ""},
      {"", 1, "standard input is empty", ""},
  };
  const std::string before = ReadFile(configDir() + "/config.yaml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    WriteFile(configDir() + "/config.yaml", before);
    auto r = RunProcess("/bin/sh",
                        {"-c", "printf '" + c.input + "' qk_piped_0123456789 | \"$0\" config set-api-key -",
                         QUARN_TOLVANE_BIN},
                        env());
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.out, "✓ API key set successfully\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(ReadFile(configDir() + "/config.yaml"), c.file);
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with("Error: failed to read API key: " + c.err + "\nUsage:\n")) << r.err;
      EXPECT_EQ(ReadFile(configDir() + "/config.yaml"), before);
    }
  }
}

}  // namespace
}  // namespace quarn::testing
