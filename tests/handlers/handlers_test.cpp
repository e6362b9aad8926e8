// The service commands run in-process over the real tree, with a fixed
// clock and a transport that records each request and answers as told.
#include <algorithm>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "client/client.h"
#include "support/process.h"
#include "support/program.h"

namespace quarn::cmd {
namespace {

using namespace std::chrono;

struct Exchange {
  std::vector<http::HTTPRequest> requests;
  http::HTTPResponse reply{200, "{}"};
  std::optional<Error> failure;  // a transport failure instead of a reply
};

class RecordingTransport : public http::Transport {
 public:
  explicit RecordingTransport(Exchange& ex) : ex_(ex) {}
  Result<http::HTTPResponse> Do(const http::HTTPRequest& request) override {
    ex_.requests.push_back(request);
    if (ex_.failure) return std::unexpected(*ex_.failure);
    return ex_.reply;
  }

 private:
  Exchange& ex_;
};

// 2025-11-12T19:30:45.600Z, a Wednesday.
const parser::Instant kNow = sys_days{year{2025} / 11 / 12} + 19h + 30min + 45s + 600ms;

// `s` padded with spaces to `width` bytes.
std::string pad(std::string s, std::size_t width) {
  s.resize(std::max(width, s.size()), ' ');
  return s;
}

struct Outcome {
  bool ok;
  std::string out, err;
};

class Handlers : public ::testing::Test {
 protected:
  void SetUp() override {
    configure("http://svc.test/api", "key-0123456789abcdef");
  }

  void configure(const std::string& url, const std::string& key) {
    std::string dir = home.path() + "/.quarn-tolvane";
    std::filesystem::create_directories(dir);
    testing::WriteFile(dir + "/config.yaml",
                       "api_key: '" + key + "'\nbase_url: '" + url + "'\n");
  }

  Outcome run(const std::vector<std::string>& args) {
    auto recording = [this](std::string baseURL, std::string apiKey) {
      client::Client c;
      c.BaseURL = std::move(baseURL);
      c.APIKey = std::move(apiKey);
      c.HTTPClient = std::make_unique<RecordingTransport>(ex);
      return c;
    };
    auto r = testing::RunProgram(args, home.path(), recording, kNow);
    return {r.status.has_value(), std::move(r.out), std::move(r.err)};
  }

  // The error line the framework writes first.
  static std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

