#include "service/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "service/timefmt.h"
#include "support/process.h"
#include "support/memory.h"
#include "store_reads.h"
#include "support/scripted_server.h"

namespace quarn::service {
namespace {

using namespace quarn::service::store_reads;
using namespace std::chrono;
using nlohmann::json;


constexpr const char* kKey = "test-key-0123";
// Default headers of send(), so a test has to pass its own to be refused. Built from kKey, which
// must therefore be defined above it.
const httplib::Headers kAuth = {{"Authorization", std::string("Bearer ") + kKey}};

// A server on a free loopback port over a fresh database, clock fixed by the test.
class ServerTest : public ::testing::Test {
 protected:
  // The order matters: the store exists before the server that refers to it, and Bind reports the
  // port before Listen blocks in its own thread.
  void SetUp() override {
    auto t = ParseRFC3339("2025-11-12T19:30:00.123456Z");
    // The start time has a fraction of six digits, so a timestamp that lost its microseconds would
    // be noticed.
    now = time_point_cast<system_clock::duration>(*t).time_since_epoch().count();
    auto s = Store::Open(dir.path() + "/service.db");
    ASSERT_TRUE(s.has_value()) << s.error().message;
    store = std::move(*s);
    server = std::make_unique<Server>(*store, kKey, clock());
    auto p = server->Bind("127.0.0.1", 0);
    ASSERT_TRUE(p.has_value());
    port = *p;
    thread = std::thread([this] { server->Listen(); });
  }
  // Stop makes Listen return, and only then can the join finish. Both come before the members are
  // destroyed, as destroying a thread that is still joinable ends the process.
  void TearDown() override {
    server->Stop();
    thread.join();
  }
  // Reads the value at each call, so a test that changes it also changes the time the running
  // server sees.
  Clock clock() {
    return [this] { return system_clock::time_point{system_clock::duration{now.load()}}; };
  }
  httplib::Client client() { return httplib::Client("127.0.0.1", port); }

  // Sends one request; status -1 when there was no answer.
  std::pair<int, std::string> send(const std::string& method, const std::string& path,
                                   const std::string& body = "", const httplib::Headers& headers = kAuth) {
    // A new client for each call, so no test depends on a connection left open by an earlier
    // request.
    auto cli = client();
    // Any method other than GET and POST is sent as DELETE, and the body is used for POST alone.
    httplib::Result r = method == "GET"    ? cli.Get(path.c_str(), headers)
                        : method == "POST" ? cli.Post(path.c_str(), headers, body, "application/json")
                                           : cli.Delete(path.c_str(), headers);
    if (!r) return {-1, httplib::to_string(r.error())};
    return {r->status, r->body};
  }
  // For tests that need a schedule to exist: anything but 201 is reported with the server's
  // answer, and the parsed record is returned so that its id can be read.
  json create(const std::string& path, const std::string& body) {
    auto [status, text] = send("POST", path, body);
    EXPECT_EQ(status, 201) << text;
    return json::parse(text);
  }

  testing::TempDir dir;
  // Declared before the server and so destroyed after it, because the server works on this store.
  std::unique_ptr<Store> store;
  std::unique_ptr<Server> server;
  std::thread thread;
  int port = 0;
  // Atomic because the server's threads read the time while the test may be moving it.
  std::atomic<system_clock::rep> now{0};
};

// The message contains characters that JSON encoders commonly escape, so a round trip shows that
// escaping changes the text sent but not its value.
const std::string kOneTimeBody =
    R"({"agent_id":"agent-1","message":"hi <there> & \"you\"","role":"user","execute_at":"2025-11-13T09:00:00Z"})";
const std::string kRecurringBody =
    R"({"agent_id":"agent-2","message":"standup","role":"system","cron":"30 9 * * 1-5"})";

