// The completion request over the program's own tree, run in-process.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/program.h"

namespace quarn::cmd {
namespace {

using testing::Outcome;

class Request : public ::testing::Test {
 protected:
  Outcome run(const std::vector<std::string>& args) { return testing::RunProgram(args, home.path()); }

  testing::TempDir home;
};

TEST_F(Request, OffersCandidatesForTheLastWord) {
  const std::string onetime = "onetime\tSend messages to agents\n";
  const std::string create = "--agent-id\tAgent ID (required)\n";
  struct Case {
    std::vector<std::string> words;  // after __complete
    std::string out;
  } cases[] = {
      {{"on"}, onetime + ":2\n"},
      {{"re"},
       "recurring\tManage recurring schedules\nresults\tView schedule execution results\n:2\n"},
      // Every available child and the help command; the hidden request
      // command itself never.
      {{""},
       "config\tManage CLI configuration\n" + onetime +
           "recurring\tManage recurring schedules\nresults\tView schedule execution results\n"
           "help\tHelp about any command\n"
           "completion\tGenerate the autocompletion script for the specified shell\n:2\n"},
      {{"__"}, ":2\n"},
      // An alias stands in when only the alias fits the prefix.
      {{"s"}, "send\tSend messages to agents\n:2\n"},
      {{"send", "s"}, "send\tSend a message to an agent\n:2\n"},
      {{"onetime", "cr"}, "create\tSend a message to an agent\n:2\n"},
      {{"onetime", "--role", "x", "cr"}, "create\tSend a message to an agent\n:2\n"},
      {{"completion", "f"}, "fish\tGenerate the autocompletion script for fish\n:2\n"},
      // Flags: long names with the first line of their help, and -h.
      {{"onetime", "create", "--ag"}, create + ":2\n"},
      {{"onetime", "create", "-"},
       create +
           "--message\tMessage to send (required)\n--role\tMessage role (default: user)\n"
           "--execute-at\tWhen to send (optional, defaults to now)\n"
           "--help\thelp for create\n-h\thelp for create\n:2\n"},
      {{"recurring", "create", "--c"}, "--cron\tSchedule pattern (required)\n:2\n"},
      {{"completion", "bash", "--"},
       "--no-descriptions\tdisable completion descriptions\n--help\thelp for bash\n:2\n"},
      // Flags already given are not offered again.
      {{"onetime", "create", "--agent-id", "A", "-h", "--message=m", "-"},
       "--role\tMessage role (default: user)\n"
       "--execute-at\tWhen to send (optional, defaults to now)\n:2\n"},
      // Wrong flag words before the one being typed are read past.
      {{"onetime", "create", "--bogus", "-xh", "---y", "--agent-id", "A", "--ag"}, ":2\n"},
      // A flag's value, a positional word, or anything after "--": nothing.
      {{"onetime", "create", "--agent-id", ""}, ":2\n"},
      {{"onetime", "create", "--agent-id", "-"}, ":2\n"},
      {{"onetime", "create", "--role=u"}, ":2\n"},
      {{"onetime", "get", ""}, ":2\n"},
      {{"onetime", "create", "--", "-"}, ":2\n"},
      // help completes the names of the command its words name.
      {{"help", "on"}, onetime + ":2\n"},
      {{"help", "onetime", "cr"}, "create\tSend a message to an agent\n:2\n"},
      // Words that name no command at the root end in an error.
      {{"bogus", ""}, ":1\n"},
      {{"help", "bogus", ""}, ":1\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    Outcome o = run(args);
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ASSERT_TRUE(o.status);
    EXPECT_EQ(o.out, c.out);
    const bool error = c.out.ends_with(":1\n");
    EXPECT_EQ(o.err, std::string("Completion ended with directive: ") +
                         (error ? "CompletionError" : "CompletionNoFiles") + "\n");
  }
}

TEST_F(Request, NoDescAliasLeavesOutDescriptions) {
  Outcome o = run({"__completeNoDesc", "onetime", "create", "--r"});
  ASSERT_TRUE(o.status);
  EXPECT_EQ(o.out, "--role\n:2\n");
  o = run({"__completeNoDesc", "re"});
  EXPECT_EQ(o.out, "recurring\nresults\n:2\n");
}

TEST_F(Request, NeedsAWordAndRunsTheHook) {
  for (const char* name : {"__complete", "__completeNoDesc"}) {
    Outcome o = run({name});
    ASSERT_FALSE(o.status);
    EXPECT_EQ(o.status.error().error.message, "requires at least 1 arg(s), only received 0");
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.starts_with("Error: requires at least 1 arg(s), only received 0\nUsage:\n"
                                  "  quarn-tolvane __complete [command-line] [flags]\n"))
        << o.err;
  }
  // The start-up hook prepared the configuration directory.
  EXPECT_TRUE(std::filesystem::is_directory(home.path() + "/.quarn-tolvane"));
}

TEST_F(Request, StaysOutOfHelpAndLookupElsewhere) {
  Outcome o = run({});
  ASSERT_TRUE(o.status);
  EXPECT_EQ(o.out.find("__complete"), std::string::npos);
  // Outside a request run the word is an unknown command, and its flags
  // are not parsed inside one either.
  o = run({"onetime", "__complete", "x"});
  EXPECT_EQ(o.out.find(":2"), std::string::npos);
  o = run({"__complete", "--help", "on"});
  ASSERT_TRUE(o.status);
  EXPECT_EQ(o.out, "onetime\tSend messages to agents\n:2\n");
}

}  // namespace
}  // namespace quarn::cmd
