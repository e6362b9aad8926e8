// The service killed at every call that changes what is on disk, while it
// makes its files on a first start and while it takes creates and deletes:
// every next start must come up with everything it acknowledged.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "service_process.h"
#include "support/process.h"

namespace quarn::service {
namespace {

using nlohmann::json;
using quarn::testing::ReadFile;
using quarn::testing::TempDir;
using testing::Service;

// What one life of the service acknowledged before it ended.
struct Life {
  bool killed = false;
  std::string key;               // read once it listened
  std::set<std::string> kept;    // created with 201 and not deleted with 204
  std::set<std::string> gone;    // deleted with 204
};

httplib::Headers auth(const std::string& key) { return {{"Authorization", "Bearer " + key}}; }

// The one-time and recurring ids the service lists, or nullopt when it cannot.
std::optional<std::set<std::string>> listed(httplib::Client& cli, const std::string& key) {
  std::set<std::string> ids;
  for (const char* path : {"/schedules/one-time", "/schedules/recurring"}) {
    auto r = cli.Get(path, auth(key));
    if (!r || r->status != 200) return std::nullopt;
    for (const auto& s : json::parse(r->body)) ids.insert(s.at("id").get<std::string>());
  }
  return ids;
}

// A start, some creates and a delete, then `stop`; killed at the disk call
// numbered `killAt`.
Life live(const std::string& home, long killAt, int stop = SIGTERM) {
  Life life;
  Service svc({"--listen", "127.0.0.1:0"}, home, home + "/stderr-1",
              {{"LD_PRELOAD", QUARN_CRASH_SHIM},
               {"QUARN_KILL_AT", std::to_string(killAt)},
               {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
  if (svc.port() > 0) {
    life.key = ReadFile(home + "/.local/share/quarn-tolvane-service/api-key");
    if (!life.key.empty()) life.key.pop_back();
    httplib::Client cli("127.0.0.1", svc.port());
    cli.set_read_timeout(std::chrono::seconds(5));
    // Far from due, so only these requests write.
    const std::string bodies[] = {
        R"({"agent_id":"a","message":"one","execute_at":"2100-01-01T00:00:00Z"})",
        R"({"agent_id":"a","message":"every year","cron":"0 0 1 1 *"})",
        R"({"agent_id":"b","message":"two","execute_at":"2100-01-02T00:00:00Z"})",
        R"({"agent_id":"b","message":"every year too","cron":"0 0 2 1 *"})",
    };
    std::string first;
    for (size_t i = 0; i < std::size(bodies); ++i) {
      auto r = cli.Post(i % 2 ? "/schedules/recurring" : "/schedules/one-time", auth(life.key), bodies[i],
                        "application/json");
      if (!r) break;
      if (r->status == 201) life.kept.insert(json::parse(r->body).at("id").get<std::string>());
      if (first.empty() && r->status == 201) first = json::parse(r->body).at("id");
    }
    if (!first.empty()) {
      auto r = cli.Delete("/schedules/one-time/" + first, auth(life.key));
      if (r && r->status == 204) {
        life.kept.erase(first);
        life.gone.insert(first);
      }
    }
  }
  life.killed = svc.stop(svc.port() > 0 ? stop : 0) == 128 + SIGKILL;
  return life;
}

// The next start, without a kill: it comes up with the key and every
// acknowledged change, and nothing half-made lies beside its files.
void checkNextStart(const std::string& home, const Life& life, long killAt) {
  SCOPED_TRACE("killed at disk call " + std::to_string(killAt));
  const std::string dataDir = home + "/.local/share/quarn-tolvane-service";
  Service svc({"--listen", "127.0.0.1:0"}, home, home + "/stderr-2");
  ASSERT_GT(svc.port(), 0) << ReadFile(home + "/stderr-2");
  std::string key = ReadFile(dataDir + "/api-key");
  ASSERT_FALSE(key.empty());
  key.pop_back();
  if (!life.key.empty()) {
    EXPECT_EQ(key, life.key);
  }
  httplib::Client cli("127.0.0.1", svc.port());
  auto ids = listed(cli, key);
  ASSERT_TRUE(ids);
  for (const auto& id : life.kept) EXPECT_TRUE(ids->contains(id)) << id << " was acknowledged and is lost";
  for (const auto& id : life.gone) EXPECT_FALSE(ids->contains(id)) << id << " was deleted and is back";
  EXPECT_EQ(svc.stop(SIGTERM), 0);
  for (const auto& e : std::filesystem::directory_iterator(dataDir)) {
    const std::string name = e.path().filename();
    EXPECT_TRUE(name == "api-key" || name == "service.db" || name == "service.db-wal") << name << " left behind";
  }
}

struct Sweep {
  long tried = 0;
  long listening = 0;
};

// Every point, one after another, until a life ends without reaching its
// point; each life begins with the files of `seed`'s HOME, or none.
Sweep sweep(const TempDir* seed, const Life& before) {
  Sweep done;
  for (long n = 1;; ++n) {
    TempDir home;
    if (seed) std::filesystem::copy(seed->path() + "/.local", home.path() + "/.local",
                                    std::filesystem::copy_options::recursive);
    Life life = live(home.path(), n);
    if (!life.killed) break;
    ++done.tried;
    done.listening += !life.key.empty();
    life.kept.insert(before.kept.begin(), before.kept.end());
    life.gone.insert(before.gone.begin(), before.gone.end());
    checkNextStart(home.path(), life, n);
    if (::testing::Test::HasFatalFailure() || n >= 10000) break;
  }
  return done;
}

// A sweep takes about a second for each kind of start.
TEST(ServiceCrashPoints, AKillAtAnyDiskCallLeavesAStartableServiceThatKeepsWhatItAcknowledged) {
  Sweep first = sweep(nullptr, Life{});
  ASSERT_FALSE(HasFatalFailure());
  // The same on the files of a first life killed after its work: the start
  // finds a -wal to replay.
  TempDir seed;
  const Life earlier = live(seed.path(), 0, SIGKILL);
  ASSERT_EQ(earlier.kept.size(), 3u);
  Sweep later = sweep(&seed, earlier);
  std::printf("kill points tried: first start %ld (%ld after it listened), later start %ld (%ld after it listened)\n",
              first.tried, first.listening, later.tried, later.listening);
  EXPECT_GT(first.listening, 10);
  EXPECT_GT(later.listening, 10);
}

}  // namespace
}  // namespace quarn::service
