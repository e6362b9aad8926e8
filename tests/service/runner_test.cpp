#include "service/runner.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>

#include <gtest/gtest.h>

#include "service/timefmt.h"
#include "support/process.h"
#include "support/memory.h"
#include "store_reads.h"

namespace quarn::service {
namespace {

using namespace quarn::service::store_reads;
using namespace std::chrono;
using namespace std::chrono_literals;
using records::OneTimeScheduleCreate;
using records::RecurringScheduleCreate;

// Converts to the system clock's own duration, so that the tick count of the result can be put
// straight into the fixture's clock.
system_clock::time_point at(const char* text) {
  auto t = ParseRFC3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return time_point_cast<system_clock::duration>(*t);
}

// A database in a temporary directory and a clock the test moves.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  // Opens the same file each time, so a second call in a test stands for a restart. The old store
  // is destroyed first, so two are not open on one database at once.
  void open() {
    store.reset();
    auto s = Store::Open(dir.path() + "/service.db");
    ASSERT_TRUE(s.has_value()) << s.error().message;
    store = std::move(*s);
  }
  // The returned function reads the clock value at each call, not when it is made, so setNow also
  // moves the time seen by runners that already exist.
  Clock clock() {
    return [this] { return system_clock::time_point{system_clock::duration{now.load()}}; };
  }
  void setNow(const char* text) { now = at(text).time_since_epoch().count(); }
  // Floors the test clock to whole microseconds, the precision of the creation times handed to the
  // store.
  Micros nowUs() { return floor<microseconds>(clock()()); }

  // Stores the text as given, together with the instant it becomes due, rounded up to a whole
  // second: 10:00:30.5 is due at 10:00:31, while 10:00:30 stays as it is.
  std::string oneTime(const char* executeAt) {
    auto instant = ParseRFC3339(executeAt);
    auto r = store->CreateOneTime(OneTimeScheduleCreate{"agent-1", "hello", "user", executeAt},
                                  ceil<seconds>(*instant), nowUs());
    EXPECT_TRUE(r.has_value());
    return r->ID;
  }
  // The creation time passed here matters to the runner: a schedule must not run for minutes that
  // lie before it.
  std::string recurring(const char* cron) {
    auto r = store->CreateRecurring(RecurringScheduleCreate{"agent-2", "tick", "system", cron}, nowUs());
    EXPECT_TRUE(r.has_value());
    return r->ID;
  }

  // Declared before the store and therefore destroyed after it, so the database is closed while
  // its directory object still exists.
  testing::TempDir dir;
  std::unique_ptr<Store> store;
  // Ticks since the clock's epoch. Atomic because a pass may read it from a thread other than the
  // one that sets it.
  std::atomic<system_clock::rep> now{0};
};

TEST_F(RunnerTest, OneTimeRunsOnceWhenDueAndStaysListed) {
  setNow("2025-11-12T10:00:00Z");
  std::string id = oneTime("2025-11-12T10:00:30Z");
  std::string later = oneTime("2025-11-12T11:00:00Z");
  Runner runner(*store, clock());

  setNow("2025-11-12T10:00:29.999Z");
  EXPECT_TRUE(runner.Tick().empty());

  setNow("2025-11-12T10:00:30.250Z");
  auto runs = runner.Tick();
  ASSERT_EQ(runs.size(), 1u);
  const auto& r = runs[0].result;
  EXPECT_EQ(r.ScheduleID, id);
  EXPECT_EQ(r.ScheduleType, "one-time");
  EXPECT_EQ(r.AgentID, "agent-1");
  EXPECT_EQ(r.Message, "hello");
  EXPECT_EQ(r.ExecutedAt, "2025-11-12T10:00:30.250000Z");
  EXPECT_EQ(runs[0].role, "user");
  EXPECT_EQ(r.RunID.rfind("run_", 0), 0u);

  setNow("2025-11-12T10:05:00Z");
  EXPECT_TRUE(runner.Tick().empty());

  auto listed = OneTimeList(*store);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].ID, id);
  EXPECT_EQ(listed[1].ID, later);
  auto latest = LatestResult(*store, id);
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ((*latest)->RunID, r.RunID);
  EXPECT_FALSE(LatestResult(*store, later).has_value());
}

