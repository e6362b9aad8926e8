#include "client/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "client/curl_api.h"

namespace quarn::client {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::string method, target, body;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "<none>" : it->second;
  }
};

// An HTTP server on 127.0.0.1 whose handler a test writes, recording each
// request as it arrived.
class Server {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  explicit Server(Handler h) : handler_(std::move(h)) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back({req.method, req.target, req.body, req.headers});
      }
      handler_(req, res);
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    server_.Delete(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  Handler handler_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

Server::Handler answer(int status, std::string body, std::string type = "application/json") {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    if (!body.empty()) res.set_content(body, type.c_str());
  };
}

// A socket server that reads a request head, writes fixed bytes and then
// closes, or keeps the connection open without a word until it is destroyed.
class RawServer {
 public:
  RawServer(std::string reply, bool hang) : reply_(std::move(reply)), hang_(hang) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this] { run(); });
  }
  ~RawServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  bool wait(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void run() {
    while (wait(fd_)) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos && wait(c)) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, n);
      }
      if (!reply_.empty()) (void)!write(c, reply_.data(), reply_.size());
      if (hang_)
        while (!stop_) std::this_thread::sleep_for(10ms);
      close(c);
    }
  }

  std::string reply_;
  bool hang_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::string errorOf(const Status& s) { return s ? "<ok>" : s.error().message; }
template <class T>
std::string errorOf(const Result<T>& r) {
  return r ? "<ok>" : r.error().message;
}


// The tests that follow run over both ways a request can go: our own
// sockets (plain HTTP without a proxy) and libcurl (everything else).
struct Kind {
  const char* name;
  std::unique_ptr<Transport> (*make)(std::chrono::milliseconds);
};

class Transports : public testing::TestWithParam<Kind> {
 protected:
  Client client(std::string base, std::string key, std::chrono::milliseconds timeout = 10s) {
    return Client{std::move(base), std::move(key), GetParam().make(timeout)};
  }
};

INSTANTIATE_TEST_SUITE_P(Client, Transports,
                         testing::Values(Kind{"sockets", NewHTTPTransport}, Kind{"libcurl", NewCurlTransport}),
                         [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// What a call gave: "<ok>" or the error text.
using Call = std::function<std::string(Client&)>;
template <class F>
Call call(F f) {
  return [f](Client& c) { return errorOf(f(c)); };
}

TEST_P(Transports, OperationsSendTheirRequests) {
  Server server([](const httplib::Request& req, httplib::Response& res) {
    bool list = req.method == "GET" && (req.target == "/results" || req.target == "/schedules/one-time" ||
                                        req.target == "/schedules/recurring");
    res.status = req.method == "POST" ? 201 : 200;
    res.set_content(list ? R"([{"id":"o1"}])" : R"({"id":"o1","created_at":"2025-11-12T19:30:00Z"})", "application/json");
  });
  Client c = client(server.url(), "KEY-1");

  struct Case {
    Call call;
    std::string method, target, body;
  } cases[] = {
      {call([](Client& c) { return c.CreateOneTimeSchedule({"ag", "R&D <draft>", "user", "2025-11-13T09:00:00Z"}); }),
       "POST", "/schedules/one-time",
       R"({"agent_id":"ag","message":"R\u0026D \u003cdraft\u003e","role":"user","execute_at":"2025-11-13T09:00:00Z"})"},
      {call([](Client& c) { return c.ListOneTimeSchedules(); }), "GET", "/schedules/one-time", ""},
      {call([](Client& c) { return c.GetOneTimeSchedule("abc"); }), "GET", "/schedules/one-time/abc", ""},
      {call([](Client& c) { return c.DeleteOneTimeSchedule("abc"); }), "DELETE", "/schedules/one-time/abc", ""},
      {call([](Client& c) { return c.CreateRecurringSchedule({"ag", "line\nbreak", "", "*/5 * * * *"}); }), "POST",
       "/schedules/recurring", R"({"agent_id":"ag","message":"line\nbreak","role":"","cron":"*/5 * * * *"})"},
      {call([](Client& c) { return c.ListRecurringSchedules(); }), "GET", "/schedules/recurring", ""},
      {call([](Client& c) { return c.GetRecurringSchedule("r-1"); }), "GET", "/schedules/recurring/r-1", ""},
      {call([](Client& c) { return c.DeleteRecurringSchedule("r-1"); }), "DELETE", "/schedules/recurring/r-1", ""},
      {call([](Client& c) { return c.ListResults(); }), "GET", "/results", ""},
      {call([](Client& c) { return c.GetResult("s9"); }), "GET", "/results/s9", ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& k = cases[i];
    ASSERT_EQ(k.call(c), "<ok>") << k.target;
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), i + 1);
    const Seen& r = seen.back();
    EXPECT_EQ(r.method, k.method);
    EXPECT_EQ(r.target, k.target);
    EXPECT_EQ(r.body, k.body);
    EXPECT_EQ(r.header("Content-Type"), "application/json") << k.target;
    EXPECT_EQ(r.header("Authorization"), "Bearer KEY-1");
    EXPECT_EQ(r.header("Accept-Encoding"), "gzip");
    EXPECT_EQ(r.header("User-Agent"), "<none>");
    EXPECT_EQ(r.header("Content-Length"), k.body.empty() ? "<none>" : std::to_string(k.body.size()));
  }

  auto got = c.GetOneTimeSchedule("abc");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->ID, "o1");
  EXPECT_EQ(got->CreatedAt.MarshalJSON().value(), R"("2025-11-12T19:30:00Z")");
  EXPECT_EQ(c.ListResults().value().size(), 1u);
}

