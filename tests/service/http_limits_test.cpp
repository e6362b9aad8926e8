// The HTTP side played from the hostile end: oversized, slow, idle and
// surplus connections, each against a raw socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "service/server.h"
#include "support/process.h"
#include "store_reads.h"

namespace quarn::service {
namespace {

using namespace quarn::service::store_reads;
using namespace std::chrono;
using namespace std::chrono_literals;

// start() hands this to the server and the requests below send it, so both sides must use the same
// constant.
constexpr const char* kKey = "limits-key";

// One raw connection to the service.
class Peer {
 public:
  // `rcvbuf`: a small receive window, so that an answer not read backs up at once.
  explicit Peer(int port, int rcvbuf = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Peer() { shut(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Can be called repeatedly, since fd_ is -1 after the first call.
  void shut() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Loops because one ::send may take only part of the data. False means the connection failed
  // before everything was handed over, which is a normal outcome where the service refuses a
  // request early.
  bool send(std::string_view data) {
    while (!data.empty()) {
      // Without MSG_NOSIGNAL, writing to a connection the service has closed would raise SIGPIPE
      // and end the test process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Whatever arrives within `wait`; `closed` tells whether the service
  // closed the connection meanwhile.
  std::string read(milliseconds wait, bool* closed = nullptr) {
    // Passing `closed` also changes when this returns: without it, as soon as one response is
    // complete; with it, not before the connection closes or the time is up, so later bytes are
    // seen as well.
    std::string got;
    const auto until = steady_clock::now() + wait;
    if (closed) *closed = false;
    for (;;) {
      // Worked out anew in each round, so bytes that trickle in do not extend the total wait.
      auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return got;
      char buf[65536];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      // An orderly end (0) and an error such as a reset (-1) both count as closed.
      if (n <= 0) {
        if (closed) *closed = true;
        return got;
      }
      got.append(buf, static_cast<size_t>(n));
      if (!closed && complete(got)) return got;
    }
  }

  // Whether bytes wait to be read, without reading them.
  bool answered() {
    char b;
    return recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
  }
  // Whether the service has closed the socket, for one that had already sent
  // its FIN: a byte sent now is met with a reset.
  bool reset() {
    if (::send(fd_, "x", 1, MSG_NOSIGNAL) != 1) return true;
    for (int i = 0; i < 50; ++i) {
      tcp_info info{};
      socklen_t len = sizeof info;
      if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_CLOSE) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // A whole response: head and Content-Length or chunked body.
  static bool complete(const std::string& s) {
    size_t end = s.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    // A field that is absent gives npos, which is larger than `end`, and so is a match inside the
    // body; neither is taken for a header. The chunked form ends with the zero-length chunk.
    if (s.find("Transfer-Encoding: chunked") < end) return s.ends_with("\r\n0\r\n\r\n");
    size_t cl = s.find("Content-Length: ");
    // 16 is the length of "Content-Length: ". Without that field the body counts as empty, and the
    // response is complete with its head.
    size_t len = cl < end ? std::stoul(s.substr(cl + 16)) : 0;
    return s.size() >= end + 4 + len;
  }
  // In "HTTP/1.1 200 OK" the code is the three characters from position 9. Text that is too short
  // or starts differently, such as an empty read, gives -1.
  static int status(const std::string& response) {
    return response.rfind("HTTP/1.", 0) == 0 && response.size() > 12 ? std::stoi(response.substr(9, 3)) : -1;
  }

 private:
  int fd_ = -1;
};

class LimitsTest : public ::testing::Test {
 protected:
  // Opens the store, binds to a port the system picks, then runs Listen() on its own thread. A
  // failed ASSERT in here leaves start() but not the calling test; TearDown() copes with a server
  // or thread that was never made.
  void start(HttpLimits limits = {}) {
    auto s = Store::Open(dir.path() + "/service.db");
    ASSERT_TRUE(s.has_value());
    store = std::move(*s);
    server = std::make_unique<Server>(*store, kKey, [] { return system_clock::now(); }, limits);
    auto p = server->Bind("127.0.0.1", 0);
    ASSERT_TRUE(p.has_value()) << p.error().message;
    port = *p;
    thread = std::thread([this] { server->Listen(); });
  }
  // Stop() has to come first, since join() waits for Listen() to return. The join is needed before
  // the fixture goes: destroying a joinable std::thread ends the program.
  void TearDown() override {
    if (server) server->Stop();
    if (thread.joinable()) thread.join();
  }
  // Sends a well-formed request with the right key through a normal client, to show that the
  // service still answers others. No answer gives -1.
  int honestStatus() {
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(5s);
    auto r = cli.Get("/results", {{"Authorization", std::string("Bearer ") + kKey}});
    return r ? r->status : -1;
  }

  // The order matters: members are destroyed from last to first, so the server goes before the
  // store it was given, and the store before the directory holding its file.
  testing::TempDir dir;
  std::unique_ptr<Store> store;
  std::unique_ptr<Server> server;
  std::thread thread;
  int port = 0;
};

// Ends in its own CRLF, so it can be placed between other header lines as it is.
const std::string kAuthLine = std::string("Authorization: Bearer ") + kKey + "\r\n";

TEST_F(LimitsTest, RefusedRequestsAreAnsweredBeforeTheirRestIsRead) {
  start();
  std::string chunked = "POST /schedules/recurring HTTP/1.1\r\nHost: x\r\n" + kAuthLine +
                        "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are hexadecimal: 10000 is 65 536 bytes. Sixteen of them make exactly 1 MiB, and
  // the seventeenth goes over the limit.
  for (int i = 0; i < 17; ++i) chunked += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* message;
  } cases[] = {
      {"head over 16 KiB",
       "GET /results HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "X-Fill: " + std::string(17000, 'a') + "\r\n\r\n", 431,
       "request header fields larger than 16 KiB"},
      {"endless header line", "GET /results HTTP/1.1\r\nX-Fill: " + std::string(40000, 'a'), 431,
       "request header fields larger than 16 KiB"},
      // Only the head is sent: the answer must not wait for the body.
      {"declared body over 1 MiB",
       "POST /schedules/one-time HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "Content-Length: 2097152\r\n\r\n", 413,
       "request body larger than 1 MiB"},
      {"chunked body over 1 MiB", chunked, 413, "request body larger than 1 MiB"},
      {"body without the key",
       "POST /schedules/one-time HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n{", 401,
       "missing or invalid API key"},
      {"text body over 8 KiB",
       "POST /schedules/one-time HTTP/1.1\r\nHost: x\r\n" + kAuthLine +
           "Content-Type: text/plain\r\nContent-Length: 9000\r\n\r\n" + std::string(9000, 'x'),
       415, "Content-Type must be application/json"},
      {"target over 8 KiB", "GET /results/" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "\r\n",
       414, "request URI too long"},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400, "bad request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(port);
    ASSERT_TRUE(peer.connected());
    // The result is ignored on purpose: the service may answer and close before it has taken the
    // whole request.
    peer.send(c.request);
    std::string got = peer.read(5s);
    EXPECT_EQ(Peer::status(got), c.status) << got.substr(0, 200);
    // Looks for the complete JSON error body, so the message has to match in full.
    EXPECT_NE(got.find(std::string("{\"error\":\"") + c.message + "\"}"), std::string::npos) << got.substr(0, 300);
  }
  // Reads the store directly: none of the refused POSTs may have left a schedule behind.
  EXPECT_TRUE(OneTimeList(*store).empty());
  EXPECT_TRUE(RecurringList(*store).empty());
  EXPECT_EQ(honestStatus(), 200);
}

// Framing, routing and the key as the HTTP rules have them, so that no two
// readers of a request can disagree about where it ends or what it names.
TEST_F(LimitsTest, RequestsAreReadAsHTTPSays) {
  start();
  const std::string smuggled = "GET /results HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* has;  // in the answer, head or body
  } cases[] = {
      {"coding not ending in chunked",
       "POST /schedules/recurring HTTP/1.1\r\nHost: x\r\n" + kAuthLine +
           "Transfer-Encoding: gzip\r\nContent-Type: application/json\r\n\r\n" + smuggled,
       400, "bad request"},
      {"chunked, then another coding",
       "POST /schedules/recurring HTTP/1.1\r\nHost: x\r\n" + kAuthLine +
           "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n" + smuggled,
       400, "bad request"},
      {"two coding fields, the last not chunked",
       "POST /schedules/recurring HTTP/1.1\r\nHost: x\r\n" + kAuthLine +
           "Transfer-Encoding: chunked\r\nTransfer-Encoding: x\r\n\r\n0\r\n\r\n" + smuggled,
       400, "bad request"},
      {"no Host", "GET /results HTTP/1.1\r\n" + kAuthLine + "\r\n", 400, "bad request"},
      {"two Hosts", "GET /results HTTP/1.1\r\nHost: x\r\nHost: y\r\n" + kAuthLine + "\r\n", 400, "bad request"},
      {"HTTP/1.0 needs no Host", "GET /results HTTP/1.0\r\n" + kAuthLine + "\r\n", 200, "[]"},
      {"an encoded slash does not route", "GET /schedules%2Fone-time HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "\r\n",
       404, "not found"},
      {"nor does it split an id",
       "GET /schedules/one-time/a%2F..%2Fb HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "\r\n", 404,
       "one-time schedule not found"},
      {"other methods on a collection", "PUT /schedules/one-time HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "\r\n", 405,
       "Allow: GET, HEAD, POST\r\n"},
      {"other methods on a record", "PATCH /schedules/recurring/x HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "\r\n", 405,
       "Allow: GET, HEAD, DELETE\r\n"},
      {"results are read only", "POST /results HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "Content-Length: 0\r\n\r\n",
       405, "Allow: GET, HEAD\r\n"},
      {"the scheme in any case", "GET /results HTTP/1.1\r\nHost: x\r\nAuthorization: bEARER " + std::string(kKey) +
       "\r\n\r\n", 200, "[]"},
      {"the scheme alone is no key", "GET /results HTTP/1.1\r\nHost: x\r\nAuthorization: " + std::string(kKey) +
       "\r\n\r\n", 401, "missing or invalid API key"},
      {"a 32 761-byte head in one write",
       "GET /results HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "X-Fill: " + std::string(32761 - 4 - 8 - 36 - kAuthLine.size() - 2, 'a') + "\r\n\r\n",
       431, "request header fields larger than 16 KiB"},
      {"a long line and long fields, each under the limit",
       "GET /results?" + std::string(8000, 'q') + " HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "X-Fill: " +
           std::string(9000, 'a') + "\r\n\r\n",
       431, "request header fields larger than 16 KiB"},
      {"a head just under the limit", "GET /results HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "X-Fill: " +
       std::string(16000, 'a') + "\r\n\r\n", 200, "[]"},
      // The absolute form, as a proxy sends it, names the same resources.
      {"absolute form", "GET http://x/results HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "\r\n", 200, "[]"},
      {"absolute form of a record, scheme in capitals, a port and a query",
       "GET HTTPS://x:8080/schedules/one-time/nope?a=1 HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "\r\n", 404,
       "one-time schedule not found"},
      {"absolute form without a path", "GET http://x HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "\r\n", 404,
       "{\"error\":\"not found\"}"},
      {"absolute form with an encoded slash",
       "GET http://x/schedules%2Fone-time HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "\r\n", 404,
       "{\"error\":\"not found\"}"},
      {"absolute form still needs the key", "GET http://x/results HTTP/1.1\r\nHost: x\r\n\r\n", 401,
       "missing or invalid API key"},
      {"a version without its minor number", "GET /results HTTP/2\r\nHost: x\r\n" + kAuthLine + "\r\n", 400,
       "bad request"},
      {"HTTP/2.0", "GET /results HTTP/2.0\r\nHost: x\r\n" + kAuthLine + "\r\n", 505,
       "HTTP version not supported"},
      {"HTTP/3.0 without a key", "GET /results HTTP/3.0\r\nHost: x\r\n\r\n", 505, "HTTP version not supported"},
      {"HTTP/0.9", "GET /results HTTP/0.9\r\nHost: x\r\n" + kAuthLine + "\r\n", 505,
       "HTTP version not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer(port);
    ASSERT_TRUE(peer.connected());
    peer.send(c.request);
    // A refused request closes the connection: read until then, so that
    // whatever follows it would show as a second answer.
    const bool refused = c.status == 400 || c.status == 431 || c.status == 505;
    bool closed = false;
    std::string got = peer.read(1500ms, refused ? &closed : nullptr);
    EXPECT_EQ(Peer::status(got), c.status) << got.substr(0, 300);
    EXPECT_NE(got.find(c.has), std::string::npos) << got.substr(0, 300);
    // Nothing after a refused request is taken for a second one.
    EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << got.substr(0, 600);
    if (refused) {
      EXPECT_TRUE(closed);
    }
  }
  EXPECT_TRUE(RecurringList(*store).empty());
}

TEST_F(LimitsTest, KeepAliveAndPipelinedRequests) {
  start();
  Peer peer(port);
  const std::string get = "GET /results HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "\r\n";
  // Four cron fields instead of five, so the handler refuses it with 400. The framing is sound,
  // though, so unlike a malformed request it must not end the connection.
  const std::string body = R"({"agent_id":"a","message":"m","cron":"* * * *"})";
  const std::string post = "POST /schedules/recurring HTTP/1.1\r\nHost: x\r\n" + kAuthLine +
                           "Content-Type: application/json; charset=utf-8\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
  // One write carries all three requests, so the service has to keep the bytes that follow the
  // first for later.
  ASSERT_TRUE(peer.send(get + post + get));
  std::string got;
  auto answers = [&] {
    size_t n = 0;
    for (size_t at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1)) ++n;
    return n;
  };
  // A read can return after the first complete response, so results are gathered until three
  // status lines are in, for at most 100 rounds of 50 ms.
  for (int i = 0; i < 100 && answers() < 3; ++i) got += peer.read(50ms);
  // Three answers, in order, on the one connection.
  size_t first = got.find("HTTP/1.1 200");
  // Each search starts at the previous hit, so the three are found only if they come in the order
  // 200, 400, 200.
  size_t second = got.find("HTTP/1.1 400", first);
  size_t third = got.find("HTTP/1.1 200", second);
  EXPECT_NE(first, std::string::npos) << got;
  EXPECT_NE(second, std::string::npos) << got;
  EXPECT_NE(third, std::string::npos) << got;
  EXPECT_NE(got.find("invalid cron"), std::string::npos) << got;
}

TEST_F(LimitsTest, SlowAndIdleConnectionsAreClosedAndHoldUpNobody) {
  HttpLimits limits;
  limits.requestDeadline = 400ms;
  limits.idleTimeout = 300ms;
  start(limits);

  // `idle` never sends anything, while `kept` completes one request and then falls silent. Both
  // must be closed in the end.
  Peer idle(port);
  Peer kept(port);
  ASSERT_TRUE(kept.send("GET /results HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "\r\n"));
  EXPECT_EQ(Peer::status(kept.read(5s)), 200);

  // A byte every 50 ms never completes the head: the deadline counts from
  // the first byte, not from the last.
  Peer slow(port);
  // The blank line that ends a head is missing. Its 240 bytes would take 12 seconds at this pace,
  // while the deadline of 400 ms passes after about eight.
  const std::string head = "GET /results HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(200, 'a');
  bool closed = false;
  std::string answer;
  for (size_t i = 0; i < head.size() && !closed; ++i) {
    if (!slow.send(head.substr(i, 1))) break;
    // This wait sets the pace of the loop and also notices when the service closes.
    answer += slow.read(50ms, &closed);
    // Asked while the slow head is still under way, to show that it delays nobody else.
    if (i == 3) {
      EXPECT_EQ(honestStatus(), 200);
    }
  }
  if (!closed) answer += slow.read(2s, &closed);
  EXPECT_TRUE(closed) << "a trickling request was not cut off";
  // The cut is silent: no error response comes before the close.
  EXPECT_EQ(answer, "");

  for (Peer* p : {&idle, &kept}) {
    bool gone = false;
    EXPECT_EQ(p->read(3s, &gone), "");
    EXPECT_TRUE(gone);
  }
  EXPECT_EQ(honestStatus(), 200);
}

// At the cap the server keeps accepting: the connections that have not sent
// a whole head make room, oldest first, so three times the cap of silent
// peers locks nobody out.
TEST_F(LimitsTest, AtTheCapTheOldestHeadlessConnectionsMakeRoom) {
  HttpLimits limits;
  limits.maxConnections = 4;
  start(limits);
  std::vector<std::unique_ptr<Peer>> silent;
  for (int i = 0; i < 12; ++i) {
    silent.push_back(std::make_unique<Peer>(port));
    ASSERT_TRUE(silent.back()->connected());
    // In order, so that "oldest" is well defined.
    for (int k = 0; k < 500 && server->OpenConnections() < std::min<size_t>(i + 1, 4); ++k) {
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_GE(server->OpenConnections(), std::min<size_t>(i + 1, 4));
  }
  // Room is made as each surplus connection is accepted; the closing takes a moment.
  for (int k = 0; k < 500 && server->OpenConnections() > 4; ++k) std::this_thread::sleep_for(2ms);
  EXPECT_LE(server->OpenConnections(), 4u);
  const auto t0 = steady_clock::now();
  EXPECT_EQ(honestStatus(), 200);
  EXPECT_LT(steady_clock::now() - t0, 2s);
  // The first ones were closed to make room, the newest are still open.
  bool closed = false;
  EXPECT_EQ(silent.front()->read(500ms, &closed), "");
  EXPECT_TRUE(closed);
  closed = false;
  EXPECT_EQ(silent.back()->read(100ms, &closed), "");
  EXPECT_FALSE(closed);

  // A request whose head is complete, its body coming, is never chosen.
  // Its 100 Continue shows that the head was read.
  Peer working(port);
  ASSERT_TRUE(working.send("POST /schedules/recurring HTTP/1.1\r\nHost: x\r\n" + kAuthLine +
                           "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: 60\r\n\r\n"));
  ASSERT_EQ(Peer::status(working.read(2s)), 100);
  ASSERT_TRUE(working.send("{"));
  for (int i = 0; i < 12; ++i) silent.push_back(std::make_unique<Peer>(port));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(working.send(std::string(R"("agent_id":"a","message":"m","cron":"0 0 1 1 *")") +
                           std::string(60 - 2 - 47, ' ') + "}"));
  EXPECT_EQ(Peer::status(working.read(5s)), 201);
}

// At the cap, room is made first from the connections that give least for
// their slot. Each case holds two connections of neighbouring kinds at a
// cap of two; a newcomer's request is answered, the lesser of the two is
// closed for it and the other kept.
TEST_F(LimitsTest, AtTheCapRoomIsMadeFromThoseThatGiveLeast) {
  HttpLimits limits;
  limits.maxConnections = 2;
  limits.freshFor = 100ms;
  limits.stalledAfter = 150ms;
  limits.pressedHeadDeadline = 5s;
  start(limits);
  // A list of 8 MiB, more than the socket buffers take: an answer not read stalls.
  const std::string message(60'000, '<');
  for (int i = 0; i < 24; ++i) {
    ASSERT_TRUE(store->CreateOneTime({"agent", message, "user", "2099-01-01T00:00:00Z"},
                                     floor<seconds>(system_clock::now()), floor<microseconds>(system_clock::now())));
  }
  enum Kind { Lingering, Unread, Headless, StalledBody, Idle, Fresh };
  constexpr const char* kNames[] = {"answered and lingering", "answer unread", "head unfinished",
                                    "body stalled",           "idle",          "fresh"};
  auto begin = [&](Kind k, Peer& p) {
    switch (k) {
      case Lingering:
        p.send("POST /schedules/one-time HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n\r\n{");
        EXPECT_EQ(Peer::status(p.read(2s)), 401);
        return;
      case Unread: p.send("GET /schedules/one-time HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "\r\n"); return;
      case Headless: p.send("GET /results HTTP/1.1\r\nHost: x\r\n"); return;
      case StalledBody:
        p.send("POST /schedules/recurring HTTP/1.1\r\nHost: x\r\n" + kAuthLine +
               "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{");
        return;
      case Idle:
        p.send("GET /results HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "\r\n");
        EXPECT_EQ(Peer::status(p.read(2s)), 200);
        return;
      case Fresh: return;
    }
  };
  auto closed = [&](Kind k, Peer& p) {
    if (k == Lingering) return p.reset();
    bool gone = false;
    if (k != Unread) {
      p.read(200ms, &gone);
      return gone;
    }
    // Closed, the answer ends where it was cut; kept, reading it lets it end whole.
    return !Peer::complete(p.read(3s));
  };
  const std::pair<Kind, Kind> cases[] = {
      {Lingering, Unread}, {Unread, Headless}, {Headless, Idle}, {StalledBody, Idle}, {Idle, Fresh}, {Lingering, Fresh}};
  for (const auto& [lesser, kept] : cases) {
    SCOPED_TRACE(std::string(kNames[lesser]) + " before " + kNames[kept]);
    std::unique_ptr<Peer> a, b;
    auto open = [&](std::unique_ptr<Peer>& p) { p = std::make_unique<Peer>(port, 4096); };
    // Whichever came first, the lesser goes.
    if (kept == Fresh) {
      open(a);
    } else if ((lesser + kept) % 2) {
      open(a);
      open(b);
    } else {
      open(b);
      open(a);
    }
    if (kept != Fresh) begin(kept, *b);
    begin(lesser, *a);
    // Time for the server to have read what was sent, even on a loaded machine.
    std::this_thread::sleep_for(limits.stalledAfter + 350ms);
    if (kept == Fresh) open(b);
    Peer newcomer(port);
    ASSERT_TRUE(newcomer.send("GET /results HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "\r\n"));
    EXPECT_EQ(Peer::status(newcomer.read(3s)), 200);
    EXPECT_FALSE(closed(kept, *b));
    EXPECT_TRUE(closed(lesser, *a));
    a.reset();
    b.reset();
    newcomer.shut();
    for (int k = 0; k < 500 && server->OpenConnections() > 0; ++k) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(server->OpenConnections(), 0u);
  }
}

// The pieces of list answers in flight are bounded over all connections
// together: readers that never read hold one shared room and the others
// wait for it; what does not need it (a create) goes on meanwhile, and an
// answer asked for now takes the room of readers that have stalled.
TEST_F(LimitsTest, SlowReadersTogetherHoldOneBoundedRoom) {
  HttpLimits limits;
  limits.maxPieceBytesInFlight = 1 << 20;
  // Long enough that no room is reclaimed while the readers are counted.
  limits.stalledAfter = 2s;
  start(limits);
  const std::string message(60'000, '<');
  for (int i = 0; i < 24; ++i) {
    ASSERT_TRUE(store->CreateOneTime({"agent", message, "user", "2099-01-01T00:00:00Z"},
                                     floor<seconds>(system_clock::now()), floor<microseconds>(system_clock::now())));
  }
  std::vector<std::unique_ptr<Peer>> readers;
  for (int i = 0; i < 9; ++i) {
    readers.push_back(std::make_unique<Peer>(port, 4096));
    ASSERT_TRUE(readers.back()->send("GET /schedules/one-time HTTP/1.1\r\nHost: x\r\n" + kAuthLine + "\r\n"));
  }
  std::this_thread::sleep_for(700ms);
  int begun = 0;
  for (auto& r : readers) begun += r->answered();
  // 1 MiB holds the room four answers wait for (256 KiB each, for the
  // first piece); a piece of one record is larger still.
  EXPECT_GE(begun, 1);
  EXPECT_LE(begun, 4);

  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(5s);
  const httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kKey}};
  const auto t0 = steady_clock::now();
  auto made = cli.Post("/schedules/recurring", auth, R"({"agent_id":"a","message":"m","cron":"0 0 1 1 *"})",
                       "application/json");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->status, 201);
  EXPECT_LT(steady_clock::now() - t0, 1s);

  auto list = cli.Get("/schedules/one-time", auth);
  ASSERT_TRUE(list) << httplib::to_string(list.error());
  EXPECT_EQ(list->status, 200);
  auto decoded = records::DecodeWhole<records::OneTimeScheduleList>(list->body);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->size(), 24u);
}

// With three quarters of the cap open, a head must come within the shorter deadline.
TEST_F(LimitsTest, UnderPressureHeadsGetLessTime) {
  HttpLimits limits;
  limits.maxConnections = 4;
  limits.pressedHeadDeadline = 200ms;
  start(limits);
  std::vector<std::unique_ptr<Peer>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<Peer>(port));
  // The pressure is what is tested: wait until the server sees it.
  for (int k = 0; k < 500 && server->OpenConnections() < 3; ++k) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(server->OpenConnections(), 3u);
  Peer slow(port);
  ASSERT_TRUE(slow.send("GET /results HTTP/1.1\r\nHost: x\r\n"));
  const auto t0 = steady_clock::now();
  bool closed = false;
  EXPECT_EQ(slow.read(3s, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_LT(steady_clock::now() - t0, 2s);
}

// Store work runs off the threads that read and write connections: with
// every work thread held up, connections are still read and answered.
TEST(HttpServerWork, AStalledHandlerStallsNoConnection) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Atomic because several handlers raise it before they take the lock, while the test reads it
  // without one.
  std::atomic<int> entered{0};
  HttpServer server(
      HttpLimits{},
      [](const HttpRequest& head) -> std::optional<HttpResponse> {
        // Decides on the head alone. A response returned here ends the matter without the handler;
        // nullopt lets the request go on to it.
        if (head.authorization.empty()) return ErrorResponse(401, "missing or invalid API key");
        return std::nullopt;
      },
      [&](const HttpRequest&) {
        ++entered;
        std::unique_lock lock(mu);
        // Holds the work thread until the test sets `release`. The predicate covers waking without
        // cause and a release that comes before the wait.
        cv.wait(lock, [&] { return release; });
        return ErrorResponse(404, "not found");
      });
  auto port = server.Bind("127.0.0.1", 0);
  ASSERT_TRUE(port.has_value());
  std::thread running([&] { server.Run(2); });
  std::vector<std::unique_ptr<Peer>> held;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<Peer>(*port));
    ASSERT_TRUE(held.back()->send("GET /x HTTP/1.1\r\nHost: x\r\nAuthorization: k\r\n\r\n"));
  }
  // Waits up to about a second until at least four handlers are stuck, so that the requests below
  // meet a service whose work threads are held up.
  for (int i = 0; i < 200 && entered < 4; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GE(entered.load(), 4);
  for (int i = 0; i < 20; ++i) {
    Peer peer(*port);
    const auto t0 = steady_clock::now();
    // No Authorization field, so the head check answers 401 and no work thread is needed. 500 ms
    // leaves no room for waiting on the stuck handlers.
    ASSERT_TRUE(peer.send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(Peer::status(peer.read(2s)), 401);
    EXPECT_LT(steady_clock::now() - t0, 500ms);
  }
  {
    std::lock_guard lock(mu);
    // Set under the lock: otherwise a handler that has just tested the predicate but is not yet
    // asleep could miss the notification.
    release = true;
  }
  cv.notify_all();
  // All eight get their answer, including those whose handler had not started while the others
  // were stuck.
  for (auto& p : held) EXPECT_EQ(Peer::status(p->read(5s)), 404);
  // Run() has to return before the join, and the thread has to end before the server and the
  // variables its handlers refer to go out of scope.
  server.Stop();
  running.join();
}

TEST(ServerBind, APortInUseIsAnError) {
  testing::TempDir dir;
  auto store = Store::Open(dir.path() + "/service.db");
  ASSERT_TRUE(store.has_value());
  Clock clock = [] { return system_clock::now(); };
  // Both servers share one open store, so the database cannot be the reason the second fails.
  Server first(**store, kKey, clock);
  auto port = first.Bind("127.0.0.1", 0);
  ASSERT_TRUE(port.has_value());
  Server second(**store, kKey, clock);
  // The clash is reported as a returned error at Bind(), before either server listens for
  // requests.
  auto again = second.Bind("127.0.0.1", *port);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message,
            "cannot listen on 127.0.0.1:" + std::to_string(*port) + ": address already in use");
}

}  // namespace
}  // namespace quarn::service