TEST_F(ServerTest, EveryEndpointNeedsTheKey) {
  struct Endpoint {
    const char* method;
    const char* path;
  } endpoints[] = {
      {"POST", "/schedules/one-time"},   {"GET", "/schedules/one-time"},  {"GET", "/schedules/one-time/x"},
      {"DELETE", "/schedules/one-time/x"}, {"POST", "/schedules/recurring"}, {"GET", "/schedules/recurring"},
      {"GET", "/schedules/recurring/x"},   {"DELETE", "/schedules/recurring/x"}, {"GET", "/results"},
      {"GET", "/results/x"},               {"GET", "/no/such/path"},
  };
  // In turn: no header, another key, the right key with one character too many, the key without
  // its scheme, and the scheme without a key.
  const httplib::Headers wrong[] = {
      {},
      {{"Authorization", "Bearer wrong-key-0123"}},
      {{"Authorization", std::string("Bearer ") + kKey + "x"}},
      {{"Authorization", kKey}},
      {{"Authorization", "Bearer "}},
  };
  // The list ends with a path that does not exist. It too must answer 401 to a wrong key, so the
  // key is checked before the route and a stranger cannot learn which paths there are.
  for (const auto& e : endpoints) {
    for (const auto& h : wrong) {
      auto [status, body] = send(e.method, e.path, kOneTimeBody, h);
      EXPECT_EQ(status, 401) << e.method << " " << e.path;
      EXPECT_TRUE(json::parse(body).at("error").is_string()) << body;
    }
    // With the right key the answer may still be 404 or 400, since the ids are made up and the
    // body suits only one kind. All that counts is that it is no longer 401.
    auto [status, body] = send(e.method, e.path, kOneTimeBody);
    EXPECT_NE(status, 401) << e.method << " " << e.path << ": " << body;
  }
}

// The length cases go one byte past a limit: 65537 for a message and 1025 for an agent id or role.
// The cron case appends 1025 spaces to a valid expression, so only its length can be at fault.
TEST_F(ServerTest, CreateRejectsBadInput) {
  struct Case {
    const char* path;
    std::string body;
    const char* mentions;
  } cases[] = {
      {"/schedules/one-time", R"({"message":"m","role":"user","execute_at":"2025-11-13T09:00:00Z"})",
       "agent_id is required"},
      {"/schedules/one-time", R"({"agent_id":"a","message":"","execute_at":"2025-11-13T09:00:00Z"})",
       "message is required"},
      {"/schedules/one-time", R"({"agent_id":"a","message":"m"})", "execute_at is required"},
      {"/schedules/one-time", R"({"agent_id":"a","message":"m","execute_at":"tomorrow at 9am"})",
       "invalid execute_at"},
      {"/schedules/one-time", R"({"agent_id":"a","message":"m","execute_at":"2025-11-13T09:00:00"})",
       "invalid execute_at"},
      {"/schedules/one-time", R"({"agent_id":5,"message":"m","execute_at":"2025-11-13T09:00:00Z"})",
       "invalid JSON body"},
      {"/schedules/one-time", "not json", "invalid JSON body"},
      {"/schedules/one-time", "", "invalid JSON body"},
      {"/schedules/recurring", R"({"agent_id":"a","message":"m","cron":"60 * * * *"})",
       "minute value 60 out of range"},
      {"/schedules/recurring", R"({"agent_id":"a","message":"m","cron":"* * * *"})", "invalid cron"},
      {"/schedules/recurring", R"({"agent_id":"a","message":"m"})", "cron is required"},
      {"/schedules/recurring", R"({"message":"m","cron":"* * * * *"})", "agent_id is required"},
      {"/schedules/one-time",
       R"({"agent_id":"a","message":")" + std::string(64 * 1024 + 1, 'm') + R"(","execute_at":"2025-11-13T09:00:00Z"})",
       "message longer than 64 KiB"},
      {"/schedules/recurring", R"({"agent_id":"a","message":")" + std::string(64 * 1024 + 1, '<') + R"(","cron":"* * * * *"})",
       "message longer than 64 KiB"},
      {"/schedules/one-time",
       R"({"agent_id":")" + std::string(1025, 'a') + R"(","message":"m","execute_at":"2025-11-13T09:00:00Z"})",
       "agent_id longer than 1 KiB"},
      {"/schedules/recurring", R"({"agent_id":"a","message":"m","role":")" + std::string(1025, 'r') + R"(","cron":"* * * * *"})",
       "role longer than 1 KiB"},
      {"/schedules/recurring", R"({"agent_id":"a","message":"m","cron":"* * * * *)" + std::string(1025, ' ') + R"("})",
       "cron longer than 1 KiB"},
  };
  for (const auto& c : cases) {
    auto [status, body] = send("POST", c.path, c.body);
    EXPECT_EQ(status, 400) << c.body;
    auto err = json::parse(body).at("error").get<std::string>();
    // Looks for a part of the error text, so the wording around it may change without breaking the
    // test.
    EXPECT_NE(err.find(c.mentions), std::string::npos) << c.body << " -> " << err;
  }
  // A refused request must leave nothing behind in the store.
  EXPECT_TRUE(OneTimeList(*store).empty());
  EXPECT_TRUE(RecurringList(*store).empty());
}