  testing::TempDir home;
  Exchange ex;
};

const char* kOneTime =
    R"({"id":"s1","agent_id":"agent-7","message":"Hello","role":"user",)"
    R"("execute_at":"2025-11-12T19:30:00Z","created_at":"2025-11-12T21:30:00.123456+02:00"})";
const char* kRecurring =
    R"({"id":"r1","agent_id":"agent-7","message":"Weekly","role":"ops","cron":"0 15 * * 5",)"
    R"("created_at":"2025-11-12T19:30:00Z"})";
const char* kResult =
    R"({"schedule_id":"s1","schedule_type":"one-time","run_id":"run-1","agent_id":"agent-7",)"
    R"("message":"Hello","executed_at":"2025-11-12T19:30:01Z"})";

TEST_F(Handlers, EachCommandSendsOneRequestAndPrintsItsForm) {
  const std::string longMessage(60, 'm');
  struct Case {
    std::vector<std::string> args;
    std::string reply;
    std::string method, url, body;
    std::string out;
  } cases[] = {
      {{"onetime", "create", "--agent-id", "agent-7", "--message", "R&D <draft>", "--execute-at",
        "tomorrow at 9am"},
       kOneTime, "POST", "http://svc.test/api/schedules/one-time",
       R"({"agent_id":"agent-7","message":"R\u0026D \u003cdraft\u003e","role":"user","execute_at":"2025-11-13T09:00:00Z"})",
       "✓ Message scheduled successfully\n\nSchedule ID:  s1\nAgent ID:     agent-7\n"
       "Execute At:   2025-11-12T19:30:00Z\nMessage:      Hello\n"},
      {{"send", "send", "--agent-id", "a", "--message", "m", "--role", ""},
       kOneTime, "POST", "http://svc.test/api/schedules/one-time",
       R"({"agent_id":"a","message":"m","role":"","execute_at":"2025-11-12T19:30:45Z"})",
       "✓ Message sent successfully (executing immediately)\n\nSchedule ID:  s1\n"
       "Agent ID:     agent-7\nExecute At:   2025-11-12T19:30:00Z\nMessage:      Hello\n"},
      {{"onetime", "create", "--agent-id", "a", "--message", "m", "--execute-at", "NOW"},
       kOneTime, "POST", "http://svc.test/api/schedules/one-time",
       R"({"agent_id":"a","message":"m","role":"user","execute_at":"2025-11-12T19:30:45Z"})",
       "✓ Message scheduled successfully\n\nSchedule ID:  s1\nAgent ID:     agent-7\n"
       "Execute At:   2025-11-12T19:30:00Z\nMessage:      Hello\n"},
      {{"onetime", "list"},
       std::string("[") + kOneTime + R"(,{"id":"s22","message":")" + longMessage + R"("}])", "GET",
       "http://svc.test/api/schedules/one-time", "",
       "SCHEDULE ID\tAGENT ID\tEXECUTE AT          \t" + pad("MESSAGE", 50) + " \n" +
       "s1         \tagent-7 \t2025-11-12T19:30:00Z\t" + pad("Hello", 50) + "\t\n"
       "s22        \t        \t                    \t" + std::string(47, 'm') + "...\t\n"},
      {{"onetime", "list", "extra", "words"}, "[]", "GET", "http://svc.test/api/schedules/one-time", "",
       "No one-time schedules found\n"},
      {{"onetime", "get", "s1"}, kOneTime, "GET", "http://svc.test/api/schedules/one-time/s1", "",
       "Schedule ID:  s1\nAgent ID:     agent-7\nExecute At:   2025-11-12T19:30:00Z\n"
       "Message:      Hello\nRole:         user\nCreated At:   2025-11-12 21:30:00\n"},
      {{"onetime", "get", "x"}, R"({"id":"x"})", "GET", "http://svc.test/api/schedules/one-time/x", "",
       "Schedule ID:  x\nAgent ID:     \nExecute At:   \nMessage:      \nRole:         \n"
       "Created At:   0001-01-01 00:00:00\n"},
      {{"onetime", "delete", "s1"}, "", "DELETE", "http://svc.test/api/schedules/one-time/s1", "",
       "✓ Schedule deleted successfully\n"},
      {{"recurring", "create", "--agent-id", "agent-7", "--message", "Weekly", "--role", "ops",
        "--cron", "Every Friday at 3PM"},
       kRecurring, "POST", "http://svc.test/api/schedules/recurring",
       R"({"agent_id":"agent-7","message":"Weekly","role":"ops","cron":"0 15 * * 5"})",
       "✓ Recurring schedule created successfully\n\nSchedule ID: r1\nAgent ID:    agent-7\n"
       "Cron:        0 15 * * 5\nMessage:     Weekly\n"},
      {{"recurring", "list"},
       R"([{"id":"r1","cron":"* * * * *","last_run":""},{"id":"r2","cron":"0 9 * * 1"},)"
       R"({"id":"r3","cron":"0 9 * * 1","last_run":"2025-11-10T09:00:00Z"}])",
       "GET", "http://svc.test/api/schedules/recurring", "",
       "SCHEDULE ID\tAGENT ID\tCRON     \tMESSAGE\t" + pad("LAST RUN", 20) + " \n" +
       "r1         \t        \t* * * * *\t       \t" + pad("never", 20) + "\t\n" +
       "r2         \t        \t0 9 * * 1\t       \t" + pad("never", 20) + "\t\n" +
       "r3         \t        \t0 9 * * 1\t       \t2025-11-10T09:00:00Z\t\n"},
      // Only the Message column is cut, after 50 bytes; the other columns of
      // every list take any length.
      {{"recurring", "list"},
       R"([{"id":"r1","message":")" + std::string(50, 'a') + R"("},{"id":"r2","message":")" +
           std::string(51, 'b') + R"(","last_run":")" + longMessage + R"("}])",
       "GET", "http://svc.test/api/schedules/recurring", "",
       "SCHEDULE ID\tAGENT ID\tCRON\t" + pad("MESSAGE", 50) + "\t" + pad("LAST RUN", 60) + " \n" +
       "r1         \t        \t    \t" + std::string(50, 'a') + "\t" + pad("never", 60) + "\t\n" +
       "r2         \t        \t    \t" + std::string(47, 'b') + "...\t" + longMessage + "\t\n"},
      {{"recurring", "list"}, "null", "GET", "http://svc.test/api/schedules/recurring", "",
       "No recurring schedules found\n"},
      {{"recurring", "get", "r1"}, kRecurring, "GET", "http://svc.test/api/schedules/recurring/r1", "",
       "Schedule ID:  r1\nAgent ID:     agent-7\nCron:         0 15 * * 5\nMessage:      Weekly\n"
       "Role:         ops\nLast Run:     never\nCreated At:   2025-11-12 19:30:00\n"},
      {{"recurring", "get", "r1"}, R"({"id":"r1","last_run":""})", "GET",
       "http://svc.test/api/schedules/recurring/r1", "",
       "Schedule ID:  r1\nAgent ID:     \nCron:         \nMessage:      \nRole:         \n"
       "Last Run:     \nCreated At:   0001-01-01 00:00:00\n"},
      {{"recurring", "delete", "r1"}, "", "DELETE", "http://svc.test/api/schedules/recurring/r1", "",
       "✓ Schedule deleted successfully\n"},
      {{"results", "list"}, std::string("[") + kResult + "]", "GET", "http://svc.test/api/results", "",
       "SCHEDULE ID\tTYPE    \tAGENT ID\tRUN ID\tEXECUTED AT          \n"
       "s1         \tone-time\tagent-7 \trun-1 \t2025-11-12T19:30:01Z\t\n"},
      {{"results", "list"}, R"([{"schedule_id":")" + longMessage + R"("}])", "GET", "http://svc.test/api/results", "",
       pad("SCHEDULE ID", 60) + "\tTYPE\tAGENT ID\tRUN ID\tEXECUTED AT \n" + longMessage +
           "\t    \t        \t      \t           \t\n"},
      {{"results", "list"}, "[]", "GET", "http://svc.test/api/results", "", "No execution results found\n"},
      {{"results", "get", "s1"}, kResult, "GET", "http://svc.test/api/results/s1", "",
       "Schedule ID:   s1\nSchedule Type: one-time\nAgent ID:      agent-7\nRun ID:        run-1\n"
       "Message:       Hello\nExecuted At:   2025-11-12T19:30:01Z\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ex = Exchange{};
    ex.reply = {c.method == "DELETE" ? 204 : 200, c.reply};
    auto got = run(c.args);
    EXPECT_TRUE(got.ok) << got.err;
    EXPECT_EQ(got.out, c.out);
    EXPECT_EQ(got.err, "");
    ASSERT_EQ(ex.requests.size(), 1u);
    const auto& req = ex.requests[0];
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.url, c.url);
    EXPECT_EQ(req.body.value_or(""), c.body);
    EXPECT_EQ(req.body.has_value(), !c.body.empty());
  }
}