TEST_P(Transports, URLsAndIDs) {
  Server server(answer(200, "null"));
  Client none = client(server.url(), "");
  ASSERT_TRUE(none.GetResult("x").has_value());
  EXPECT_FALSE(server.seen().back().headers.count("Authorization"));

  struct Case {
    std::string base, id, target;
  } cases[] = {
      {"/", "x", "//results/x"},
      {"/api", "x", "/api/results/x"},
      {"", "a/b", "/results/a%2Fb"},
      {"", "a b", "/results/a%20b"},
      {"", "a?b=1", "/results/a%3Fb%3D1"},
      {"", "a#b", "/results/a%23b"},
      {"", "100%", "/results/100%25"},
      {"", "%zz", "/results/%25zz"},
      {"", "..", "/results/%2E%2E"},
      {"", ".", "/results/%2E"},
      {"", "...", "/results/..."},
      {"", "", "/results/"},
      {"", "A-z.0_9~", "/results/A-z.0_9~"},
      {"", "\xe6\x97\xa5+", "/results/%E6%97%A5%2B"},
  };
  for (const auto& k : cases) {
    Client c = client(server.url() + k.base, "k");
    ASSERT_EQ(errorOf(c.GetResult(k.id)), "<ok>") << k.id;
    EXPECT_EQ(server.seen().back().target, k.target) << k.id;
  }
  Client c = client(server.url() + "/", "k");
  ASSERT_TRUE(c.ListResults().has_value());
  EXPECT_EQ(server.seen().back().target, "//results");
}