// Tests both sides of the body limit: one byte more is refused with 413 whatever it contains,
// exactly the limit is accepted.
TEST_F(ServerTest, OversizedBodyIs413) {
  std::string big(kMaxBodyBytes + 1, ' ');
  for (const char* path : {"/schedules/one-time", "/schedules/recurring"}) {
    auto [status, body] = send("POST", path, big);
    EXPECT_EQ(status, 413) << path;
    EXPECT_TRUE(json::parse(body).at("error").is_string());
  }
  // At the limit the body is read and judged on its content.
  std::string padded = kOneTimeBody + std::string(kMaxBodyBytes - kOneTimeBody.size(), ' ');
  // White space after a JSON value is legal, so the padding brings the body to the limit without
  // changing what it says.
  EXPECT_EQ(send("POST", "/schedules/one-time", padded).first, 201);
}

// Takes both kinds of schedule through the same life: create three, list them, fetch the middle
// one, delete it and see it gone. Only the paths, the id prefix and one field differ.
TEST_F(ServerTest, SchedulesCanBeCreatedListedFetchedAndDeleted) {
  struct Kind {
    std::string path;
    std::string body;
    std::string idPrefix;
    std::string extraKey;
    std::string extraValue;
  } kinds[] = {
      {"/schedules/one-time", kOneTimeBody, "ot_", "execute_at", "2025-11-13T09:00:00Z"},
      {"/schedules/recurring", kRecurringBody, "rc_", "cron", "30 9 * * 1-5"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.path);
    json sent = json::parse(k.body);
    std::vector<std::string> ids;
    // The three bodies are identical, so only the ids tell the records apart. Equal content must
    // not be merged or refused.
    for (int i = 0; i < 3; ++i) {
      json made = create(k.path, k.body);
      std::string id = made.at("id");
      // An id is its prefix followed by 16 characters, 19 in all for both kinds.
      EXPECT_EQ(id.size(), k.idPrefix.size() + 16);
      EXPECT_EQ(id.rfind(k.idPrefix, 0), 0u);
      for (const char* key : {"agent_id", "message", "role"}) EXPECT_EQ(made.at(key), sent.at(key)) << key;
      EXPECT_EQ(made.at(k.extraKey), k.extraValue);
      EXPECT_EQ(made.at("created_at"), "2025-11-12T19:30:00.123456Z");
      // A schedule that has not run has no last_run key at all, instead of an empty or null one.
      EXPECT_FALSE(made.contains("last_run"));
      ids.push_back(id);
    }
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);

    auto [listStatus, listBody] = send("GET", k.path);
    ASSERT_EQ(listStatus, 200);
    json list = json::parse(listBody);
    ASSERT_EQ(list.size(), 3u);
    // The list keeps the order of creation, although all three records carry the same created_at.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(list[i].at("id"), ids[i]);

    auto [getStatus, getBody] = send("GET", k.path + "/" + ids[1]);
    EXPECT_EQ(getStatus, 200);
    EXPECT_EQ(json::parse(getBody), list[1]);

    // Ids arrive percent-encoded and are decoded exactly once.
    std::string first = ids[1][0] == 'o' ? "6F" : "72";
    // For an id starting with ot_, %6F decodes to its first letter and finds the record. With %25
    // in front, one decoding gives the literal text %6F, which is no id, hence 404. A second
    // decoding would wrongly find it.
    EXPECT_EQ(send("GET", k.path + "/%" + first + ids[1].substr(1)).first, 200);
    EXPECT_EQ(send("GET", k.path + "/%25" + first + ids[1].substr(1)).first, 404);

    auto [delStatus, delBody] = send("DELETE", k.path + "/" + ids[1]);
    EXPECT_EQ(delStatus, 204);
    EXPECT_EQ(delBody, "");
    // Once deleted, the id is unknown to both methods: a repeated DELETE answers 404, not 204.
    for (const char* method : {"GET", "DELETE"}) {
      auto [status, body] = send(method, k.path + "/" + ids[1]);
      EXPECT_EQ(status, 404) << method;
      EXPECT_TRUE(json::parse(body).at("error").is_string());
    }
    // A slash with no id after it is not taken for the list.
    EXPECT_EQ(send("GET", k.path + "/").first, 404);
    EXPECT_EQ(json::parse(send("GET", k.path).second).size(), 2u);
  }
  // The two kinds do not share ids.
  std::string oneTimeID = json::parse(send("GET", "/schedules/one-time").second)[0].at("id");
  // The id exists, but only as a one-time schedule, so asking for it under the recurring path
  // finds nothing.
  EXPECT_EQ(send("GET", "/schedules/recurring/" + oneTimeID).first, 404);
}

