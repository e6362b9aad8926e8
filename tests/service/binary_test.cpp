// The built service as a user runs it: flags, files it creates, signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "service/timefmt.h"
#include "service_process.h"
#include "support/process.h"

namespace quarn::service {
namespace {

using nlohmann::json;
using quarn::testing::ReadFile;
using quarn::testing::RunProcess;
using quarn::testing::TempDir;
using quarn::testing::WriteFile;
using testing::Service;

std::string binary() { return testing::ServiceBinary(); }

// A missing path gives 0, which lets a test check that a file does not exist. The mask drops the
// file type bits.
mode_t modeOf(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(ServiceBinary, FirstStartMakesPrivateFilesAndRestartKeepsEverything) {
  TempDir home;
  const std::string err = home.path() + "/stderr.log";
  const std::string dataDir = home.path() + "/.local/share/quarn-tolvane-service";
  std::string key;
  std::string id;
  {
    // Port 0 lets the system pick a free port; svc.port() then finds the real one in the first
    // line.
    Service svc({"--listen", "127.0.0.1:0"}, home.path(), err);
    ASSERT_GT(svc.port(), 0) << svc.firstLine() << "\n" << ReadFile(err);
    key = ReadFile(dataDir + "/api-key");
    ASSERT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}\n"))) << key;
    // The newline ends the file's line and is not part of the key, so it must go before the key is
    // put in a header.
    key.pop_back();
    EXPECT_EQ(modeOf(dataDir), 0700u);
    EXPECT_EQ(modeOf(home.path() + "/.local/share"), 0700u);
    EXPECT_EQ(modeOf(dataDir + "/api-key"), 0600u);

    httplib::Client cli("127.0.0.1", svc.port());
    httplib::Headers auth = {{"Authorization", "Bearer " + key}};
    // Cut to microseconds, the precision FormatUTC writes. The moment has passed by the time the
    // request arrives, so the schedule is due at once.
    auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    std::string body = R"({"agent_id":"a","message":"now","role":"user","execute_at":")" + FormatUTC(now) + "\"}";
    auto created = cli.Post("/schedules/one-time", auth, body, "application/json");
    ASSERT_TRUE(created && created->status == 201);
    id = json::parse(created->body).at("id");

    bool ran = false;
    // The run happens apart from the request that created it, so poll: 100 rounds of 100 ms, about
    // 10 seconds.
    for (int i = 0; i < 100 && !ran; ++i) {
      auto r = cli.Get(("/results/" + id).c_str(), auth);
      ran = r && r->status == 200;
      if (!ran) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ran);
    EXPECT_EQ(svc.stop(SIGTERM), 0);
  }
  // Read after the process has ended, so the log is complete, and before the restart below
  // truncates it.
  std::string log = ReadFile(err);
  EXPECT_NE(log.find("API key generated and stored in " + dataDir + "/api-key"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(POST /schedules/one-time 201 \d+\.\dms)"))) << log;
  EXPECT_EQ(log.find(key), std::string::npos);

  // The same home directory makes this run find the key and database of the first. It also covers
  // the "--listen=" spelling.
  Service again({"--listen=127.0.0.1:0"}, home.path(), err);
  ASSERT_GT(again.port(), 0);
  httplib::Client cli("127.0.0.1", again.port());
  httplib::Headers auth = {{"Authorization", "Bearer " + key}};
  auto list = cli.Get("/schedules/one-time", auth);
  ASSERT_TRUE(list && list->status == 200);
  EXPECT_EQ(json::parse(list->body).at(0).at("id"), id);
  auto results = cli.Get("/results", auth);
  ASSERT_TRUE(results && results->status == 200);
  EXPECT_EQ(json::parse(results->body).size(), 1u);  // not run a second time
  EXPECT_EQ(again.stop(SIGINT), 0);
  EXPECT_NE(ReadFile(err).find("API key read from"), std::string::npos);
}

TEST(ServiceBinary, KeyFileAndDatabaseFlags) {
  TempDir dir;
  // The key is the first line without its line ending, here "my-key"; the second line must not
  // matter.
  WriteFile(dir.path() + "/key", "my-key\r\nsecond line\n");
  Service svc({"--db", dir.path() + "/sub/x.db", "--api-key-file", dir.path() + "/key", "--listen", "127.0.0.1:0"},
              dir.path(), dir.path() + "/err");
  ASSERT_GT(svc.port(), 0) << ReadFile(dir.path() + "/err");
  httplib::Client cli("127.0.0.1", svc.port());
  EXPECT_EQ(cli.Get("/results", {{"Authorization", "Bearer my-key"}})->status, 200);
  // The stripped CR does not belong to the key; sent in a header it is malformed.
  EXPECT_EQ(cli.Get("/results", {{"Authorization", "Bearer my-key\r"}})->status, 400);
  EXPECT_EQ(cli.Get("/results", {{"Authorization", "Bearer my-key2"}})->status, 401);
  EXPECT_EQ(svc.stop(SIGTERM), 0);
  EXPECT_EQ(modeOf(dir.path() + "/sub"), 0700u);
  EXPECT_EQ(modeOf(dir.path() + "/sub/api-key"), 0u);  // no key generated beside it
}

TEST(ServiceBinary, CommandLineErrors) {
  TempDir dir;
  WriteFile(dir.path() + "/empty", "\n");
  WriteFile(dir.path() + "/blank", " \t  \r\nkey\n");
  // An empty generated key, beside a database that cannot be opened either.
  std::filesystem::create_directories(dir.path() + "/left/db");
  WriteFile(dir.path() + "/left/api-key", "");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* mentions;
  } cases[] = {
      {{"--help"}, 0, "--api-key-file PATH"},
      {{"--help"}, 0, "--version"},
      {{"--version"}, 0, "quarn-tolvane-service " QUARN_VERSION "\n"},
      {{"--bogus"}, 1, "unknown flag \"--bogus\""},
      {{"--listen"}, 1, "needs a value"},
      {{"--listen", "localhost"}, 1, "invalid --listen"},
      {{"--listen", "127.0.0.1:70000"}, 1, "invalid --listen"},
      {{"--api-key-file", dir.path() + "/missing", "--db", dir.path() + "/db"}, 1, "failed to read API key file"},
      {{"--api-key-file", dir.path() + "/empty", "--db", dir.path() + "/db"}, 1, "empty first line"},
      {{"--api-key-file", dir.path() + "/blank", "--db", dir.path() + "/db"}, 1, "only white space on its first line"},
      {{"--db", dir.path() + "/left/db"},
       1,
       "has an empty first line (left by an interrupted first start: remove it and a new key is generated)\n"},
      {{"--deliver-url", "ftp://x", "--db", dir.path() + "/db"}, 1, "must use http or https"},
  };
  for (const auto& c : cases) {
    auto r = RunProcess(binary(), c.args, {{"HOME", dir.path()}});
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_NE((r.out + r.err).find(c.mentions), std::string::npos) << r.out << r.err;
  }
}

TEST(ServiceBinary, DatabaseFilesArePrivateInAnOpenDirectory) {
  TempDir dir;
  // With the directory open to others, the privacy has to come from the modes of the files
  // themselves.
  chmod(dir.path().c_str(), 0755);
  WriteFile(dir.path() + "/key", "k\n");
  const std::string db = dir.path() + "/s.db";
  Service svc({"--db", db, "--api-key-file", dir.path() + "/key", "--listen", "127.0.0.1:0"}, dir.path(),
              dir.path() + "/err");
  ASSERT_GT(svc.port(), 0) << ReadFile(dir.path() + "/err");
  httplib::Client cli("127.0.0.1", svc.port());
  // This cron expression is due only at midnight on 1 January, so the schedule stays a plain
  // stored record. Writing it also puts data in the WAL.
  auto r = cli.Post("/schedules/recurring", {{"Authorization", "Bearer k"}},
                    R"({"agent_id":"a","message":"secret","cron":"0 0 1 1 *"})", "application/json");
  ASSERT_TRUE(r && r->status == 201);
  // Checked while the service runs, because SQLite normally removes the WAL when the last
  // connection closes.
  for (const char* suffix : {"", "-wal"}) EXPECT_EQ(modeOf(db + suffix), 0600u) << suffix;
  // The WAL index is kept in memory: no shared-memory file to fault on.
  EXPECT_FALSE(std::filesystem::exists(db + "-shm"));
  EXPECT_EQ(modeOf(dir.path()), 0755u);  // an existing directory is left as it is
  EXPECT_EQ(svc.stop(SIGTERM), 0);
}

// The database is held exclusively, and the one refused says by whom; a
// leftover shared-memory file that cannot be written (here a directory) is
// never touched.
TEST(ServiceBinary, ASecondServiceOnTheSameDatabaseIsRefused) {
  TempDir dir;
  WriteFile(dir.path() + "/key", "k\n");
  const std::string db = dir.path() + "/s.db";
  ASSERT_EQ(mkdir((db + "-shm").c_str(), 0500), 0);
  Service first({"--db", db, "--api-key-file", dir.path() + "/key", "--listen", "127.0.0.1:0"}, dir.path(),
                dir.path() + "/err");
  ASSERT_GT(first.port(), 0) << ReadFile(dir.path() + "/err");
  httplib::Client cli("127.0.0.1", first.port());
  auto r = cli.Post("/schedules/recurring", {{"Authorization", "Bearer k"}},
                    R"({"agent_id":"a","message":"m","cron":"0 0 1 1 *"})", "application/json");
  ASSERT_TRUE(r && r->status == 201);
  auto second = RunProcess(binary(), {"--db", db, "--api-key-file", dir.path() + "/key", "--listen", "127.0.0.1:0"},
                           {{"HOME", dir.path()}});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_NE(second.err.find("failed to open database " + db + ": another process (pid " +
                            std::to_string(first.pid()) + ") holds it: database: database is locked\n"),
            std::string::npos)
      << second.err;
  r = cli.Get("/schedules/recurring", {{"Authorization", "Bearer k"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("\"message\":\"m\""), std::string::npos) << r->body;
  EXPECT_EQ(first.stop(SIGTERM), 0);
}

// Every statement is prepared at start: a database whose tables lack a
// column one of them needs is refused then, not at a request or a run.
TEST(ServiceBinary, ADatabaseWithoutAColumnItNeedsIsRefusedAtStart) {
  struct Case {
    const char* table;
    const char* column;
  } cases[] = {
      {"CREATE TABLE one_time (seq INTEGER PRIMARY KEY, id TEXT, agent_id TEXT, message TEXT, execute_at TEXT, "
       "execute_unix INTEGER, created_us INTEGER, executed INTEGER)",
       "role"},
      {"CREATE TABLE recurring (seq INTEGER PRIMARY KEY, id TEXT, agent_id TEXT, message TEXT, role TEXT, cron TEXT, "
       "last_run TEXT, created_us INTEGER)",
       "last_minute"},
      {"CREATE TABLE results (seq INTEGER PRIMARY KEY, run_id TEXT, schedule_id TEXT, schedule_type TEXT, "
       "agent_id TEXT, message TEXT, executed_at TEXT)",
       "delivery"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir.path() + "/key", "k\n");
    const std::string db = dir.path() + "/s.db";
    sqlite3* made = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &made), SQLITE_OK);
    const int rc = sqlite3_exec(made, c.table, nullptr, nullptr, nullptr);
    sqlite3_close(made);
    ASSERT_EQ(rc, SQLITE_OK) << c.table;
    auto r = RunProcess(binary(), {"--db", db, "--api-key-file", dir.path() + "/key", "--listen", "127.0.0.1:0"},
                        {{"HOME", dir.path()}});
    EXPECT_EQ(r.status, 1) << c.column;
    EXPECT_EQ(r.out, "") << c.column;
    // SQLite's own words for the missing column follow.
    const std::string lead = "quarn-tolvane-service: failed to open database " + db + ": database: prepare: ";
    EXPECT_EQ(r.err.substr(0, lead.size()), lead) << r.err;
    EXPECT_NE(r.err.find(c.column, lead.size()), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// Writes to a database that no longer has its name would be lost at the next
// start: once the file or its -wal is gone from its path, every write is
// refused with 503 (and nothing is written), reads go on, the log says why.
TEST(ServiceBinary, ADatabaseGoneFromItsPathRefusesWritesAndSaysWhy) {
  struct Case {
    const char* name;
    void (*damage)(const std::string& db);
  } cases[] = {
      {"database and -wal deleted",
       [](const std::string& db) {
         unlink(db.c_str());
         unlink((db + "-wal").c_str());
       }},
      {"database deleted", [](const std::string& db) { unlink(db.c_str()); }},
      {"-wal deleted", [](const std::string& db) { unlink((db + "-wal").c_str()); }},
      {"database replaced by a copy",
       [](const std::string& db) {
         std::filesystem::copy_file(db, db + ".copy");
         std::filesystem::rename(db + ".copy", db);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir.path() + "/key", "k\n");
    const std::string db = dir.path() + "/s.db";
    const std::string err = dir.path() + "/err";
    Service svc({"--db", db, "--api-key-file", dir.path() + "/key", "--listen", "127.0.0.1:0"}, dir.path(), err);
    ASSERT_GT(svc.port(), 0) << ReadFile(err);
    httplib::Client cli("127.0.0.1", svc.port());
    httplib::Headers auth = {{"Authorization", "Bearer k"}};
    const std::string oneTime = R"({"agent_id":"a","message":"m","execute_at":"2100-01-01T00:00:00Z"})";
    auto before = cli.Post("/schedules/one-time", auth, oneTime, "application/json");
    ASSERT_TRUE(before && before->status == 201);
    const std::string id = json::parse(before->body).at("id");

    c.damage(db);
    const std::string gone =
        "the database file is gone (deleted or replaced while the service runs): writes are refused until the "
        "service is restarted";
    for (int i = 0; i < 2; ++i) {
      auto r = cli.Post("/schedules/one-time", auth, oneTime, "application/json");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 503);
      EXPECT_EQ(json::parse(r->body).at("error"), gone);
    }
    auto recurring = cli.Post("/schedules/recurring", auth, R"({"agent_id":"a","message":"m","cron":"* * * * *"})",
                              "application/json");
    ASSERT_TRUE(recurring);
    EXPECT_EQ(recurring->status, 503);
    auto removed = cli.Delete("/schedules/one-time/" + id, auth);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 503);
    auto list = cli.Get("/schedules/one-time", auth);
    ASSERT_TRUE(list && list->status == 200);
    EXPECT_EQ(json::parse(list->body).size(), 1u);
    EXPECT_EQ(svc.stop(SIGTERM), 0);

    const std::string log = ReadFile(err);
    const std::string line = "error: database file " + db + " or its -wal is gone (deleted or replaced while the "
                             "service runs): writes are refused until the service is restarted\n";
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged more than once\n" << log;
    EXPECT_NE(log.find("POST /schedules/one-time 503"), std::string::npos) << log;
  }
}

// A peer without the key cannot grow the log by more than a short line per request.
TEST(ServiceBinary, LogLinesStayShort) {
  TempDir dir;
  WriteFile(dir.path() + "/key", "k\n");
  Service svc({"--db", dir.path() + "/s.db", "--api-key-file", dir.path() + "/key", "--listen", "127.0.0.1:0"},
              dir.path(), dir.path() + "/err");
  ASSERT_GT(svc.port(), 0) << ReadFile(dir.path() + "/err");
  httplib::Client cli("127.0.0.1", svc.port());
  // One slash and 2600 escapes of three characters make 7801, far above the 1000 allowed for a log
  // line below.
  std::string path = "/";
  for (int i = 0; i < 2600; ++i) path += "%01";
  auto r = cli.Get(path);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(svc.stop(SIGTERM), 0);
  const std::string log = ReadFile(dir.path() + "/err");
  size_t longest = 0;
  // `at` is the start of a line and `nl` its newline, so the length leaves the newline out.
  for (size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1) longest = std::max(longest, nl - at);
  EXPECT_LT(longest, 1000u) << log.substr(0, 2000);
  // Without this check an empty log would pass the length test.
  EXPECT_NE(log.find(" 401 "), std::string::npos) << log.substr(0, 2000);
}

// A stderr nobody reads holds up no request: past a bounded backlog the
// log drops lines.
TEST(ServiceBinary, AStalledLogHoldsUpNobody) {
  TempDir dir;
  WriteFile(dir.path() + "/key", "k\n");
  const std::string fifo = dir.path() + "/stderr";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading and never read: the service's writes fill the pipe and then block.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // The reader has to exist before the Service is made, or opening the FIFO for writing would
  // block. O_NONBLOCK lets the reader open first.
  ASSERT_GE(reader, 0);
  Service svc({"--db", dir.path() + "/s.db", "--api-key-file", dir.path() + "/key", "--listen", "127.0.0.1:0"},
              dir.path(), fifo);
  ASSERT_GT(svc.port(), 0);
  httplib::Client cli("127.0.0.1", svc.port());
  cli.set_read_timeout(std::chrono::seconds(2));
  // The long id pads the log line. At about 200 bytes, 2000 requests make some 400 000 bytes,
  // against the 65 536 a Linux pipe holds by default.
  const std::string path = "/results/" + std::string(150, 'x');
  int answered = 0;
  const auto t0 = std::chrono::steady_clock::now();
  // About 200 bytes of log each: several times what the pipe holds.
  for (int i = 0; i < 2000; ++i) {
    auto r = cli.Get(path, {{"Authorization", "Bearer k"}});
    answered += r && r->status == 404;
  }
  EXPECT_EQ(answered, 2000);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(svc.stop(SIGTERM), 0);
  // Closed only after the service has stopped; without a reader its writes would fail instead of
  // blocking.
  close(reader);
}

TEST(ServiceBinary, ASecondServiceOnTheSamePortFails) {
  TempDir dir;
  WriteFile(dir.path() + "/key", "k\n");
  // The two services get different databases, so the port is the one thing they compete for.
  Service first({"--db", dir.path() + "/a.db", "--api-key-file", dir.path() + "/key", "--listen", "127.0.0.1:0"},
                dir.path(), dir.path() + "/err");
  ASSERT_GT(first.port(), 0);
  const std::string where = "127.0.0.1:" + std::to_string(first.port());
  auto second = RunProcess(binary(), {"--db", dir.path() + "/b.db", "--api-key-file", dir.path() + "/key", "--listen", where},
                           {{"HOME", dir.path()}});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_NE(second.err.find("cannot listen on " + where + ": address already in use"), std::string::npos) << second.err;
  EXPECT_EQ(first.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace quarn::service