// The half second is rounded up when the schedule is stored, so it is due at 10:00:31. The pass at
// 30.6 is past the requested instant and still runs nothing.
TEST_F(RunnerTest, FractionalExecuteAtIsNotRunEarly) {
  setNow("2025-11-12T10:00:00Z");
  oneTime("2025-11-12T10:00:30.5Z");
  Runner runner(*store, clock());
  setNow("2025-11-12T10:00:30.6Z");
  EXPECT_TRUE(runner.Tick().empty());
  setNow("2025-11-12T10:00:31Z");
  EXPECT_EQ(runner.Tick().size(), 1u);
}

TEST_F(RunnerTest, RecurringRunsOncePerMatchingMinute) {
  setNow("2025-11-12T10:00:10Z");
  std::string id = recurring("*/2 * * * *");
  Runner runner(*store, clock());

  struct Step {
    const char* time;
    size_t runs;
  } steps[] = {
      {"2025-11-12T10:00:11Z", 1},  // 10:00 matches
      {"2025-11-12T10:00:45Z", 0},  // same minute again
      {"2025-11-12T10:01:00Z", 0},  // no match
      {"2025-11-12T10:02:59Z", 1},
      {"2025-11-12T10:03:30Z", 0},
      // Jumping ahead does not make up the minutes in between.
      {"2025-11-12T10:20:01Z", 1},
  };
  for (const auto& s : steps) {
    setNow(s.time);
    EXPECT_EQ(runner.Tick().size(), s.runs) << s.time;
  }

  auto rec = Recurring(*store, id);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ((*rec)->LastRun, std::optional<std::string>("2025-11-12T10:20:01.000000Z"));

  auto results = ResultList(*store);
  ASSERT_EQ(results.size(), 3u);
  const char* expected[] = {"2025-11-12T10:00:11.000000Z", "2025-11-12T10:02:59.000000Z",
                            "2025-11-12T10:20:01.000000Z"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i].ExecutedAt, expected[i]);
    EXPECT_EQ(results[i].ScheduleType, "recurring");
  }
  EXPECT_NE(results[0].RunID, results[1].RunID);
  const auto latest = LatestResult(*store, id);
  EXPECT_EQ((*latest)->ExecutedAt, expected[2]);
}

TEST_F(RunnerTest, RestartKeepsEverythingAndRunsWhatFellDueMeanwhile) {
  setNow("2025-11-12T10:00:00Z");
  std::string due = oneTime("2025-11-12T10:00:00Z");
  std::string rec = recurring("0 * * * *");
  {
    Runner runner(*store, clock());
    EXPECT_EQ(runner.Tick().size(), 2u);
  }
  std::string whileDown = oneTime("2025-11-12T10:30:00Z");

  open();  // a restart, an hour later
  setNow("2025-11-12T11:15:00Z");
  ASSERT_EQ(OneTimeList(*store).size(), 2u);
  ASSERT_EQ(RecurringList(*store).size(), 1u);
  ASSERT_EQ(ResultList(*store).size(), 2u);
  const auto recurring = Recurring(*store, rec);
  EXPECT_TRUE((*recurring)->LastRun.has_value());

  Runner runner(*store, clock());
  auto runs = runner.Tick();
  ASSERT_EQ(runs.size(), 1u);  // 11:00 was missed and is not made up
  EXPECT_EQ(runs[0].result.ScheduleID, whileDown);
  EXPECT_EQ(ResultList(*store).size(), 3u);
}

// Passes within one minute read only the schedules created since the last:
// those still run, in that minute and after, and none runs twice.
TEST_F(RunnerTest, SchedulesCreatedWithinAMinuteRunInIt) {
  setNow("2025-11-12T10:00:05Z");
  std::string never = recurring("0 0 1 1 *");
  std::string first = recurring("* * * * *");
  Runner runner(*store, clock());
  ASSERT_EQ(runner.Tick().size(), 1u);
  setNow("2025-11-12T10:00:20Z");
  EXPECT_TRUE(runner.Tick().empty());
  std::string second = recurring("* * * * *");
  std::string third = recurring("*/2 * * * *");
  setNow("2025-11-12T10:00:40Z");
  auto runs = runner.Tick();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].result.ScheduleID, second);
  EXPECT_EQ(runs[1].result.ScheduleID, third);
  EXPECT_TRUE(runner.Tick().empty());
  // The next minute looks at every schedule again.
  setNow("2025-11-12T10:01:01Z");
  runs = runner.Tick();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].result.ScheduleID, first);
  EXPECT_EQ(runs[1].result.ScheduleID, second);
  setNow("2025-11-12T10:02:01Z");
  EXPECT_EQ(runner.Tick().size(), 3u);
  EXPECT_EQ(ResultList(*store).size(), 8u);
  const auto neverRun = Recurring(*store, never);
  EXPECT_FALSE((*neverRun)->LastRun.has_value());
}