// A list is read from the store a piece at a time and sent chunked, so a
// reader that takes nothing holds one piece, not a copy of the list.
TEST_F(ServerTest, LargeListsAreSentInPieces) {
  const std::string message(64 * 1024, '<');  // the limit: six times that as JSON
  const std::string body =
      R"({"agent_id":"big","message":")" + message + R"(","role":"user","execute_at":"2099-01-01T00:00:00Z"})";
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(create("/schedules/one-time", body).at("id"));

  auto cli = client();
  auto r = cli.Get("/schedules/one-time", kAuth);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Transfer-Encoding"), "chunked");
  auto list = records::DecodeWhole<records::OneTimeScheduleList>(r->body);
  ASSERT_TRUE(list.has_value()) << list.error().message;
  ASSERT_EQ(list->size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ((*list)[i].ID, ids[i]);
    EXPECT_EQ((*list)[i].Message, message);
  }
  // The store's pieces, however small, join to the same answer.
  EXPECT_EQ(ReadAll(store->ListOneTime(1)), r->body);
  // HEAD: the head alone.
  auto h = cli.Head("/schedules/one-time", kAuth);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  EXPECT_EQ(h->body, "");

  // Three readers that never read: what they cost stays near a piece each.
  // The peak so far (this test's own reading of the list) is reset first.
  quarn::testing::ResetPeakRSS();
  const long before = quarn::testing::StatusKiB("VmRSS");
  std::vector<int> readers;
  for (int i = 0; i < 3; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string req = std::string("GET /schedules/one-time HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ") + kKey + "\r\n\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    readers.push_back(fd);
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(send("GET", "/results").first, 200);
  // Under AddressSanitizer freed pieces wait in quarantine instead of being reused.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kSlackKiB = 40 << 10;
#else
  constexpr long kSlackKiB = 8 << 10;
#endif
  // A whole list is 15 MiB as JSON: three copies of it would be far beyond.
  EXPECT_LT(quarn::testing::StatusKiB("VmHWM") - before, kSlackKiB);
  for (int fd : readers) close(fd);
}

// Compared as text, because the body has to be exactly an empty array. A null or an empty body
// would break clients that expect a list.
TEST_F(ServerTest, EmptyListsAreEmptyArrays) {
  for (const char* path : {"/schedules/one-time", "/schedules/recurring", "/results"}) {
    auto [status, body] = send("GET", path);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "[]");
  }
}