TEST_P(Transports, StatusesAndBodies) {
  const std::string notFound = "{\"error\": \"schedule not found\"}  \n";
  struct Case {
    int status;
    std::string body, type;
    Call call;
    std::string want;
  } cases[] = {
      {200, "null", "application/json", call([](Client& c) { return c.ListOneTimeSchedules(); }), "<ok>"},
      {200, "[]", "application/json", call([](Client& c) { return c.ListRecurringSchedules(); }), "<ok>"},
      {201, R"({"id":"new"})", "application/json", call([](Client& c) { return c.CreateOneTimeSchedule({}); }), "<ok>"},
      {204, "", "", call([](Client& c) { return c.DeleteOneTimeSchedule("x"); }), "<ok>"},
      {200, "not json at all", "text/plain", call([](Client& c) { return c.DeleteRecurringSchedule("x"); }), "<ok>"},
      {204, "", "", call([](Client& c) { return c.GetOneTimeSchedule("x"); }),
       "failed to parse response: unexpected end of JSON input"},
      {404, notFound, "application/json", call([](Client& c) { return c.GetRecurringSchedule("x"); }),
       "API error (status 404): " + notFound},
      {500, "", "", call([](Client& c) { return c.DeleteOneTimeSchedule("x"); }), "API error (status 500): "},
      {304, "", "", call([](Client& c) { return c.GetResult("x"); }), "API error (status 304): "},
      {302, "moved, no Location", "text/plain", call([](Client& c) { return c.ListResults(); }),
       "API error (status 302): moved, no Location"},
      {200, R"({"id":7})", "application/json", call([](Client& c) { return c.GetOneTimeSchedule("x"); }),
       "failed to parse response: json: cannot unmarshal number into field id of type string"},
      {200, "{}", "application/json", call([](Client& c) { return c.ListResults(); }),
       "failed to parse response: json: cannot unmarshal object into value of type list of ExecutionResult"},
  };
  for (const auto& k : cases) {
    Server server(answer(k.status, k.body, k.type));
    Client c = client(server.url(), "k");
    EXPECT_EQ(k.call(c), k.want) << k.status << " " << k.body;
  }

  Server html(answer(200, "<!DOCTYPE html><html><body>Hello</body></html>", "text/html"));
  Client c = client(html.url(), "k");
  auto err = errorOf(c.GetResult("x"));
  EXPECT_TRUE(err.starts_with("failed to parse response: ")) << err;
}

TEST_P(Transports, GzipBodiesAreDecompressed) {
  static const unsigned char gz[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x8b, 0xae, 0x56, 0x2a,
                                     0x4e, 0xce, 0x48, 0x4d, 0x29, 0xcd, 0x49, 0x8d, 0xcf, 0x4c, 0x51, 0xb2, 0x52, 0x4a,
                                     0xaf, 0x52, 0xaa, 0x8d, 0x05, 0x00, 0x6b, 0xc5, 0xbb, 0xce, 0x16, 0x00, 0x00, 0x00};
  const std::string body(reinterpret_cast<const char*>(gz), sizeof gz);
  for (int status : {200, 400}) {
    Server server([&](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_header("Content-Encoding", "gzip");
      res.set_content(body, "application/octet-stream");
    });
    Client c = client(server.url(), "k");
    auto got = c.ListResults();
    if (status == 200) {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      ASSERT_EQ(got->size(), 1u);
      EXPECT_EQ((*got)[0].ScheduleID, "gz");
    } else {
      EXPECT_EQ(errorOf(got), R"(API error (status 400): [{"schedule_id":"gz"}])");
    }
  }
}

