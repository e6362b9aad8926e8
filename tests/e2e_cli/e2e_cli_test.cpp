// The built program as a user runs it: a fresh HOME per test, standard
// output, standard error and exit status compared byte for byte.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/quote.h"
#include "config/config.h"
#include "support/process.h"
#include "support/scripted_server.h"

namespace {

using quarn::testing::ProcessResult;

class Binary : public ::testing::Test {
 protected:
  ProcessResult run(const std::vector<std::string>& args, const std::string& program = QUARN_TOLVANE_BIN) {
    return quarn::testing::RunProcess(program, args, {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}});
  }
  std::string dir() const { return home.path() + "/.quarn-tolvane"; }
  std::string file() const { return dir() + "/config.yaml"; }

  quarn::testing::TempDir home;
};

const std::string kDefaultURL(quarn::config::kDefaultBaseURL);

const char kGetHelp[] =
    "Get details of a one-time schedule\n"
    "\n"
    "Usage:\n"
    "  quarn-tolvane onetime get [schedule-id] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for get\n";

TEST_F(Binary, HelpNamesTheProgramWhateverItsFileName) {
  const std::string renamed = home.path() + "/qt";
  std::filesystem::create_symlink(QUARN_TOLVANE_BIN, renamed);
  for (const auto& program : {std::string(QUARN_TOLVANE_BIN), renamed}) {
    ProcessResult r = run({"onetime", "get", "--help"}, program);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kGetHelp);
    EXPECT_EQ(r.err, "");
    r = run({}, program);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("Quarn Tolvane - Route messages to Quarn AI agents\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with(
        "Use \"quarn-tolvane [command] --help\" for more information about a command.\n"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir()));
}