TEST_F(Handlers, OwnChecksComeBeforeParsingAndParsingBeforeConfiguration) {
  std::filesystem::remove(home.path() + "/.quarn-tolvane/config.yaml");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"onetime", "create", "--agent-id", "a"}, "agent-id and message are required"},
      {{"onetime", "create", "--message", "m", "--execute-at", "whenever"},
       "agent-id and message are required"},
      {{"onetime", "create", "--agent-id", "--message", "hello"}, "agent-id and message are required"},
      {{"onetime", "create", "--agent-id", "a", "--message", "m", "--execute-at", "tomorrow 5pm"},
       "failed to parse execute-at: expected 'at' in: tomorrow 5pm"},
      {{"recurring", "create", "--agent-id", "a", "--message", "m"},
       "agent-id, message, and cron are required"},
      {{"recurring", "create", "--agent-id", "a", "--message", "m", "--cron", "every 60 minutes"},
       "failed to parse cron: minutes must be between 1 and 59"},
      {{"onetime", "create", "--agent-id", "a", "--message", "m"},
       "API key not set. Run 'quarn-tolvane config set-api-key <key>'"},
      {{"results", "get", "s1"}, "API key not set. Run 'quarn-tolvane config set-api-key <key>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ex = Exchange{};
    auto got = run(c.args);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(firstLine(got.err), "Error: " + c.error);
    EXPECT_TRUE(ex.requests.empty());
  }
}

TEST_F(Handlers, AnEmptyBaseURLIsReportedBeforeAnyRequest) {
  configure("", "k");
  auto got = run({"onetime", "list"});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(firstLine(got.err), "Error: base URL not set. Run 'quarn-tolvane config set-url <url>'");
  EXPECT_TRUE(ex.requests.empty());
}

TEST_F(Handlers, ServiceFailuresAreWrappedPerCommandAndPrintNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string lead;
  } cases[] = {
      {{"onetime", "create", "--agent-id", "a", "--message", "m"}, "failed to create schedule"},
      {{"onetime", "list"}, "failed to list schedules"},
      {{"onetime", "get", "x"}, "failed to get schedule"},
      {{"onetime", "delete", "x"}, "failed to delete schedule"},
      {{"recurring", "create", "--agent-id", "a", "--message", "m", "--cron", "hourly"},
       "failed to create schedule"},
      {{"recurring", "list"}, "failed to list schedules"},
      {{"recurring", "get", "x"}, "failed to get schedule"},
      {{"recurring", "delete", "x"}, "failed to delete schedule"},
      {{"results", "list"}, "failed to list results"},
      {{"results", "get", "x"}, "failed to get result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ex = Exchange{};
    ex.reply = {404, R"({"error":"not found"})"};
    auto got = run(c.args);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(firstLine(got.err),
              "Error: " + c.lead + R"(: API error (status 404): {"error":"not found"})");
  }
}

TEST_F(Handlers, UndecodableRepliesFailWithoutOutput) {
  ex.reply = {200, "<html>oops</html>"};
  auto got = run({"onetime", "get", "s1"});
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(firstLine(got.err).rfind("Error: failed to get schedule: failed to parse response: ", 0), 0u)
      << got.err;
}

}  // namespace
}  // namespace quarn::cmd
