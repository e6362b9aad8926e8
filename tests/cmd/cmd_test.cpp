// The program's own tree, run in-process: its texts, lookup and help.
#include <filesystem>

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/process.h"
#include "support/program.h"

namespace quarn::cmd {
namespace {

using testing::Outcome;

class Program : public ::testing::Test {
 protected:
  Outcome run(const std::vector<std::string>& args) { return testing::RunProgram(args, home.path()); }

  // Once created, the directory stays for the rest of the test. A check for its absence therefore
  // covers every run made so far, while a check for its presence says only that at least one of
  // them reached the hook.
  bool configDirExists() const {
    return std::filesystem::exists(home.path() + "/.quarn-tolvane");
  }

  testing::TempDir home;
};

// Compared byte for byte, final newline included. HelpCommand also cuts its expected usage out of
// this text by searching for "Usage:" and the Flags heading, so a change to either affects that
// test too.
const std::string kRootHelp =
    "Quarn Tolvane - Route messages to Quarn AI agents\n"
    "Send messages immediately or schedule for later. Create recurring\n"
    "schedules and view execution results.\n"
    "\n"
    "Usage:\n"
    "  quarn-tolvane [command]\n"
    "\n"
    "Available Commands:\n"
    "  completion  Generate the autocompletion script for the specified shell\n"
    "  config      Manage CLI configuration\n"
    "  help        Help about any command\n"
    "  onetime     Send messages to agents\n"
    "  recurring   Manage recurring schedules\n"
    "  results     View schedule execution results\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for quarn-tolvane\n"
    "\n"
    "Use \"quarn-tolvane [command] --help\" for more information about a command.\n";

const std::string kOnetimeHelp =
    "Send one-time messages to Quarn agents immediately or scheduled for later\n"
    "\n"
    "Usage:\n"
    "  quarn-tolvane onetime [command]\n"
    "\n"
    "Aliases:\n"
    "  onetime, send, message\n"
    "\n"
    "Available Commands:\n"
    "  create      Send a message to an agent\n"
    "  delete      Delete a one-time schedule\n"
    "  get         Get details of a one-time schedule\n"
    "  list        List all one-time schedules\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for onetime\n"
    "\n"
    "Use \"quarn-tolvane onetime [command] --help\" for more information about a command.\n";

// Flag descriptions start at column 28: six spaces, the 19 characters of the longest entry
// "--execute-at string", and a gap of three. The second line of a description sits two deeper,
// hence the 30 spaces.
const std::string kOnetimeCreateHelp =
    "Send a message to an agent immediately or scheduled for later\n"
    "\n"
    "Usage:\n"
    "  quarn-tolvane onetime create [flags]\n"
    "\n"
    "Aliases:\n"
    "  create, send\n"
    "\n"
    "Flags:\n"
    "      --agent-id string     Agent ID (required)\n"
    "      --execute-at string   When to send (optional, defaults to now)\n" +
    std::string(30, ' ') +
    "Examples: 'in 5 minutes', 'tomorrow at 9am', 'next monday at 3pm', "
    "'2025-11-07T10:00:00Z', or omit for immediate delivery\n"
    "  -h, --help                help for create\n"
    "      --message string      Message to send (required)\n"
    "      --role string         Message role (default: user) (default \"user\")\n";

// The longest entry here is "--agent-id string" with 17 characters, so descriptions start at
// column 26 and the continuation line at 28.
const std::string kRecurringCreateHelp =
    "Create a new recurring schedule\n"
    "\n"
    "Usage:\n"
    "  quarn-tolvane recurring create [flags]\n"
    "\n"
    "Flags:\n"
    "      --agent-id string   Agent ID (required)\n"
    "      --cron string       Schedule pattern (required)\n" +
    std::string(28, ' ') +
    "Examples: 'every 5 minutes', 'daily at 9am', 'every monday at 3pm', '*/5 * * * *'\n"
    "  -h, --help              help for create\n"
    "      --message string    Message to send (required)\n"
    "      --role string       Message role (default: user) (default \"user\")\n";

const std::string kOnetimeGetHelp =
    "Get details of a one-time schedule\n"
    "\n"
    "Usage:\n"
    "  quarn-tolvane onetime get [schedule-id] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for get\n";

// Command names are padded to 11 characters and followed by one space. "set-api-key" fills the 11
// exactly, which is why a single space separates it from its description.
const std::string kConfigHelp =
    "Configure API credentials and settings for the Quarn Schedules CLI\n"
    "\n"
    "Usage:\n"
    "  quarn-tolvane config [command]\n"
    "\n"
    "Available Commands:\n"
    "  set-api-key Set the Quarn API key\n"
    "  set-url     Set the API base URL\n"
    "  show        Show current configuration\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for config\n"
    "\n"
    "Use \"quarn-tolvane config [command] --help\" for more information about a command.\n";

const std::string kResultsGetHelp =
    "Get execution result for a specific schedule\n"
    "\n"
    "Usage:\n"
    "  quarn-tolvane results get [schedule-id] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for get\n";

// Covers the ways to reach a help text: no arguments, a group without a subcommand, aliases, and
// the help flag in several positions. Below the root, a word that matches no subcommand still
// yields the group's help and success. The help flag also wins over missing required flags and
// over a wrong number of arguments, as in "get -h a b".
TEST_F(Program, HelpTexts) {
  struct Case {
    std::vector<std::string> args;
    const std::string& want;
  } cases[] = {
      {{}, kRootHelp},
      {{"--help", "config"}, kRootHelp},  // --help takes "config" as its value during lookup
      {{"onetime"}, kOnetimeHelp},
      {{"message", "bogus", "words"}, kOnetimeHelp},
      {{"onetime", "create", "-h"}, kOnetimeCreateHelp},
      {{"send", "send", "--agent-id", "A", "--help"}, kOnetimeCreateHelp},
      {{"onetime", "--role", "agent", "create", "--agent-id", "A", "-h"}, kOnetimeCreateHelp},
      {{"recurring", "create", "--cron", "daily", "-h"}, kRecurringCreateHelp},
      {{"onetime", "get", "-h", "a", "b"}, kOnetimeGetHelp},
      {{"config"}, kConfigHelp},
      {{"config", "bogus"}, kConfigHelp},
      {{"results", "get", "--help=true"}, kResultsGetHelp},
  };
  // The cases share one home directory, so the check after the loop fails if even one of them ran
  // the hook.
  for (const auto& c : cases) {
    Outcome r = run(c.args);
    std::string label = c.args.empty() ? "(none)" : c.args[0] + " ...";
    // Stops the test at the first failed run and shows its error text, since comparing help output
    // would tell nothing more.
    ASSERT_TRUE(r.status) << label << ": " << r.err;
    EXPECT_EQ(r.out, c.want) << label;
    EXPECT_EQ(r.err, "") << label;
  }
  // Help is shown without running the start-up hook.
  EXPECT_FALSE(configDirExists());
}

// A mistyped root command is an error, unlike an unknown word after a group. "re" begins both
// "recurring" and "results", so both are suggested, while "hlep" gets no suggestion although
// "help" is close.
TEST_F(Program, UnknownCommandsAtTheRoot) {
  struct Case {
    std::string word;
    std::string block;
  } cases[] = {
      {"confg", "\n\nDid you mean this?\n\tconfig\n"},
      {"re", "\n\nDid you mean this?\n\trecurring\n\tresults\n"},
      {"hlep", ""},
      {"bogus", ""},
  };
  for (const auto& c : cases) {
    Outcome r = run({c.word});
    const std::string message = "unknown command \"" + c.word + "\" for \"quarn-tolvane\"" + c.block;
    // The status must be known to be a failure before error() is read below, so this has to be an
    // ASSERT and not an EXPECT.
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().kind, cli::FailureKind::Reported);
    EXPECT_EQ(r.status.error().error.message, message);
    // A suggestion block ends in its own newline, so an empty line precedes the "Run" hint for
    // "confg". For "bogus" the hint follows directly on the next line.
    EXPECT_EQ(r.err, "Error: " + message + "\nRun 'quarn-tolvane --help' for usage.\n");
    EXPECT_EQ(r.out, "");
  }
  // An unknown command is rejected before the hook gets a chance to create the directory.
  EXPECT_FALSE(configDirExists());
}

// The usage line shows the full path under the commands' main names, even when aliases were typed:
// "send send -x" is reported as "onetime create". A help flag does not hide a later parsing error,
// so "-h --bogus" fails on the unknown flag.
TEST_F(Program, FlagAndArgumentErrorsNameTheCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string useLine;
  } cases[] = {
      {{"onetime", "create", "--agent-id"}, "flag needs an argument: --agent-id",
       "quarn-tolvane onetime create [flags]"},
      {{"send", "send", "-x"}, "unknown shorthand flag: 'x' in -x",
       "quarn-tolvane onetime create [flags]"},
      {{"onetime", "get", "-h=maybe"},
       "invalid argument \"maybe\" for \"-h, --help\" flag: parsing \"maybe\": invalid syntax",
       "quarn-tolvane onetime get [schedule-id] [flags]"},
      {{"onetime", "get", "-h", "--bogus"}, "unknown flag: --bogus",
       "quarn-tolvane onetime get [schedule-id] [flags]"},
      {{"onetime", "get", "a", "b"}, "accepts 1 arg(s), received 2",
       "quarn-tolvane onetime get [schedule-id] [flags]"},
      {{"config", "set-api-key"}, "accepts 1 arg(s), received 0",
       "quarn-tolvane config set-api-key [api-key] [flags]"},
  };
  for (const auto& c : cases) {
    Outcome r = run(c.args);
    ASSERT_FALSE(r.status) << c.message;
    EXPECT_EQ(r.status.error().error.message, c.message);
    // Only the start is compared: the message, the heading and the use line. The rest of the usage
    // text is left to the help tests.
    EXPECT_TRUE(r.err.starts_with("Error: " + c.message + "\nUsage:\n  " + c.useLine + "\n"))
        << r.err;
    EXPECT_TRUE(r.err.ends_with("\n\n")) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The argument rule comes after the hook, which created the directory.
  EXPECT_TRUE(configDirExists());
}

// Unlike the help flag, the help command goes through the start-up hook, so the directory appears
// after the first run.
TEST_F(Program, HelpCommand) {
  Outcome r = run({"help", "onetime", "create"});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, kOnetimeCreateHelp);
  EXPECT_TRUE(configDirExists());  // help is a runnable command: the hook ran