TEST_F(ServerTest, ResponsesAreUncompressedJSON) {
  auto cli = client();
  // With decompression left on, the client could hide a compressed body. Switched off, the body is
  // seen as it was sent.
  cli.set_decompress(false);
  httplib::Headers headers = kAuth;
  headers.emplace("Accept-Encoding", "br, gzip, deflate");
  // Fifty records make the list long enough to be worth compressing. The other path below is
  // answered with an error, so that form of reply is covered too.
  for (int i = 0; i < 50; ++i) send("POST", "/schedules/recurring", kRecurringBody);
  for (const char* path : {"/schedules/recurring", "/results/none"}) {
    auto r = cli.Get(path, headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Content-Type").rfind("application/json", 0), 0u) << path;
    EXPECT_FALSE(r->has_header("Content-Encoding")) << path;
    EXPECT_TRUE(json::accept(r->body)) << path;
  }
}

TEST_F(ServerTest, ResultsListOldestFirstAndLatestPerSchedule) {
  // Due at 19:30:00, a fraction of a second before the fixture's clock, so the first pass runs it
  // at once.
  std::string oneTime = create("/schedules/one-time",
                               R"({"agent_id":"a","message":"once","role":"user","execute_at":"2025-11-12T19:30:00Z"})")
                            .at("id");
  std::string rec = create("/schedules/recurring", R"({"agent_id":"b","message":"often","cron":"* * * * *"})")
                        .at("id");
  // Built without a deliverer: the runs are only recorded in the store, where the server reads
  // them.
  Runner runner(*store, clock());
  ASSERT_EQ(runner.Tick().size(), 2u);
  // One minute later only the recurring schedule matches again, so the second pass yields a single
  // run.
  now += duration_cast<system_clock::duration>(minutes(1)).count();
  ASSERT_EQ(runner.Tick().size(), 1u);

  json results = json::parse(send("GET", "/results").second);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].at("schedule_id"), oneTime);
  EXPECT_EQ(results[0].at("schedule_type"), "one-time");
  EXPECT_EQ(results[0].at("message"), "once");
  EXPECT_EQ(results[1].at("schedule_id"), rec);
  EXPECT_EQ(results[2].at("schedule_id"), rec);
  EXPECT_EQ(results[2].at("executed_at"), "2025-11-12T19:31:00.123456Z");

  auto [status, body] = send("GET", "/results/" + rec);
  EXPECT_EQ(status, 200);
  // The schedule has two results, and asking by its id gives the newer one, the last of the full
  // list.
  EXPECT_EQ(json::parse(body), results[2]);
  EXPECT_EQ(send("GET", "/results/unknown").first, 404);

  json recurring = json::parse(send("GET", "/schedules/recurring/" + rec).second);
  // The schedule record reflects the same pass as its latest result, down to the microsecond.
  EXPECT_EQ(recurring.at("last_run"), "2025-11-12T19:31:00.123456Z");
}