TEST_F(Binary, ExecutionFailureShowsUsageBetweenTwoErrorLines) {
  ProcessResult r = run({"onetime", "get"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: accepts 1 arg(s), received 0\n"
            "Usage:\n"
            "  quarn-tolvane onetime get [schedule-id] [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for get\n"
            "\n"
            "Error: accepts 1 arg(s), received 0\n");
}

TEST_F(Binary, UnknownCommandWithAndWithoutSuggestions) {
  ProcessResult r = run({"re"});
  const std::string message =
      "unknown command \"re\" for \"quarn-tolvane\"\n\nDid you mean this?\n\trecurring\n\tresults\n";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: " + message + "\nRun 'quarn-tolvane --help' for usage.\nError: " +
                       message + "\n");

  r = run({"bogus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: unknown command \"bogus\" for \"quarn-tolvane\"\n"
            "Run 'quarn-tolvane --help' for usage.\n"
            "Error: unknown command \"bogus\" for \"quarn-tolvane\"\n");
  EXPECT_FALSE(std::filesystem::exists(dir()));
}

TEST_F(Binary, BrokenConfigStopsRunnableCommandsOnly) {
  std::filesystem::create_directories(dir());
  quarn::testing::WriteFile(file(), "api_key: [unclosed\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"config", "show"}, {"config", "set-api-key", "k"}, {"help", "config"}}) {
    ProcessResult r = run(args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(
        "Error initializing config: failed to read config: While parsing config: "))
        << r.err;
    EXPECT_TRUE(r.err.find("Error: ") == std::string::npos) << r.err;
  }
  EXPECT_EQ(quarn::testing::ReadFile(file()), "api_key: [unclosed\n");

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"onetime", "get", "-h"}, {"config", "show", "--help"}, {"config"}}) {
    ProcessResult r = run(args);
    EXPECT_EQ(r.status, 0) << args[1];
    EXPECT_TRUE(r.out.find("Usage:\n") != std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

std::string showOutput(const std::string& url, const std::string& keyLine, const std::string& dir) {
  return "Current configuration:\n  Base URL: " + url + "\n  API Key:  " + keyLine +
         "\n\nConfig file: " + dir + "/config.yaml\n";
}

TEST_F(Binary, ConfigCommandsOnANewInstallation) {
  ProcessResult r = run({"config", "show", "extra", "words"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, showOutput(kDefaultURL, "(not set)", dir()));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(std::filesystem::is_directory(dir()));
  EXPECT_FALSE(std::filesystem::exists(file()));

  const std::string key = "qk_live_0123456789abcdefghijklmnopqrstuv";  // 40 bytes
  r = run({"config", "set-api-key", key});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "✓ API key set successfully\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(quarn::testing::ReadFile(file()), "api_key: " + key + "\nbase_url: " + kDefaultURL + "\n");
  struct stat st {};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  r = run({"config", "show"});
  EXPECT_EQ(r.out, showOutput(kDefaultURL, "qk_live_...stuv", dir()));

  r = run({"config", "set-url", "http://127.0.0.1:9/"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "✓ Base URL set successfully\n");
  r = run({"config", "show"});
  EXPECT_EQ(r.out, showOutput("http://127.0.0.1:9/", "qk_live_...stuv", dir()));
}

TEST_F(Binary, ShortKeysAreNeverShown) {
  struct Case {
    std::string key, shown;
  } cases[] = {
      {"abcdefgh1wxyz", "abcdefgh...wxyz"},  // 13 bytes: one byte hidden
      {"abcdefghwxyz", "********"},
      {"k", "********"},
      {"", "(not set)"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(run({"config", "set-api-key", c.key}).status, 0);
    ProcessResult r = run({"config", "show"});
    EXPECT_EQ(r.out, showOutput(kDefaultURL, c.shown, dir())) << c.key;
  }
}

TEST_F(Binary, UnwritableConfigFailsTheSetter) {
  // A directory in the file's place is skipped by the search but cannot be written.
  std::filesystem::create_directories(file());
  ProcessResult r = run({"config", "set-api-key", "k"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: failed to set API key: failed to write config: ")) << r.err;
  EXPECT_TRUE(r.err.find("\nUsage:\n  quarn-tolvane config set-api-key [api-key] [flags]\n") !=
              std::string::npos);
}

// A base URL whose configuration file spells a control byte with an escape
// (YAML "\xNN", JSON "\u00NN") is refused whole, in the host or the path:
// no request, nothing on standard output, status 1.
TEST_F(Binary, ControlBytesInTheConfiguredURLSendNothing) {
  quarn::testing::ScriptedServer server(200, "{}");
  const std::string base = server.BaseURL();
  const std::string port = base.substr(base.rfind(':') + 1);
  std::filesystem::create_directories(dir());
  std::vector<int> bytes;
  for (int b = 0; b < 0x20; ++b) bytes.push_back(b);
  bytes.push_back(0x7F);
  for (const int b : bytes) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x", b);
    const std::string x(1, static_cast<char>(b));
    const std::string inPath = base + "/api", inHost = "http://127.0.0.1";
    const std::string hostRest = ".evil.example:" + port;
    struct Case {
      std::string file, text, url;  // url: the base URL as read
    } cases[] = {
        {"config.yaml", "api_key: k\nbase_url: \"" + inPath + "\\x" + hex + "\"\n", inPath + x},
        {"config.yaml", "api_key: k\nbase_url: \"" + inHost + "\\x" + hex + hostRest + "\"\n", inHost + x + hostRest},
        {"config.json", "{\"api_key\": \"k\", \"base_url\": \"" + inPath + "\\u00" + hex + "\"}\n", inPath + x},
        {"config.json", "{\"api_key\": \"k\", \"base_url\": \"" + inHost + "\\u00" + hex + hostRest + "\"}\n",
         inHost + x + hostRest},
    };
    struct Command {
      std::vector<std::string> args;
      std::string lead, path;
    } commands[] = {
        {{"onetime", "delete", "s1"}, "failed to delete schedule", "/schedules/one-time/s1"},
        {{"results", "list"}, "failed to list results", "/results"},
    };
    for (const auto& k : cases) {
      std::filesystem::remove(dir() + "/config.yaml");
      std::filesystem::remove(dir() + "/config.json");
      quarn::testing::WriteFile(dir() + "/" + k.file, k.text);
      for (const auto& c : commands) {
        ProcessResult r = run(c.args);
        const std::string message = "Error: " + c.lead + ": failed to create request: parse " +
                                    quarn::Quote(k.url + c.path) + ": invalid control character in URL\n";
        EXPECT_EQ(r.status, 1) << k.text;
        EXPECT_EQ(r.out, "") << k.text;
        EXPECT_TRUE(r.err.starts_with(message)) << k.text << r.err;
        EXPECT_TRUE(r.err.ends_with(message)) << k.text << r.err;
      }
    }
  }
  EXPECT_EQ(server.Requests().size(), 0u);
}

}  // namespace
