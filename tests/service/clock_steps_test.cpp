// The built service under a fake system clock that the test steps while it
// runs: a day ahead and back, then an hour back, around every-minute schedules.
#include <glob.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "service/timefmt.h"
#include "service_process.h"
#include "support/process.h"

namespace quarn::service {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using nlohmann::json;
using quarn::testing::ReadFile;
using quarn::testing::TempDir;
using quarn::testing::WriteFile;
using testing::Service;

// The fake clock for programs with threads, wherever the architecture keeps it.
std::string fakeClockLibrary() {
  glob_t found{};
  std::string path;
  if (glob("/usr/lib/*/faketime/libfaketimeMT.so.1", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    path = found.gl_pathv[0];
  }
  globfree(&found);
  return path;
}

// Waits up to `wait` for `done`.
bool eventually(const std::function<bool()>& done, milliseconds wait = 8s) {
  for (const auto until = steady_clock::now() + wait; steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

TEST(ClockSteps, EveryMinuteSchedulesRunOnAfterTheClockIsPutBack) {
  const std::string library = fakeClockLibrary();
  ASSERT_FALSE(library.empty()) << "the faketime package is not installed";
  TempDir dir;
  WriteFile(dir.path() + "/key", "k\n");
  const std::string offset = dir.path() + "/offset";
  WriteFile(offset, "+0\n");
  Service svc({"--db", dir.path() + "/s.db", "--api-key-file", dir.path() + "/key", "--listen", "127.0.0.1:0"},
              dir.path(), dir.path() + "/err",
              {{"LD_PRELOAD", library},
               {"FAKETIME_TIMESTAMP_FILE", offset},
               // Read again at every look at the clock, so a step takes effect at once.
               {"FAKETIME_NO_CACHE", "1"},
               // Timers keep the real monotonic clock.
               {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
               {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
  ASSERT_GT(svc.port(), 0) << svc.firstLine() << "\n" << ReadFile(dir.path() + "/err");
  httplib::Client cli("127.0.0.1", svc.port());
  const httplib::Headers auth = {{"Authorization", "Bearer k"}};
  auto create = [&] {
    auto r = cli.Post("/schedules/recurring", auth, R"({"agent_id":"a","message":"m","cron":"* * * * *"})",
                      "application/json");
    EXPECT_TRUE(r && r->status == 201);
    return r ? json::parse(r->body).at("id").get<std::string>() : std::string();
  };
  const auto realStart = system_clock::now();
  // Runs of `id` whose time lies within an hour of the real clock shifted by `shift`.
  auto runsNear = [&](const std::string& id, hours shift) {
    auto r = cli.Get("/results", auth);
    int n = 0;
    if (!r || r->status != 200) return -1;
    for (const auto& run : json::parse(r->body)) {
      if (run.at("schedule_id") != id) continue;
      auto at = ParseRFC3339(run.at("executed_at").get<std::string>());
      if (at && abs(*at - (realStart + shift)) < 1h) ++n;
    }
    return n;
  };

  const std::string early = create();
  ASSERT_TRUE(eventually([&] { return runsNear(early, 0h) == 1; }));

  WriteFile(offset, "+1d\n");
  ASSERT_TRUE(eventually([&] { return runsNear(early, 24h) >= 1; }));
  const std::string ahead = create();
  ASSERT_TRUE(eventually([&] { return runsNear(ahead, 24h) >= 1; }));
  // Once for the day skipped, not once for every minute of it (a minute may turn meanwhile).
  EXPECT_LE(runsNear(early, 24h), 2);

  // A day back: both run again at once, the one created while the clock was ahead too.
  WriteFile(offset, "+0\n");
  EXPECT_TRUE(eventually([&] { return runsNear(early, 0h) >= 2 && runsNear(ahead, 0h) >= 1; }));

  // An hour back: the minutes already run do not run again.
  WriteFile(offset, "-1h\n");
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(runsNear(early, -1h), 0);
  EXPECT_EQ(runsNear(ahead, -1h), 0);
  EXPECT_EQ(svc.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace quarn::service