TEST_P(Transports, Redirects) {
  Server other(answer(200, R"({"id":"there"})"));
  const std::string otherOnLocalhost = "http://localhost:" + std::to_string(other.port());
  // The first segment of the base URL's path picks the answer.
  Server server([&](const httplib::Request& req, httplib::Response& res) {
    const std::string& p = req.path;
    if (p.starts_with("/r3")) {
      res.status = std::stoi(p.substr(2, 3));
      res.set_header("Location", "/final");
    } else if (p.starts_with("/cross/")) {
      res.status = 302;
      res.set_header("Location", otherOnLocalhost + "/somewhere");
    } else if (p.starts_with("/sibling/")) {
      res.status = 307;
      res.set_header("Location", other.url() + "/same-host");
    } else if (p.starts_with("/loop/") && std::stoi(p.substr(6)) < 20) {
      res.status = 302;
      res.set_header("Location", "/loop/" + std::to_string(std::stoi(p.substr(6)) + 1) + "/next");
    } else {
      res.set_content(R"({"id":"final"})", "application/json");
    }
  });

  // The method and body after one redirect, by code.
  struct Case {
    int code;
    bool post;
    std::string method;
    bool body;
  } cases[] = {
      {301, true, "GET", false},  {302, true, "GET", false},  {303, true, "GET", false},
      {307, true, "POST", true},  {308, true, "POST", true},  {302, false, "GET", false},
      {303, false, "GET", false}, {307, false, "DELETE", false},
  };
  for (const auto& k : cases) {
    Client c = client(server.url() + "/r" + std::to_string(k.code), "KEY");
    std::string got = k.post ? errorOf(c.CreateOneTimeSchedule({"a", "m", "user", "t"}))
                             : errorOf(c.DeleteOneTimeSchedule("x"));
    ASSERT_EQ(got, "<ok>") << k.code;
    auto seen = server.seen();
    const Seen& last = seen.back();
    EXPECT_EQ(last.target, "/final");
    EXPECT_EQ(last.method, k.method) << k.code;
    EXPECT_EQ(last.body, k.body ? seen[seen.size() - 2].body : "") << k.code;
    EXPECT_EQ(last.header("Content-Length"), k.body ? std::to_string(last.body.size()) : "<none>") << k.code;
    EXPECT_EQ(last.header("Authorization"), "Bearer KEY");
    EXPECT_EQ(last.header("Content-Type"), "application/json");
  }

  // Credentials stay with the host they were meant for.
  Client cross = client(server.url() + "/cross", "KEY");
  ASSERT_EQ(errorOf(cross.GetResult("x")), "<ok>");
  EXPECT_EQ(other.seen().back().target, "/somewhere");
  EXPECT_EQ(other.seen().back().header("Authorization"), "<none>");
  Client sibling = client(server.url() + "/sibling", "KEY");
  ASSERT_EQ(errorOf(sibling.GetResult("x")), "<ok>");
  EXPECT_EQ(other.seen().back().target, "/same-host");
  EXPECT_EQ(other.seen().back().header("Authorization"), "Bearer KEY");

  // Nine redirects in a row are followed; the tenth is not.
  Client nine = client(server.url() + "/loop/11", "KEY");
  std::size_t before = server.seen().size();
  ASSERT_EQ(errorOf(nine.GetResult("x")), "<ok>");
  EXPECT_EQ(server.seen().size() - before, 10u);
  Client ten = client(server.url() + "/loop/10", "KEY");
  before = server.seen().size();
  EXPECT_EQ(errorOf(ten.GetResult("x")),
            "request failed: Get \"" + server.url() + "/loop/20/next\": stopped after 10 redirects");
  EXPECT_EQ(server.seen().size() - before, 10u);
}