// Eight clients create 200 schedules each at the same time. All 1600 must be stored, and no two
// may share an id.
TEST_F(ServerTest, ConcurrentCreatesAreAllStoredWithUniqueIDs) {
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  // One list per thread, sized before any thread starts, so each worker adds only to its own and
  // no lock is needed.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      auto cli = client();
      for (int i = 0; i < kEach; ++i) {
        std::string body = R"({"agent_id":"a)" + std::to_string(t) + R"(","message":"m)" + std::to_string(i) +
                           R"(","cron":"* * * * *"})";
        auto r = cli.Post("/schedules/recurring", kAuth, body, "application/json");
        // A failed request is simply not counted here. It shows up after the join as a list
        // shorter than 200.
        if (r && r->status == 201) ids[t].push_back(json::parse(r->body).at("id"));
      }
    });
  }
  for (auto& w : workers) w.join();

  std::set<std::string> unique;
  for (const auto& v : ids) {
    EXPECT_EQ(v.size(), static_cast<size_t>(kEach));
    unique.insert(v.begin(), v.end());
  }
  // A set drops duplicates, so an id given out twice would make it smaller than 1600.
  EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kEach));
  json list = json::parse(send("GET", "/schedules/recurring").second);
  ASSERT_EQ(list.size(), static_cast<size_t>(kThreads * kEach));
  // Equal sizes alone could hide a mix-up, so each listed id must also be one that a client was
  // given.
  for (const auto& r : list) EXPECT_EQ(unique.count(r.at("id").get<std::string>()), 1u);
}

TEST(Delivery, EachRunIsPostedOnceEvenWhenDeliveryFails) {
  testing::TempDir dir;
  auto store = Store::Open(dir.path() + "/service.db");
  ASSERT_TRUE(store.has_value());
  // A whole second, so rounding it down for the due time below changes nothing and both schedules
  // are due at once.
  auto now = time_point_cast<system_clock::duration>(*ParseRFC3339("2025-11-12T19:30:00Z"));
  for (const char* msg : {"first", "second"}) {
    ASSERT_TRUE((*store)->CreateOneTime({"agent-1", msg, "assistant", "2025-11-12T19:30:00Z"},
                                        floor<seconds>(now), floor<microseconds>(now)));
  }
  // Atomic because the two deliveries may reach the handler at the same time. Whichever comes
  // first gets 200, the other 500.
  std::atomic<int> calls{0};
  quarn::testing::ScriptedServer target([&](const quarn::testing::RecordedRequest&) {
    return quarn::testing::Reply{calls++ == 0 ? 200 : 500, "", "text/plain"};
  });
  // The query string belongs to the target and must arrive unchanged with each post.
  auto deliverer = Deliverer::Make(target.BaseURL() + "/hook?x=1");
  ASSERT_TRUE(deliverer.has_value());
  // The runner gets a plain pointer and does not own the deliverer, which is declared earlier and
  // so outlives it.
  Runner runner(**store, [now] { return now; }, deliverer->get());
  auto runs = runner.Tick();
  ASSERT_EQ(runs.size(), 2u);
  // Neither run comes up again, even though the deliveries may still be under way: a run counts as
  // done once it is recorded, not once it is delivered.
  EXPECT_TRUE(runner.Tick().empty());
  // Tick does not wait for the endpoint, so the requests can be counted only after this call.
  runner.WaitForDeliveries();

  auto requests = target.Requests();
  // Two runs, two requests: the one answered with 500 is not sent again.
  ASSERT_EQ(requests.size(), 2u);
  // Delivered in parallel: match each request to its run.
  if (requests[0].body.find("first") == std::string::npos) std::swap(requests[0], requests[1]);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/hook?x=1");
  // Compared as text, which also fixes the order of the keys. The ids come from the runs that Tick
  // returned, so the receiver can match a post to its recorded result.
  EXPECT_EQ(requests[0].body, R"({"agent_id":"agent-1","message":"first","role":"assistant","schedule_id":")" +
                                  runs[0].result.ScheduleID + R"(","run_id":")" + runs[0].result.RunID + "\"}");
  // Both runs stay recorded whatever the endpoint said.
  EXPECT_EQ(ResultList(**store).size(), 2u);
}

// In turn: a scheme other than HTTP, no scheme at all, an empty host, and a user name with
// password in the URL. Each is refused by Make, before any run is posted.
TEST(Delivery, RejectsUnusableURLs) {
  for (const char* url : {"ftp://host/x", "host:8080/x", "http://", "http://user:pw@host/x"}) {
    EXPECT_FALSE(Deliverer::Make(url).has_value()) << url;
  }
}

}  // namespace
}  // namespace quarn::service