// Deletes one schedule after its run and two before theirs. The first keeps its result, and the
// others leave no run behind when their time comes.
TEST_F(RunnerTest, DeletedSchedulesDoNotRunAndKeepTheirResults) {
  setNow("2025-11-12T10:00:00Z");
  std::string done = oneTime("2025-11-12T10:00:00Z");
  Runner runner(*store, clock());
  ASSERT_EQ(runner.Tick().size(), 1u);
  std::string gone = oneTime("2025-11-12T10:01:00Z");
  std::string rec = recurring("* * * * *");
  EXPECT_TRUE(*store->DeleteOneTime(gone));
  EXPECT_TRUE(*store->DeleteRecurring(rec));
  // Deleting an id that is already gone is not an error: the call succeeds and reports false.
  EXPECT_FALSE(*store->DeleteRecurring(rec));
  EXPECT_TRUE(*store->DeleteOneTime(done));

  setNow("2025-11-12T10:02:00Z");
  EXPECT_TRUE(runner.Tick().empty());
  EXPECT_TRUE(LatestResult(*store, done).has_value());
}

// The only case here with real time and the runner's own thread. The due time is rounded up to the
// next whole second, so the run may come up to a second after the start.
TEST_F(RunnerTest, ThreadRunsAnImmediateScheduleAndStops) {
  now = system_clock::now().time_since_epoch().count();
  std::string id = oneTime(FormatUTC(nowUs()).c_str());
  Runner runner(*store, [] { return system_clock::now(); });
  runner.Start(milliseconds(20));
  // Polls for at most 1000 times 10 ms, about ten seconds, and leaves as soon as the result is
  // there.
  for (int i = 0; i < 1000 && !LatestResult(*store, id).has_value(); ++i) std::this_thread::sleep_for(10ms);
  runner.Stop();
  EXPECT_TRUE(LatestResult(*store, id).has_value());
}

// A pass that comes a little late makes up the minute it missed, unlike the long jump in
// RecurringRunsOncePerMatchingMinute, where the minutes in between are dropped.
TEST_F(RunnerTest, ASlowPassSkipsNoMinute) {
  setNow("2025-11-12T10:00:30Z");
  std::string rec = recurring("* * * * *");
  Runner runner(*store, clock());
  setNow("2025-11-12T10:00:59Z");
  EXPECT_EQ(runner.Tick().size(), 1u);
  // The pass that should have come in 10:01 comes only now.
  setNow("2025-11-12T10:02:00.5Z");
  // One run is for 10:01 and one for 10:02. Both carry the time of this pass, since that is when
  // they were executed.
  auto runs = runner.Tick();
  ASSERT_EQ(runs.size(), 2u);
  for (const auto& r : runs) EXPECT_EQ(r.result.ExecutedAt, "2025-11-12T10:02:00.500000Z");
  // A schedule is not run for a minute before it was created.
  setNow("2025-11-12T10:04:10Z");
  std::string late = recurring("* * * * *");
  // The older schedule runs for 10:03 and 10:04, the new one only for 10:04, which makes three.
  // The total below is 1 + 2 + 3 = 6.
  auto more = runner.Tick();
  ASSERT_EQ(more.size(), 3u);
  EXPECT_EQ(more[2].result.ScheduleID, late);
  EXPECT_EQ(ResultList(*store).size(), 6u);
}