TEST_P(Transports, TransportFailures) {
  const std::string cut = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n[{\"id\":";
  RawServer shortBody(cut, false);
  RawServer silent("", true);
  RawServer stalls("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n[", true);
  RawServer garbage("SSH-2.0-not-http\r\n\r\nnonsense", false);
  const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort());

  struct Case {
    std::string base;
    std::string key;
    std::string want;  // the start of the message
  } cases[] = {
      {refused, "k", "request failed: Get \"" + refused + "/results\": "},
      {"http://quarn.invalid", "k", "request failed: Get \"http://quarn.invalid/results\": "},
      {shortBody.url(), "k", "failed to read response: "},
      {silent.url(), "k", "request failed: Get \"" + silent.url() + "/results\": "},
      {stalls.url(), "k", "failed to read response: "},
      {garbage.url(), "k", "request failed: Get \"" + garbage.url() + "/results\": "},
      {"ftp://127.0.0.1", "k", "request failed: Get \"ftp://127.0.0.1/results\": unsupported protocol scheme \"ftp\""},
      {"", "k", "request failed: Get \"/results\": unsupported protocol scheme \"\""},
      {"http:///x", "k", "request failed: Get \"http:///x/results\": no Host in request URL"},
      {"http://127.0.0.1:1/%zz", "k", "failed to create request: parse \"http://127.0.0.1:1/%zz/results\": invalid URL escape \"%zz\""},
      {"http://127.0.0.1:99999", "k", "failed to create request: parse \"http://127.0.0.1:99999/results\": "},
      {"http://user:secret@127.0.0.1:" + refused.substr(17), "k",
       "request failed: Get \"http://user:***@127.0.0.1:" + refused.substr(17) + "/results\": "},
      {silent.url(), "line\r\nX-Injected: 1", "request failed: Get \"" + silent.url() + "/results\": invalid header field value for \"Authorization\""},
      {silent.url(), std::string("nul\0key", 7), "request failed: Get \"" + silent.url() + "/results\": invalid header field value"},
  };
  for (const auto& k : cases) {
    Client c = client(k.base, k.key, 300ms);
    std::string err = errorOf(c.ListResults());
    EXPECT_TRUE(err.starts_with(k.want)) << k.base << "\n  got: " << err << "\n want: " << k.want;
    EXPECT_EQ(err.find("secret"), std::string::npos);
    if (k.key.size() > 1) {
      EXPECT_EQ(err.find(k.key), std::string::npos) << err;
    }
  }
}

// Bodies framed every way HTTP/1.x allows, and framing that breaks.
TEST_P(Transports, ResponseFraming) {
  static const unsigned char gz[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xff, 0xab, 0x56, 0x2a, 0x4e,
                                     0xce, 0x48, 0x4d, 0x29, 0xcd, 0x49, 0x8d, 0xcf, 0x4c, 0x51, 0xb2, 0x52, 0x4a, 0xaf,
                                     0x52, 0xaa, 0x05, 0x00, 0x82, 0x0e, 0x73, 0x7a, 0x14, 0x00, 0x00, 0x00};
  const std::string gzip(reinterpret_cast<const char*>(gz), sizeof gz);  // {"schedule_id":"gz"}
  auto chunk = [](std::string_view data, std::string_view extension = "") {
    char size[20];
    std::snprintf(size, sizeof size, "%zx", data.size());
    return std::string(size) + std::string(extension) + "\r\n" + std::string(data) + "\r\n";
  };
  auto record = [](std::string_view id) { return R"({"schedule_id":")" + std::string(id) + "\"}"; };
  auto sized = [](std::string_view body, std::string_view eol = "\r\n") {
    return "Content-Length: " + std::to_string(body.size()) + std::string(eol) + std::string(eol) + std::string(body);
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n", chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string reply;
    std::string want;  // the record's id, or the start of the error
  } cases[] = {
      {ok + sized(record("len")), "len"},
      {chunked + chunk(R"({"sched)", ";x=1") + chunk(R"(ule_id":"chunks"})") + "0\r\nX-Trailer: 1\r\n\r\n", "chunks"},
      {ok + "\r\n" + record("until-close"), "until-close"},
      {"HTTP/1.0 200 OK\r\n\r\n" + record("old"), "old"},
      {"HTTP/1.1 100 Continue\r\n\r\n" + ok + sized(record("interim")), "interim"},
      {"HTTP/1.1 200 OK\n" + sized(record("bare-lf"), "\n"), "bare-lf"},
      {ok + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk(gzip) + "0\r\n\r\n", "gz"},
      {chunked + "40\r\n" + R"({"schedule_id":)", "failed to read response: "},
      {chunked + "zz\r\n{}\r\n0\r\n\r\n", "failed to read response: "},
      {ok + "Content-Encoding: gzip\r\n" + sized("not gzipped!"), "failed to read response: "},
      {ok + "Content-Length: 30\r\n\r\n" + R"({"schedule_id":)", "failed to read response: "},
  };
  for (const auto& k : cases) {
    RawServer server(k.reply, false);
    Client c = client(server.url(), "k", 5s);
    auto got = c.GetResult("x");
    const std::string text = got ? got->ScheduleID : got.error().message;
    EXPECT_TRUE(text.starts_with(k.want)) << k.reply << "\n  got: " << text;
  }
}

// Without libcurl, plain HTTP still works; what needs the library says so.
TEST(Client, WithoutLibcurl) {
  const char* none = "libquarn-no-such-curl.so.4";
  Server server(answer(200, R"({"schedule_id":"plain"})"));
  Client plain{server.url(), "k", NewTransportWithLibrary(5s, none, true)};
  EXPECT_EQ(errorOf(plain.GetResult("x")), "<ok>");

  struct Case {
    std::string base;
    bool sockets;
    std::string want;
  } cases[] = {
      {"https://127.0.0.1:1", true, "request failed: Delete \"https://127.0.0.1:1/schedules/recurring/x\": "},
      {"http://127.0.0.1:1", false, "request failed: Delete \"http://127.0.0.1:1/schedules/recurring/x\": "},
  };
  for (const auto& k : cases) {
    Client c{k.base, "k", NewTransportWithLibrary(300ms, none, k.sockets)};
    std::string err = errorOf(c.DeleteRecurringSchedule("x"));
    EXPECT_EQ(err, k.want + "libcurl could not be loaded: " + none + ": cannot open shared object file: No such file or directory");
  }
}

