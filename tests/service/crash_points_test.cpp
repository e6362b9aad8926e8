// The service killed at every call that changes what is on disk, while it
// makes its files on a first start and while it takes creates and deletes:
// every next start must come up with everything it acknowledged.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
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

// How a life goes: on a file system of kind `fs` (see the shim), a start,
// with `work` some creates and a delete, then `stop`.
struct Plan {
  std::string fs;
  bool work = true;
  int stop = SIGTERM;
};

// A life killed at the disk call numbered `killAt` (none for 0).
Life live(const std::string& home, long killAt, const Plan& plan) {
  Life life;
  Service svc({"--listen", "127.0.0.1:0"}, home, home + "/stderr-1",
              {{"LD_PRELOAD", QUARN_CRASH_SHIM},
               {"QUARN_KILL_AT", std::to_string(killAt)},
               {"QUARN_FILE_SYSTEM", plan.fs},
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
    for (size_t i = 0; plan.work && i < std::size(bodies); ++i) {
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
  life.killed = svc.stop(svc.port() > 0 ? plan.stop : 0) == 128 + SIGKILL;
  return life;
}

// The next start, without a kill: it comes up with the key and every
// acknowledged change, and nothing half-made lies beside its files (on a
// file system without unnamed files, a killed start may leave a temporary
// file under a hidden name that nothing reads).
void checkNextStart(const std::string& home, const Life& life, long killAt, bool namedTemps) {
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
    const bool temp = namedTemps && (std::regex_match(name, std::regex(R"(\.(api-key|service\.db)\.\w{6})")));
    EXPECT_TRUE(name == "api-key" || name == "service.db" || name == "service.db-wal" || temp) << name << " left behind";
  }
}

struct Sweep {
  long tried = 0;
  long listening = 0;
};

// Every point, one after another, until a life ends without reaching its
// point; each life begins with the files of `seed`'s HOME, or none.
Sweep sweep(const Plan& plan, const TempDir* seed, const Life& before) {
  SCOPED_TRACE("file system: " + (plan.fs.empty() ? std::string("full") : plan.fs));
  Sweep done;
  for (long n = 1;; ++n) {
    TempDir home;
    if (seed) std::filesystem::copy(seed->path() + "/.local", home.path() + "/.local",
                                    std::filesystem::copy_options::recursive);
    Life life = live(home.path(), n, plan);
    if (!life.killed) break;
    ++done.tried;
    done.listening += !life.key.empty();
    life.kept.insert(before.kept.begin(), before.kept.end());
    life.gone.insert(before.gone.begin(), before.gone.end());
    checkNextStart(home.path(), life, n, !plan.fs.empty());
    if (::testing::Test::HasFatalFailure() || n >= 10000) break;
  }
  return done;
}

// A sweep takes about half a second for each kind of life.
TEST(ServiceCrashPoints, AKillAtAnyDiskCallLeavesAStartableServiceThatKeepsWhatItAcknowledged) {
  // A first start creates every file and then works.
  Sweep first = sweep(Plan{}, nullptr, Life{});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GT(first.tried - first.listening, 10);  // the start's own
  EXPECT_GT(first.listening, 10);
  long tried = first.tried;
  // The same start where the file system lacks what the files are first
  // made with (its work is the same as above).
  for (const char* fs : {"no-tmpfile", "no-links"}) {
    Sweep start = sweep(Plan{fs, false}, nullptr, Life{});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(start.tried - start.listening, 10);
    tried += start.tried;
  }
  // A later start, on the files of a first life killed after its work,
  // finds a -wal to replay.
  TempDir seed;
  const Life earlier = live(seed.path(), 0, Plan{"", true, SIGKILL});
  ASSERT_EQ(earlier.kept.size(), 3u);
  Sweep later = sweep(Plan{}, &seed, earlier);
  EXPECT_GT(later.listening, 10);
  tried += later.tried;
  std::printf("kill points tried: %ld\n", tried);
}

}  // namespace
}  // namespace quarn::service
