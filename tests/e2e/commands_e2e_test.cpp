// The built program against a scripted HTTP server on loopback: what
// reaches the server, and what the user sees on both streams.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/scripted_server.h"

namespace quarn::testing {
namespace {

class Commands : public ::testing::Test {
 protected:
  ProcessResult run(const std::vector<std::string>& args) {
    return RunProcess(QUARN_TOLVANE_BIN, args, {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}});
  }
  void configure(const std::string& baseURL) {
    ASSERT_EQ(run({"config", "set-url", baseURL}).status, 0);
    ASSERT_EQ(run({"config", "set-api-key", "qk_test_0123456789abcdef"}).status, 0);
  }
  TempDir home;
};

TEST_F(Commands, CreateSendsTheExactRequestAndPrintsTheReturnedRecord) {
  ScriptedServer server(201,
                        R"({"id":"ot_1","agent_id":"agent-7","message":"R&D <draft>","role":"user",)"
                        R"("execute_at":"2025-11-12T19:30:00Z","created_at":"2025-11-12T19:29:00Z"})");
  configure(server.BaseURL());
  auto r = run({"onetime", "create", "--agent-id", "agent-7", "--message", "R&D <draft>",
                "--execute-at", "2025-11-12T21:30:00+02:00"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "✓ Message scheduled successfully\n\nSchedule ID:  ot_1\nAgent ID:     agent-7\n"
            "Execute At:   2025-11-12T19:30:00Z\nMessage:      R&D <draft>\n");

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  const std::string body =
      R"({"agent_id":"agent-7","message":"R\u0026D \u003cdraft\u003e","role":"user","execute_at":"2025-11-12T19:30:00Z"})";
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/schedules/one-time");
  EXPECT_EQ(req.body, body);
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_EQ(req.Header("Authorization"), "Bearer qk_test_0123456789abcdef");
  EXPECT_EQ(req.Header("Content-Length"), std::to_string(body.size()));
  EXPECT_NE(req.Header("Accept-Encoding").find("gzip"), std::string::npos);
}

TEST_F(Commands, RequestsWithoutBodyStillCarryTheContentType) {
  ScriptedServer server(200, R"([{"schedule_id":"s1","schedule_type":"one-time","run_id":"run_1",)"
                             R"("agent_id":"a","message":"m","executed_at":"2025-11-12T19:30:01Z"}])");
  configure(server.BaseURL() + "/");
  auto r = run({"results", "list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "SCHEDULE ID\tTYPE    \tAGENT ID\tRUN ID\tEXECUTED AT          \n"
            "s1         \tone-time\ta       \trun_1 \t2025-11-12T19:30:01Z\t\n");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "//results");  // the base URL's slash is kept
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(Commands, ARefusalIsReportedTwiceAroundTheUsage) {
  ScriptedServer server(404, R"({"error":"not found"})");
  configure(server.BaseURL());
  auto r = run({"recurring", "delete", "rc_9"});
  const std::string line =
      R"(Error: failed to delete schedule: API error (status 404): {"error":"not found"})"
      "\n";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, line +
                       "Usage:\n"
                       "  quarn-tolvane recurring delete [schedule-id] [flags]\n"
                       "\n"
                       "Flags:\n"
                       "  -h, --help   help for delete\n"
                       "\n" +
                       line);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].method, "DELETE");
  EXPECT_EQ(server.Requests()[0].target, "/schedules/recurring/rc_9");
}

TEST_F(Commands, ChecksRunInOrderBeforeAnyConfigurationExists) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"onetime", "create", "--agent-id", "a", "--message", "m", "--execute-at", "right now"},
       "Error: failed to parse execute-at: unable to parse time: right now"},
      {{"onetime", "create", "--message", "m", "--execute-at", "right now"},
       "Error: agent-id and message are required"},
      {{"recurring", "create", "--agent-id", "a", "--message", "m", "--cron", "0 9 * * MON"},
       "Error: failed to parse cron: unable to parse cron: 0 9 * * mon"},
      {{"onetime", "list"}, "Error: API key not set. Run 'quarn-tolvane config set-api-key <key>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line);
  }
}

TEST_F(Commands, AnUnreachableServiceFailsTheRequest) {
  std::string url;
  {
    ScriptedServer server(200, "[]");
    url = server.BaseURL();
  }  // stopped: nothing listens on its port any more
  configure(url);
  auto r = run({"onetime", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string lead = "Error: failed to list schedules: request failed: Get \"" + url +
                           "/schedules/one-time\": ";
  EXPECT_EQ(r.err.rfind(lead, 0), 0u) << r.err;
}

// A request a proxy may take goes through libcurl, loaded by the program
// only then: the proxy sees the absolute URL and the same headers.
TEST_F(Commands, ProxiedRequestsGoThroughLibcurl) {
  ScriptedServer proxy(200, R"([{"schedule_id":"via-proxy","executed_at":"2025-11-12T19:30:01Z"}])");
  configure("http://quarn.invalid/api");
  auto r = RunProcess(QUARN_TOLVANE_BIN, {"results", "list"},
                      {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"HTTP_PROXY", proxy.BaseURL()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("via-proxy"), std::string::npos) << r.out;
  auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "http://quarn.invalid/api/results");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer qk_test_0123456789abcdef");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
}

// Gzip is asked for only where zlib can be loaded to undo it: with a
// library path whose libz.so.1 cannot be loaded, a server that compresses
// whatever it may would otherwise make every reply fail.
TEST_F(Commands, GzipIsAskedForOnlyWhereZlibLoads) {
  ScriptedServer server(200, R"([{"schedule_id":"plain","executed_at":"2025-11-12T19:30:01Z"}])");
  configure(server.BaseURL());
  TempDir noZlib;
  WriteFile(noZlib.path() + "/libz.so.1", "");
  for (bool zlib : {true, false}) {
    SCOPED_TRACE(zlib);
    std::map<std::string, std::string> env{{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}};
    if (!zlib) env["LD_LIBRARY_PATH"] = noZlib.path();
    auto r = RunProcess(QUARN_TOLVANE_BIN, {"results", "list"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("plain"), std::string::npos) << r.out;
    auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().Header("Accept-Encoding"), zlib ? "gzip" : "");
  }
}

// Running out of memory is an error like any other, never an abort: a list
// of ten million empty records under a 400 MB address-space limit.
TEST_F(Commands, OutOfMemoryIsAnError) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
  std::string body = "[";
  for (int i = 0; i < 10'000'000; ++i) body += i ? ",{}" : "{}";
  body += "]";
  ScriptedServer server(200, std::move(body));
  configure(server.BaseURL());
  auto r = RunProcess("/bin/sh", {"-c", "ulimit -v 400000; exec \"$0\" onetime list", QUARN_TOLVANE_BIN},
                      {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace quarn::testing