// A certificate the system does not trust is refused before any request.
TEST(Client, SelfSignedCertificatesAreRefused) {
  char dir[] = "/tmp/quarn-tls-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string cert = std::string(dir) + "/cert.pem", key = std::string(dir) + "/key.pem";
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                           "-addext subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert +
                           " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0) << "openssl could not make a certificate";

  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  std::atomic<int> requests{0};
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("[]", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  const std::string url = "https://127.0.0.1:" + std::to_string(port);
  Client c{url, "k", NewCurlTransport(5s)};
  std::string err = errorOf(c.ListResults());
  EXPECT_TRUE(err.starts_with("request failed: Get \"" + url + "/results\": ")) << err;
  EXPECT_EQ(requests, 0);

  // A plain-HTTP answer redirecting there hands the next hop to libcurl,
  // which refuses the certificate the same way.
  Server plain([&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", url + "/moved");
  });
  Client redirected = NewClient(plain.url(), "k");
  err = errorOf(redirected.ListResults());
  EXPECT_TRUE(err.starts_with("request failed: Get \"" + url + "/moved\": ")) << err;
  EXPECT_EQ(requests, 0);

  server.stop();
  thread.join();
  std::filesystem::remove_all(dir);
}

// A reply far larger than any buffer arrives whole and decodes in order.
TEST_P(Transports, LargeRepliesArriveWhole) {
  const int records = 200000;
  std::string body = "[";
  for (int i = 0; i < records; ++i) {
    if (i) body += ',';
    body += R"({"schedule_id":"s)" + std::to_string(i) + R"(","message":")" + std::string(100, 'x') + "\"}";
  }
  body += ']';
  ASSERT_GT(body.size(), 25u << 20);
  Server server(answer(200, body));
  Client c = client(server.url(), "k", 30s);
  auto got = c.ListResults();
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), static_cast<size_t>(records));
  EXPECT_EQ(got->front().ScheduleID, "s0");
  EXPECT_EQ(got->back().ScheduleID, "s" + std::to_string(records - 1));
  EXPECT_EQ(got->back().Message.size(), 100u);
}

TEST_P(Transports, ProxiesFromTheEnvironment) {
  Server proxy(answer(200, R"({"id":"via proxy"})"));
  const char* names[] = {"HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    unsetenv(n);
  }

  struct Case {
    const char* var;
    const char* noProxy;
    bool viaProxy;
  } cases[] = {
      {"HTTP_PROXY", nullptr, true},
      {"http_proxy", nullptr, true},
      {"HTTP_PROXY", "quarn.invalid", false},
      {"http_proxy", "quarn.invalid", false},
  };
  for (const auto& k : cases) {
    setenv(k.var, proxy.url().c_str(), 1);
    if (k.noProxy) setenv("NO_PROXY", k.noProxy, 1);
    Client c = client("http://quarn.invalid", "k", 2s);
    std::size_t before = proxy.seen().size();
    auto got = c.GetResult("a b");
    if (k.viaProxy) {
      ASSERT_EQ(errorOf(got), "<ok>") << k.var;
      EXPECT_EQ(proxy.seen().back().target, "http://quarn.invalid/results/a%20b");
    } else {
      EXPECT_FALSE(got.has_value()) << k.var;  // a direct attempt cannot resolve the name
      EXPECT_EQ(proxy.seen().size(), before) << k.var;
    }
    unsetenv(k.var);
    unsetenv("NO_PROXY");
  }

  // Loopback is never sent through a proxy.
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  Client local = client(proxy.url(), "k");
  EXPECT_EQ(errorOf(local.GetResult("x")), "<ok>");
  unsetenv("HTTP_PROXY");

  for (const auto& [n, v] : saved)
    if (v) setenv(n.c_str(), v->c_str(), 1);
}

}  // namespace
}  // namespace quarn::client