// The clock stepped as an operator or a time daemon steps it, around an
// every-minute, an hourly and a daily schedule. Put back by up to three
// hours, minutes already run do not run again; further, every schedule runs
// at its next minute; ahead, each runs once, not for every minute skipped.
TEST(RunnerClockSteps, RecurringSchedulesFollowTheClock) {
  struct Pass {
    const char* at;
    int everyMinute, hourly, daily;  // runs this pass makes
    bool restart = false;            // a new runner first, as after a restart
  };
  struct Case {
    const char* name;
    const char* created;
    std::vector<Pass> passes;
  } cases[] = {
      {"a day ahead and back",
       "2025-11-12T07:00:00Z",
       {{"2025-11-12T09:29:50Z", 1, 0, 0},
        {"2025-11-12T09:30:10Z", 1, 0, 1},
        {"2025-11-13T09:30:10Z", 1, 0, 1},
        {"2025-11-13T10:00:10Z", 1, 1, 0},
        {"2025-11-12T10:00:40Z", 1, 1, 0},
        {"2025-11-12T10:01:10Z", 1, 0, 0},
        // The runs made while the clock was ahead are no longer in the way.
        {"2025-11-13T09:30:10Z", 1, 0, 1},
        {"2025-11-13T10:00:10Z", 1, 1, 0}}},
      {"an hour back",
       "2025-11-12T07:00:00Z",
       {{"2025-11-12T10:59:50Z", 1, 0, 0},
        {"2025-11-12T11:00:10Z", 1, 1, 0},
        {"2025-11-12T11:01:10Z", 1, 0, 0},
        {"2025-11-12T10:01:20Z", 0, 0, 0},
        {"2025-11-12T10:30:10Z", 0, 0, 0},
        {"2025-11-12T11:00:10Z", 0, 0, 0},
        {"2025-11-12T11:01:50Z", 0, 0, 0},
        {"2025-11-12T11:02:10Z", 1, 0, 0},
        {"2025-11-12T12:00:10Z", 1, 1, 0}}},
      {"three hours back",
       "2025-11-12T07:00:00Z",
       {{"2025-11-12T09:30:10Z", 1, 0, 1},
        {"2025-11-12T10:00:10Z", 1, 1, 0},
        {"2025-11-12T10:01:10Z", 1, 0, 0},
        {"2025-11-12T07:01:30Z", 0, 0, 0},
        {"2025-11-12T09:30:10Z", 0, 0, 0},
        {"2025-11-12T10:00:10Z", 0, 0, 0},
        {"2025-11-12T10:02:10Z", 1, 0, 0},
        {"2025-11-12T11:00:10Z", 1, 1, 0}}},
      {"three hours and a minute back",
       "2025-11-12T07:00:00Z",
       {{"2025-11-12T09:30:10Z", 1, 0, 1},
        {"2025-11-12T10:00:10Z", 1, 1, 0},
        {"2025-11-12T10:01:10Z", 1, 0, 0},
        {"2025-11-12T07:00:30Z", 1, 1, 0},
        {"2025-11-12T07:00:50Z", 0, 0, 0},
        {"2025-11-12T07:01:10Z", 1, 0, 0},
        {"2025-11-12T09:30:10Z", 1, 0, 1},
        {"2025-11-12T10:00:10Z", 1, 1, 0}}},
      {"a day back",
       "2025-11-12T07:00:00Z",
       {{"2025-11-12T09:30:10Z", 1, 0, 1},
        {"2025-11-12T10:00:10Z", 1, 1, 0},
        {"2025-11-11T10:00:40Z", 1, 1, 0},
        {"2025-11-11T10:01:10Z", 1, 0, 0},
        {"2025-11-12T09:30:10Z", 1, 0, 1}}},
      {"a day ahead",
       "2025-11-12T07:00:00Z",
       {{"2025-11-12T10:00:10Z", 1, 1, 0},
        {"2025-11-13T10:00:40Z", 1, 1, 0},
        {"2025-11-13T10:01:10Z", 1, 0, 0}}},
      {"created while the clock was a day ahead",
       "2025-11-13T12:00:00Z",
       {{"2025-11-12T09:30:10Z", 1, 0, 1}, {"2025-11-12T10:00:10Z", 1, 1, 0}, {"2025-11-12T10:01:10Z", 1, 0, 0}}},
      {"a day back while stopped",
       "2025-11-12T07:00:00Z",
       {{"2025-11-13T09:30:10Z", 1, 0, 1},
        {"2025-11-13T10:00:10Z", 1, 1, 0},
        {"2025-11-12T10:00:40Z", 1, 1, 0, true},
        {"2025-11-13T09:30:10Z", 1, 0, 1}}},
      {"an hour back while stopped",
       "2025-11-12T07:00:00Z",
       {{"2025-11-12T11:00:10Z", 1, 1, 0},
        {"2025-11-12T11:01:10Z", 1, 0, 0},
        {"2025-11-12T10:01:20Z", 0, 0, 0, true},
        {"2025-11-12T11:00:10Z", 0, 0, 0},
        {"2025-11-12T11:02:10Z", 1, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quarn::testing::TempDir dir;
    auto opened = Store::Open(dir.path() + "/service.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    Store& store = **opened;
    std::atomic<system_clock::rep> now{at(c.created).time_since_epoch().count()};
    Clock clock = [&] { return system_clock::time_point{system_clock::duration{now.load()}}; };
    std::map<std::string, int> column;
    const char* crons[] = {"* * * * *", "0 * * * *", "30 9 * * *"};
    for (int i = 0; i < 3; ++i) {
      auto made = store.CreateRecurring(RecurringScheduleCreate{"a", "m", "user", crons[i]}, floor<microseconds>(clock()));
      ASSERT_TRUE(made.has_value());
      column[made->ID] = i;
    }
    auto runner = std::make_unique<Runner>(store, clock);
    for (const auto& p : c.passes) {
      if (p.restart) runner = std::make_unique<Runner>(store, clock);
      now = at(p.at).time_since_epoch().count();
      int got[3] = {0, 0, 0};
      for (const auto& r : runner->Tick()) ++got[column.at(r.result.ScheduleID)];
      EXPECT_EQ(got[0], p.everyMinute) << "every minute, at " << p.at;
      EXPECT_EQ(got[1], p.hourly) << "hourly, at " << p.at;
      EXPECT_EQ(got[2], p.daily) << "daily, at " << p.at;
    }
  }
}

TEST_F(RunnerTest, AnEndpointThatNeverAnswersHoldsUpNoRun) {
  // Takes connections into its backlog and never answers them.
  int sink = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at zero, so the system picks a free one. It is read back with getsockname to
  // build the URL.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(sink, 64), 0);
  ASSERT_EQ(getsockname(sink, reinterpret_cast<sockaddr*>(&a), &len), 0);
  auto deliverer = Deliverer::Make("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/hook", 1500ms);
  ASSERT_TRUE(deliverer.has_value());

  setNow("2025-11-12T10:00:00Z");
  std::vector<std::pair<std::string, std::string>> due;  // id, execute_at
  // Due times from 10:00:01.1 to 10:00:14.4, nearly all with a fraction, so that rounding up to
  // the second is tested together with the stalled deliveries.
  for (int i = 1; i <= 14; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "2025-11-12T10:00:%02d.%dZ", i, i % 10);
    due.emplace_back(oneTime(text), text);
  }
  std::string rec = recurring("* * * * *");
  {
    // Scoped so that the runner is destroyed before the sink is closed and the results are read.
    Runner runner(*store, clock(), deliverer->get());
    // A pass a second for three minutes of the clock. Each must come back at
    // once: no delivery ever does, and each would hold a waiting pass 1.5 s.
    const auto start = at("2025-11-12T10:00:00Z");
    for (int sec = 0; sec <= 180; ++sec) {
      now = (start + seconds(sec)).time_since_epoch().count();
      // Run on another thread so that a pass that blocks shows up as a timeout here. The limit of
      // 1 s lies below the 1.5 s a single delivery may take.
      auto pass = std::async(std::launch::async, [&] { return runner.Tick(); });
      ASSERT_EQ(pass.wait_for(1s), std::future_status::ready) << "the pass at second " << sec << " waited";
      pass.get();
    }
  }
  close(sink);

  auto results = ResultList(*store);
  std::map<std::string, std::vector<std::string>> runsOf;
  for (const auto& r : results) runsOf[std::string(r.ScheduleID)].emplace_back(r.ExecutedAt);
  // The map creates an empty list for an id that has no result, so a schedule that did not run
  // fails the size check.
  for (const auto& [id, executeAt] : due) {
    ASSERT_EQ(runsOf[id].size(), 1u) << executeAt;
    auto ran = ParseRFC3339(runsOf[id][0]);
    auto wanted = ParseRFC3339(executeAt);
    EXPECT_GE(*ran, *wanted) << executeAt;
    // Passes fall on whole seconds, so the one due at 1.1 runs at 2.0, 0.9 s late. A full second
    // would mean that a pass had been missed.
    EXPECT_LT(*ran - *wanted, 1s) << executeAt << " ran at " << runsOf[id][0];
  }
  // Seconds 0 to 180 include both ends, so four minute starts are covered, from 10:00 to 10:03.
  EXPECT_EQ(runsOf[rec], (std::vector<std::string>{"2025-11-12T10:00:00.000000Z", "2025-11-12T10:01:00.000000Z",
                                                    "2025-11-12T10:02:00.000000Z", "2025-11-12T10:03:00.000000Z"}));
}

}  // namespace
}  // namespace quarn::service

namespace quarn::service {
namespace {


// An endpoint that reads each request and answers with `head` and then
// `body` repeated without end (or once, when `once`), until the peer closes.
class HostileEndpoint {
 public:
  // Binds and listens before the thread starts, so url() holds the real port as soon as the
  // constructor returns. Connections are served one after another.
  HostileEndpoint(std::string head, std::string body, bool once) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, head = std::move(head), body = std::move(body), once] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string got;
        char buf[4096];
        // The posted body is a flat JSON object, so its first closing brace marks the end of the
        // request. This saves parsing the headers for a length.
        while (got.find("}") == std::string::npos) {
          ssize_t n = recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          got.append(buf, static_cast<size_t>(n));
        }
        requests_.push_back(got);
        // MSG_NOSIGNAL turns a hang-up by the peer into a failed send. Without it the signal would
        // end the test process.
        bool ok = send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        while (ok) {
          // Goes on until a send fails or falls short, which is how the peer's close is noticed.
          // With once set, the loop ends after the first body.
          ok = send(c, body.data(), body.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(body.size()) && !once;
          if (ok) sent_ += body.size();
        }
        close(c);
      }
    });
  }
  // Shutting down the listening socket makes the blocked accept fail, which ends the thread's loop
  // and lets the join return.
  ~HostileEndpoint() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }
  std::vector<std::string> requests_;
  std::atomic<size_t> sent_{0};

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Builds a gzip stream of zero bytes, fed in pieces of 1 MiB, so a size that is not a multiple of
// that is rounded up.
std::string gzipOfZeros(size_t bytes) {
  z_stream z{};
  // 15 is the largest window, and the added 16 asks zlib for a gzip wrapper instead of its own.
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  // Deflate shrinks zeros about a thousandfold, so a thousandth of the input plus 64 KiB holds the
  // whole stream, and no call has to stop for lack of room.
  std::string out(bytes / 1000 + (1 << 16), '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  for (size_t done = 0; done < bytes; done += zeros.size()) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(zeros.size());
    deflate(&z, Z_NO_FLUSH);
  }
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// The outcome needs only the status line: a reply that never ends, or that
// inflates a thousandfold, costs neither time nor memory, and gzip is never asked for.
TEST(Delivery, OnlyTheStatusLineOfTheReplyIsRead) {
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  const std::string bomb = gzipOfZeros(size_t{64} << 20);
  struct Case {
    const char* name;
    std::string head;
    std::string body;
    bool once;
    const char* outcome;  // "" for delivered
  } cases[] = {
      {"endless chunked 200", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunk, false, ""},
      {"endless close-delimited 503", "HTTP/1.1 503 Service Unavailable\r\n\r\n", std::string(1 << 16, 'y'), false,
       "delivery failed: status 503"},
      {"gzip bomb", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
                        "\r\n\r\n", bomb, true, ""},
      {"not HTTP", "SSH-2.0-hello\r\n", std::string(1 << 16, 'z'), false,
       "delivery failed: the reply does not begin with an HTTP status line"},
  };
  quarn::service::Run run{records::ExecutionResult{"ot_1", "one-time", "run_1", "agent", "hi", "2025-11-12T10:00:00.000000Z"}, "user"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostileEndpoint endpoint(c.head, c.body, c.once);
    auto deliverer = Deliverer::Make(endpoint.url(), 5s);
    ASSERT_TRUE(deliverer.has_value());
    const long before = quarn::testing::StatusKiB("VmRSS");
    const auto t0 = steady_clock::now();
    auto st = (*deliverer)->Deliver(run);
    EXPECT_LT(steady_clock::now() - t0, 2s);
    EXPECT_EQ(st ? std::string() : st.error().message, c.outcome);
    EXPECT_LT(quarn::testing::StatusKiB("VmHWM") - before, 16 << 10);
    ASSERT_EQ(endpoint.requests_.size(), 1u);
    const std::string& req = endpoint.requests_[0];
    EXPECT_EQ(req.rfind("POST /hook HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_EQ(req.find("Accept-Encoding"), std::string::npos) << req;
    EXPECT_NE(req.find("Connection: close\r\n"), std::string::npos) << req;
  }
}

}  // namespace
}  // namespace quarn::service