  r = run({"help"});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, kRootHelp);

  // An unknown topic still counts as success, but its message and the root usage go to standard
  // error and standard output stays empty.
  r = run({"help", "bogus"});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, "");
  // Without the help flag on the root in this run there is no Flags part.
  std::string usage = kRootHelp.substr(kRootHelp.find("Usage:"));
  // Removes the blank line before the heading together with the two lines of the Flags part,
  // leaving the blank line that follows it. The length comes from this literal, so it must match
  // the text in kRootHelp exactly.
  usage.erase(usage.find("\nFlags:\n"), std::string("\nFlags:\n  -h, --help   help for quarn-tolvane\n").size());
  EXPECT_EQ(r.err, "Unknown help topic [`bogus`]\n" + usage);
}

// A YAML list where settings are expected makes reading the configuration fail. The hook runs
// before the argument rule, so "config set-api-key" without its argument reports this failure and
// not the missing argument.
TEST_F(Program, StartupHookFailureIsReportedOnce) {
  std::filesystem::create_directories(home.path() + "/.quarn-tolvane");
  testing::WriteFile(home.path() + "/.quarn-tolvane/config.yaml", "- just\n- a list\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"config", "show"}, {"help"}, {"completion", "bash"}, {"config", "set-api-key"}}) {
    Outcome r = run(args);
    ASSERT_FALSE(r.status) << args[0];
    EXPECT_EQ(r.status.error().kind, cli::FailureKind::Abort);
    EXPECT_TRUE(r.err.starts_with("Error initializing config: failed to read config: While parsing config: "))
        << r.err;
    // The first newline is also the last character, so the output is exactly one line: no second
    // report and no usage text.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The help flag bypasses the hook and therefore still works with the broken configuration,
  // whereas the help command in the loop above fails.
  Outcome r = run({"onetime", "get", "-h"});
  ASSERT_TRUE(r.status);
  EXPECT_EQ(r.out, kOnetimeGetHelp);
}

// Each run reads and writes the configuration of the store it is given, in
// the home that store names, whatever the process's HOME: nothing one run
// sets reaches a run over another home in the same process.
TEST_F(Program, EachRunUsesTheStoreItIsGiven) {
  testing::TempDir other;
  ASSERT_TRUE(run({"config", "set-api-key", "key-of-the-first-home"}).status);
  const std::string url(config::kDefaultBaseURL);

  Outcome there = testing::RunProgram({"config", "show"}, other.path());
  ASSERT_TRUE(there.status);
  EXPECT_EQ(there.out, "Current configuration:\n  Base URL: " + url + "\n  API Key:  (not set)\n\nConfig file: " +
                           other.path() + "/.quarn-tolvane/config.yaml\n");

  Outcome here = run({"config", "show"});
  ASSERT_TRUE(here.status);
  EXPECT_EQ(here.out, "Current configuration:\n  Base URL: " + url + "\n  API Key:  key-of-t...home\n\nConfig file: " +
                          home.path() + "/.quarn-tolvane/config.yaml\n");
}

}  // namespace
}  // namespace quarn::cmd
