// The built program under a fake system clock: relative execution times are
// read from the clock whole, in every year the calendar handles, long after
// a count of nanoseconds would have wrapped (at 2262-04-11T23:47:16Z).
#include <string>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/scripted_server.h"

namespace quarn::testing {
namespace {

TEST(Clock, RelativeTimesAreReadFromTheClockInEveryYear) {
  ScriptedServer server(201, R"({"id":"ot_1","agent_id":"a","message":"m","role":"user","execute_at":"x"})");
  TempDir home;
  const std::map<std::string, std::string> env = {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}};
  ASSERT_EQ(RunProcess(QUARN_TOLVANE_BIN, {"config", "set-url", server.BaseURL()}, env).status, 0);
  ASSERT_EQ(RunProcess(QUARN_TOLVANE_BIN, {"config", "set-api-key", "qk_test_0123456789abcdef"}, env).status, 0);

  struct Case {
    const char* clock;  // the fake clock's start, in UTC
    const char* when;
    const char* sent;
  } cases[] = {
      {"2025-11-12 19:30:00", "in 5 minutes", "2025-11-12T19:35:00Z"},
      {"2262-04-11 23:47:16", "in 1 day", "2262-04-12T23:47:16Z"},
      {"2262-04-12 00:00:00", "in 1 day", "2262-04-13T00:00:00Z"},
      {"2262-04-12 00:00:00", "tomorrow at 9am", "2262-04-13T09:00:00Z"},
      {"7000-06-15 08:00:00", "in 90 minutes", "7000-06-15T09:30:00Z"},
      {"9999-12-31 12:00:00", "in 1 day", "10000-01-01T12:00:00Z"},
      // A Friday.
      {"9999-12-31 12:00:00", "next monday at 3pm", "10000-01-03T15:00:00Z"},
      {"9999-12-31 12:00:00", "tomorrow", "10000-01-01T09:00:00Z"},
  };
  std::map<std::string, std::string> faked = env;
  faked["TZ"] = "UTC";
  // Timeouts keep the real monotonic clock.
  faked["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
  // The fake clock is preloaded, ahead of AddressSanitizer's runtime in a sanitized build.
  faked["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.clock) + ", " + c.when);
    const std::size_t before = server.Requests().size();
    auto r = RunProcess("/usr/bin/faketime", {"-f", std::string("@") + c.clock, QUARN_TOLVANE_BIN, "onetime", "create",
                                              "--agent-id", "a", "--message", "m", "--execute-at", c.when},
                        faked);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().body,
              std::string(R"({"agent_id":"a","message":"m","role":"user","execute_at":")") + c.sent + "\"}");
  }
}

}  // namespace
}  // namespace quarn::testing
