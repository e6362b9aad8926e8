#include "client/client.h"

#include <cstdlib>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <zlib.h>

#include "common/quote.h"
#include "records/pieces.h"
#include "servers.h"
#include "support/memory.h"

namespace quarn::client {
namespace {

using namespace http;
using namespace records;

// The tests that follow run over both ways a request can go: our own
// sockets (plain HTTP without a proxy) and libcurl (everything else).
struct Kind {
  const char* name;
  bool sockets;
};

class Transports : public ::testing::TestWithParam<Kind> {
 protected:
  Client client(std::string base, std::string key, std::chrono::milliseconds timeout = 10s) {
    TransportOptions o;
    o.timeout = timeout;
    return client(std::move(base), std::move(key), std::move(o));
  }
  Client client(std::string base, std::string key, TransportOptions o) {
    o.sockets = GetParam().sockets;
    return Client{std::move(base), std::move(key), NewTransport(std::move(o))};
  }
};

INSTANTIATE_TEST_SUITE_P(Client, Transports, ::testing::Values(Kind{"sockets", true}, Kind{"libcurl", false}),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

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
  EXPECT_EQ((*got)->ID, "o1");
  EXPECT_EQ((*got)->CreatedAt.MarshalJSON().value(), R"("2025-11-12T19:30:00Z")");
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
  int self = 0;
  Server server([&](const httplib::Request& req, httplib::Response& res) {
    const std::string& p = req.path;
    if (p.starts_with("/sub/") || p.starts_with("/up/")) {
      res.status = 302;
      res.set_header("Location", std::string(p.starts_with("/sub/") ? "http://api.localhost:" : "http://localhost:") +
                                     std::to_string(self) + "/final");
    } else if (p.starts_with("/r3")) {
      res.status = std::stoi(p.substr(2, 3));
      res.set_header("Location", "/final");
      if (res.status == 300) res.set_content("choose", "text/plain");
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
  self = server.port();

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

  // A 3xx that is not followed is an answer like any other, its body whole.
  Client choices = client(server.url() + "/r300", "KEY");
  EXPECT_EQ(errorOf(choices.GetResult("x")), "API error (status 300): choose");

  // Credentials stay with the host they were meant for.
  Client cross = client(server.url() + "/cross", "KEY");
  ASSERT_EQ(errorOf(cross.GetResult("x")), "<ok>");
  EXPECT_EQ(other.seen().back().target, "/somewhere");
  EXPECT_EQ(other.seen().back().header("Authorization"), "<none>");
  // A subdomain of the first host gets them, its parent does not.
  for (auto [base, want] : {std::pair{server.url("localhost") + "/sub", "Bearer KEY"},
                            std::pair{server.url("api.localhost") + "/up", "<none>"}}) {
    Client c = client(base, "KEY");
    ASSERT_EQ(errorOf(c.GetResult("x")), "<ok>") << base;
    EXPECT_EQ(server.seen().back().target, "/final") << base;
    EXPECT_EQ(server.seen().back().header("Authorization"), want) << base;
  }
  // Nor do they follow a change of port on the same host.
  Client sibling = client(server.url() + "/sibling", "KEY");
  ASSERT_EQ(errorOf(sibling.GetResult("x")), "<ok>");
  EXPECT_EQ(other.seen().back().target, "/same-host");
  EXPECT_EQ(other.seen().back().header("Authorization"), "<none>");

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
    const std::string text = got ? std::string((*got)->ScheduleID) : got.error().message;
    EXPECT_TRUE(text.starts_with(k.want)) << k.reply << "\n  got: " << text;
  }
}

TransportOptions withLibrary(std::chrono::milliseconds timeout, const char* curl, bool sockets) {
  TransportOptions o;
  o.timeout = timeout;
  o.curlLibrary = curl;
  o.sockets = sockets;
  return o;
}

// Without libcurl, plain HTTP and HTTPS still work; what needs the library
// says so.
TEST(Client, WithoutLibcurl) {
  const char* none = "libquarn-no-such-curl.so.4";
  Server server(answer(200, R"({"schedule_id":"plain"})"));
  Client plain{server.url(), "k", NewTransport(withLibrary(5s, none, true))};
  EXPECT_EQ(errorOf(plain.GetResult("x")), "<ok>");

  const std::string missing =
      std::string("libcurl could not be loaded: ") + none + ": cannot open shared object file: No such file or directory";
  struct Case {
    std::string base;
    bool sockets;
    std::string want;
  } cases[] = {
      {"https://127.0.0.1:1", true, "request failed: Delete \"https://127.0.0.1:1/schedules/recurring/x\": connect to "
                                    "127.0.0.1:1: Connection refused"},
      {"http://127.0.0.1:1/a b", true, "request failed: Delete \"http://127.0.0.1:1/a b/schedules/recurring/x\": " + missing},
      {"http://127.0.0.1:1", false, "request failed: Delete \"http://127.0.0.1:1/schedules/recurring/x\": " + missing},
  };
  for (const auto& k : cases) {
    Client c{k.base, "k", NewTransport(withLibrary(5s, none, k.sockets))};
    EXPECT_EQ(errorOf(c.DeleteRecurringSchedule("x")), k.want);
  }
}

// A reply far larger than any buffer arrives whole and decodes in order.
// A list is decoded while its body arrives; what goes wrong is still told
// as the whole body would tell it: a body cut short or stalled is a read
// failure even when the part that came is already broken JSON, and a
// broken whole body reports the decoder's own offset.
TEST_P(Transports, ListsReadAsTheyArrive) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const std::string broken = R"([{"schedule_id":"a"},{"schedule_id":x}])";
  const std::string good = R"([{"schedule_id":"a"},{"schedule_id":"b"}])";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  auto chunks = [](std::string_view body, std::size_t at) {
    auto chunk = [](std::string_view data) {
      char size[20];
      std::snprintf(size, sizeof size, "%zx;x=1\r\n", data.size());
      return std::string(size) + std::string(data) + "\r\n";
    };
    return chunk(body.substr(0, at)) + chunk(body.substr(at));
  };
  struct Case {
    std::string reply;
    RawServer::Then then;
    std::string want;  // ids, or the start of the error
  } cases[] = {
      {ok + "Content-Length: " + std::to_string(broken.size()) + "\r\n\r\n" + broken, RawServer::Then::Close,
       "failed to parse response: " + DecodeWhole<ExecutionResultList>(broken).error().message},
      {ok + "Content-Length: 1000\r\n\r\n" + broken, RawServer::Then::Close, "failed to read response: "},
      {ok + "Content-Length: 1000\r\n\r\n" + broken, RawServer::Then::Hang, "failed to read response: "},
      {ok + "Content-Length: 1000\r\n\r\n" + good, RawServer::Then::Hang, "failed to read response: "},
      // Bytes past the announced length are not the body's.
      {ok + "Content-Length: " + std::to_string(good.size()) + "\r\n\r\n" + good + "]garbage", RawServer::Then::Close,
       "a b "},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(good.size()) + "\r\n\r\n" + good,
       RawServer::Then::Close, "API error (status 404): " + good},
      // Chunked: no length announced.
      {chunked + chunks(good, 17) + "0\r\nX-Trailer: 1\r\n\r\n", RawServer::Then::Close, "a b "},
      {chunked + chunks(broken, 30) + "0\r\n\r\n", RawServer::Then::Close,
       "failed to parse response: " + DecodeWhole<ExecutionResultList>(broken).error().message},
      {chunked + chunks(broken, 30).substr(0, 60), RawServer::Then::Close, "failed to read response: "},
      {chunked + chunks(broken, 30) + "zz\r\n", RawServer::Then::Close, "failed to read response: "},
      {chunked + chunks(good, 17), RawServer::Then::Hang, "failed to read response: "},
  };
  for (const auto& k : cases) {
    RawServer server(k.reply, k.then);
    Client c = client(server.url(), "k", 300ms);
    auto got = c.ListResults();
    std::string text;
    if (got) {
      for (const auto& r : *got) text += std::string(r.ScheduleID) + " ";
    } else {
      text = got.error().message;
    }
    EXPECT_TRUE(text.starts_with(k.want)) << k.reply << "\n  got: " << text << "\n want: " << k.want;
  }
}

// A list holds little more than its body at every size: its texts packed
// in the body's room and its records beside them, both only as far as they
// are written. A small reply's pages are never rounded up to huge ones
// (2 MiB each), whatever the system does by default; a large one's may be.
// (Through libcurl a body is held whole before it is decoded.) A list whose
// records are lent one at a time holds none of it.
TEST(Client, ListsHoldLittleMoreThanTheirBody) {
  constexpr long kMiB = 1 << 20;
#if defined(__SANITIZE_ADDRESS__)
  constexpr double kShadow = 0.25;  // AddressSanitizer's shadow of what is written, and more
#else
  constexpr double kShadow = 0;
#endif
  struct Case {
    int records;
    long bound(long body) const {
      return (records < 100000 ? body : body * 5 / 4) + static_cast<long>(kShadow * static_cast<double>(body)) + kMiB;
    }
  } cases[] = {{1000}, {10000}, {30000}, {100000}};
  for (const auto& k : cases) {
    std::string body = "[";
    for (int i = 0; i < k.records; ++i) {
      char id[20];
      std::snprintf(id, sizeof id, "ot_%016x", i);
      if (i) body += ',';
      body += R"({"id":")" + std::string(id) +
              R"(","agent_id":"agent-7","message":"Reminder: stand-up in five minutes, then the weekly planning )"
              R"(session","role":"user","execute_at":"2099-01-01T09:00:00Z","created_at":"2026-12-21T22:25:01.)"
              R"(123456Z"})";
    }
    body += ']';
    // Sent from the one copy the server holds; a first list loads what the
    // transport needs.
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                     RawServer::Then::Close);
    TransportOptions o;
    o.timeout = 30s;
    o.sockets = true;
    Client c{server.url(), "k", NewTransport(std::move(o))};
    ASSERT_TRUE(c.ListOneTimeSchedules());
    const long before = quarn::testing::StatusKiB("VmRSS");
    quarn::testing::ResetPeakRSS();
    auto got = c.ListOneTimeSchedules();
    const long grown = (quarn::testing::StatusKiB("VmHWM") - before) << 10;
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->size(), static_cast<std::size_t>(k.records));
    EXPECT_LT(grown, k.bound(static_cast<long>(body.size()))) << k.records << " records";

    // Lent one at a time, the records hold nothing of it: the body goes
    // through a window of about one read (2 MiB) at every size.
    const long beforeLent = quarn::testing::StatusKiB("VmRSS");
    quarn::testing::ResetPeakRSS();
    std::size_t lent = 0;
    auto streamed = c.StreamOneTimeSchedules([&](const auto& r) {
      lent += r.ID.size() == 19;
      return true;
    });
    const long grownLent = (quarn::testing::StatusKiB("VmHWM") - beforeLent) << 10;
    ASSERT_TRUE(streamed) << streamed.error().message;
    EXPECT_EQ(streamed->size(), static_cast<std::size_t>(k.records));
    EXPECT_EQ(lent, static_cast<std::size_t>(k.records));
    EXPECT_LT(grownLent, 3 * kMiB) << k.records << " records lent";
  }
}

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

// gzip of `head` and then `size` bytes of `fill` over and over.
std::string gzipOf(std::size_t size, std::string_view fill = std::string_view("\0", 1), std::string head = "") {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string block;
  while (block.size() + fill.size() <= (1 << 20)) block += fill;
  std::string out(size / 64 + 4096, '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  z.next_in = reinterpret_cast<Bytef*>(head.data());
  z.avail_in = static_cast<uInt>(head.size());
  EXPECT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
  for (std::size_t done = 0; done < size; done += block.size()) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    z.avail_in = static_cast<uInt>(std::min(block.size(), size - done));
    EXPECT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
  }
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}


// A reply is bounded after decompression, however it is framed, and so is
// what it decodes to; the bound holds before the memory is taken, for the
// whole process: its peak grows by at most the bound and 32 MiB, whatever
// the server sends (here up to endless, or three times the bound).
TEST_P(Transports, RepliesAreBounded) {
  constexpr std::size_t kMiB = 1u << 20, kCap = 64 * kMiB;
  // A list of empty records: 3 bytes of body each, a record's room each.
  std::string empties;
  while (empties.size() + 3 <= 0xFFFF) empties += "{},";
  const std::string chunk = "FFFF\r\n" + empties + "\r\n";
  Server bomb([zeros = gzipOf(64u << 20)](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(zeros, "application/octet-stream");
  });
  // 257 MiB of "[", compressed to some 260 KB; made once for both transports.
  static const std::string bracketsBody = gzipOf(257 * kMiB, "["), emptiesBody = gzipOf(3 * kCap, "{},", "[");
  Server brackets([&body = bracketsBody](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(body, "application/octet-stream");
  });
  Server gzipEmpties([&body = emptiesBody](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(body, "application/octet-stream");
  });
  RawServer closeDelimited("HTTP/1.1 200 OK\r\n\r\n", RawServer::Then::Endless);
  RawServer hugeChunk("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffff\r\n", RawServer::Then::Endless);
  RawServer announced("HTTP/1.1 200 OK\r\nContent-Length: 314572800\r\n\r\n", RawServer::Then::Endless);
  RawServer announcedList("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kCap) + "\r\n\r\n[",
                          RawServer::Then::Endless, empties);
  RawServer chunkedList("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n[\r\n", RawServer::Then::Endless,
                        chunk);
  RawServer closeDelimitedList("HTTP/1.1 200 OK\r\n\r\n[", RawServer::Then::Endless, empties);
  // One text of invalid bytes, each three once repaired.
  const std::string badBytes(64 << 10, '\xff');
  const std::string capLength = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kCap) + "\r\n\r\n";
  RawServer badList(capLength + R"([{"message":")", RawServer::Then::Endless, badBytes);
  RawServer badRecord(capLength + R"({"message":")", RawServer::Then::Endless, badBytes);
  // A creation time of 60 MiB.
  const std::string longTime = "{\"created_at\":\"" + std::string(60 * kMiB, '0') + "\"}";
  RawServer timeText("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(longTime.size()) + "\r\n\r\n" + longTime,
                     RawServer::Then::Close);
  const std::string zeros(200, '0');
  RawServer errorBody("HTTP/1.1 500 Oops\r\n\r\n", RawServer::Then::Endless, empties);
  // Error bodies up to the bound, shown whole: 1 024 pieces of 64 KiB of
  // '0', or 1 024 chunks of 0xFFFF, or the bound gzipped.
  const std::string piece(64 << 10, '0');
  RawServer errorAnnounced("HTTP/1.1 500 Oops\r\nContent-Length: " + std::to_string(kCap) + "\r\n\r\n",
                           RawServer::Then::Endless, piece, 1024);
  RawServer errorClosed("HTTP/1.1 500 Oops\r\n\r\n", RawServer::Then::Endless, piece, 1024);
  RawServer errorChunked("HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n", RawServer::Then::Endless,
                         "FFFF\r\n" + std::string(0xFFFF, '0') + "\r\n", 1024, "0\r\n\r\n");
  static const std::string zerosBody = gzipOf(kCap, "0");
  Server errorGzip([&body = zerosBody](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_header("Content-Encoding", "gzip");
    res.set_content(body, "application/octet-stream");
  });

  const std::string tooLarge = "failed to read response: response body larger than 64 MiB";
  struct Case {
    std::string base;
    std::size_t maxBody;
    std::string want;
    bool get = false;  // a single record instead of a list
    std::size_t shown = 0;  // the size of the body of '0' the error shows after `want`
    // A list whose records are lent one at a time (as a table takes them)
    // keeps none of them, so one the records of which would not fit is read
    // to its end: where that differs from `want`, what it gives.
    std::string lent = "";
  } cases[] = {
      {bomb.url(), 1u << 20, "failed to read response: response body larger than 1 MiB"},
      {closeDelimited.url(), 1u << 20, "failed to read response: response body larger than 1 MiB"},
      {hugeChunk.url(), 1u << 20, "failed to read response: response body larger than 1 MiB"},
      {announced.url(), kMaxResponseBody, "failed to read response: response body larger than 256 MiB"},
      {brackets.url(), kMaxResponseBody, "failed to read response: response body larger than 256 MiB"},
      {brackets.url(), kMaxResponseBody, "failed to read response: response body larger than 256 MiB", true},
      {gzipEmpties.url(), kCap, tooLarge},
      {gzipEmpties.url(), kCap, tooLarge, true},
      // The body fits, its records do not.
      {announcedList.url(), kCap, "failed to parse response: response larger than 64 MiB once decoded", false, 0,
       "failed to parse response: syntax error at offset 67108864: unexpected end of JSON input"},
      {chunkedList.url(), kCap, tooLarge},
      {closeDelimitedList.url(), kCap, tooLarge},
      {badList.url(), kCap, "failed to parse response: response larger than 64 MiB once decoded"},
      {badRecord.url(), kCap, "failed to parse response: response larger than 64 MiB once decoded", true},
      {timeText.url(), kCap,
       "failed to parse response: parsing time \"" + zeros + "...\": cannot parse \"" + zeros + "...\" as \"-\"", true},
      // An error shows its whole body, which is held once.
      {errorBody.url(), kCap, tooLarge},
      {errorAnnounced.url(), kCap, "API error (status 500): ", false, kCap},
      {errorClosed.url(), kCap, "API error (status 500): ", true, kCap},
      {errorChunked.url(), kCap, "API error (status 500): ", false, 1024 * 0xFFFF},
      {errorGzip.url(), kCap, "API error (status 500): ", true, kCap},
  };
  const auto failure = [](auto got) { return got ? Error{"<ok>"} : std::move(got).error(); };
  for (const auto& k : cases) {
    TransportOptions o;
    o.timeout = 20s;
    o.maxBody = k.maxBody;
    Client c = client(k.base, "k", o);
    const long before = quarn::testing::StatusKiB("VmRSS");
    quarn::testing::ResetPeakRSS();
    // Passed on as a handler does.
    const Error e = Wrap("failed", k.get ? failure(c.GetOneTimeSchedule("x")) : failure(c.ListResults()));
    EXPECT_LT(quarn::testing::StatusKiB("VmHWM") - before, static_cast<long>((k.maxBody + 32 * kMiB) >> 10)) << k.want << k.base;
    const std::string_view m = e.message;
    const std::string lead = "failed: " + k.want;
    if (k.shown > 0) {
      EXPECT_TRUE(m.starts_with(lead)) << m.substr(0, 80);
      EXPECT_EQ(m.size(), lead.size() + k.shown) << k.base;
      EXPECT_EQ(m.find_first_not_of('0', lead.size()), std::string_view::npos) << k.base;
    } else {
      EXPECT_EQ(m, lead) << k.base;
    }
    // Unbounded, each of the first three takes at least 64 MiB.
    if (k.maxBody < kMiB * 2) {
      EXPECT_LT(quarn::testing::StatusKiB("VmHWM") - before, 32 << 10) << k.base;
    }
    if (k.get || k.shown > 0) continue;
    const long beforeLent = quarn::testing::StatusKiB("VmRSS");
    quarn::testing::ResetPeakRSS();
    // On a connection of its own: these servers go on sending past the
    // reply, and serve one connection at a time.
    c = client(k.base, "k", o);
    const Error lent = Wrap("failed", failure(c.StreamResults([](const auto&) { return true; })));
    EXPECT_LT(quarn::testing::StatusKiB("VmHWM") - beforeLent, static_cast<long>((k.maxBody + 32 * kMiB) >> 10))
        << "lent: " << k.want << k.base;
    EXPECT_EQ(lent.message, "failed: " + (k.lent.empty() ? k.want : k.lent)) << "lent: " << k.base;
  }
}

// Exactly HTTP_PROXY, HTTPS_PROXY and NO_PROXY, in either case, choose a
// proxy; ALL_PROXY does not.
TEST_P(Transports, ProxiesFromTheEnvironment) {
  Server proxy(answer(200, R"({"id":"via proxy"})"));
  RawServer tunnel("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false);
  ScopedEnv clean{{"HTTP_PROXY", nullptr}, {"http_proxy", nullptr},  {"HTTPS_PROXY", nullptr}, {"https_proxy", nullptr},
                  {"NO_PROXY", nullptr},   {"no_proxy", nullptr},    {"ALL_PROXY", nullptr},   {"all_proxy", nullptr}};
  const std::string viaProxy = proxy.url(), viaTunnel = tunnel.url();

  struct Case {
    const char* var;
    std::string value;
    const char* noProxy;  // NO_PROXY, or nullptr
    std::string base;
    bool proxied;
  } cases[] = {
      {"HTTP_PROXY", viaProxy, nullptr, "http://quarn.invalid", true},
      {"http_proxy", viaProxy, nullptr, "http://quarn.invalid", true},
      {"HTTP_PROXY", viaProxy, "quarn.invalid", "http://quarn.invalid", false},
      {"http_proxy", viaProxy, "other.invalid,.quarn.invalid", "http://quarn.invalid", false},
      {"ALL_PROXY", viaProxy, nullptr, "http://quarn.invalid", false},
      {"all_proxy", viaTunnel, nullptr, "https://quarn.invalid", false},
      {"HTTPS_PROXY", viaProxy, nullptr, "http://quarn.invalid", false},
      {"HTTP_PROXY", viaTunnel, nullptr, "https://quarn.invalid", false},
      {"HTTPS_PROXY", viaTunnel, nullptr, "https://quarn.invalid", true},
      {"https_proxy", viaTunnel, nullptr, "https://quarn.invalid", true},
      // Names that only look like loopback.
      {"HTTP_PROXY", viaProxy, nullptr, "http://127.evil.test", true},
      {"HTTP_PROXY", viaProxy, nullptr, "http://127.0.0.1.evil.test", true},
      {"HTTP_PROXY", viaProxy, nullptr, "http://localhost.evil.test", true},
  };
  for (const auto& k : cases) {
    ScopedEnv env{{k.var, k.value.c_str()}, {"NO_PROXY", k.noProxy}};
    Client c = client(k.base, "k", 2s);
    const std::size_t before = proxy.seen().size(), tunnels = tunnel.heads().size();
    auto got = c.GetResult("a b");
    const std::string what = std::string(k.var) + " " + k.base;
    if (k.base.starts_with("https:")) {
      // The proxy is asked for a tunnel, which it refuses.
      EXPECT_FALSE(got.has_value()) << what;
      EXPECT_EQ(tunnel.heads().size(), tunnels + (k.proxied ? 1 : 0)) << what;
      if (k.proxied) {
        EXPECT_TRUE(tunnel.heads().back().starts_with("CONNECT quarn.invalid:443 ")) << what;
      }
    } else if (k.proxied) {
      ASSERT_EQ(errorOf(got), "<ok>") << what;
      EXPECT_EQ(proxy.seen().back().target, k.base + "/results/a%20b") << what;
    } else {
      EXPECT_FALSE(got.has_value()) << what;  // a direct attempt cannot resolve the name
      EXPECT_EQ(proxy.seen().size(), before) << what;
    }
  }

  // Loopback is never sent through a proxy: addresses in any form the
  // connection reads, and localhost names.
  ScopedEnv env{{"HTTP_PROXY", "http://127.0.0.1:1"}, {"ALL_PROXY", "http://127.0.0.1:1"}};
  for (const char* host : {"127.0.0.1", "127.1", "localhost", "api.localhost"}) {
    Client local = client(proxy.url(host), "k");
    EXPECT_EQ(errorOf(local.GetResult("x")), "<ok>") << host;
  }
}

// A control byte (NUL and the rest of C0, and DEL) never cuts a URL,
// wherever the URL comes from: the base URL, an id, a Location header, the
// proxy variables. The request fails and nothing more reaches any server.
// (An id is one escaped path segment, its bytes sent as %XX.)
TEST_P(Transports, ControlBytesNeverCutAURL) {
  ScopedEnv clean{{"HTTP_PROXY", nullptr}, {"http_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
                  {"https_proxy", nullptr}, {"NO_PROXY", nullptr},  {"no_proxy", nullptr}};
  Server server(answer(200, R"({"schedule_id":"x"})"));
  RawServer proxy("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", false);
  const std::string port = std::to_string(server.port());
  std::vector<char> bytes;
  for (int b = 0; b < 0x20; ++b) bytes.push_back(static_cast<char>(b));
  bytes.push_back(0x7F);
  for (const char b : bytes) {
    const std::string x(1, b);
    const std::string what = "byte " + std::to_string(static_cast<unsigned char>(b));
    // The base URL, in the path, at its end and in the host.
    struct URLCase {
      std::string base, id;
    } urls[] = {
        {server.url() + "/api" + x, "s1"},
        {"http://127.0.0.1" + x + ".evil.example:" + port, "s1"},
        {server.url() + x, "s1"},
    };
    for (const auto& k : urls) {
      Client c = client(k.base, "k", 2s);
      const std::string err = errorOf(c.DeleteOneTimeSchedule(k.id));
      EXPECT_EQ(err, "failed to create request: parse " + Quote(k.base + "/schedules/one-time/" + k.id) +
                         ": invalid control character in URL")
          << what;
    }
    EXPECT_EQ(server.seen().size(), 0u) << what;

    // A Location with the byte inside (a line break ends the header).
    if (b != '\r' && b != '\n') {
      RawServer redirect("HTTP/1.1 302 Found\r\nLocation: /next" + x + "/cut\r\nContent-Length: 0\r\n\r\n", false);
      Client c = client(redirect.url(), "k", 2s);
      const std::string err = errorOf(c.GetResult("a"));
      const std::string lead = "request failed: Get \"" + redirect.url() + "/results/a\": ";
      EXPECT_TRUE(err.starts_with(lead)) << what << ": " << err;
      if (GetParam().sockets) {
        EXPECT_EQ(err, lead + "failed to parse Location header " + Quote("/next" + x + "/cut") +
                           ": invalid control character in URL")
            << what;
      }
      EXPECT_EQ(redirect.heads().size(), 1u) << what;
    }

    // The proxy variables, which cannot hold a NUL.
    if (b == 0) continue;
    struct ProxyCase {
      const char* var;
      std::string value, noProxy, base;
      std::string cause;
    } proxies[] = {
        {"HTTP_PROXY", proxy.url() + x, "", "http://quarn.invalid", "invalid proxy address " + Quote(proxy.url() + x)},
        {"https_proxy", "http://u:pw@127.0.0.1" + x + ":1", "", "https://quarn.invalid",
         "invalid proxy address " + Quote("http://127.0.0.1" + x + ":1")},
        {"HTTP_PROXY", proxy.url(), "quarn.invalid" + x, "http://quarn.invalid",
         "invalid NO_PROXY " + Quote("quarn.invalid" + x)},
    };
    for (const auto& k : proxies) {
      ScopedEnv env{{k.var, k.value.c_str()}, {"NO_PROXY", k.noProxy.empty() ? nullptr : k.noProxy.c_str()}};
      Client c = client(k.base, "k", 2s);
      const std::string err = errorOf(c.ListResults());
      EXPECT_TRUE(err.starts_with("request failed: Get \"" + k.base + "/results\": " + k.cause)) << what << ": " << err;
      EXPECT_EQ(err.find("pw"), std::string::npos) << err;
    }
    EXPECT_EQ(proxy.heads().size(), 0u) << what;
  }
}

// A request through a proxy that fails there names the proxy (host and
// port, never its credentials) and what it answered, after the usual
// lead-in naming the request.
TEST(Client, ProxyFailuresNameTheProxy) {
  ScopedEnv clean{{"HTTP_PROXY", nullptr}, {"http_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
                  {"https_proxy", nullptr}, {"NO_PROXY", nullptr},  {"no_proxy", nullptr}};
  RawServer forbids("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false);
  RawServer wantsAuth("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                      "Content-Length: 0\r\n\r\n",
                      false);
  RawServer silent("", true);
  RawServer hangsUp("", false);
  const std::string down = "127.0.0.1:" + std::to_string(closedPort());
  struct Case {
    const char* var;
    std::string proxy, base;
    std::string cause;  // the start of what follows the lead-in
    std::string end = "";
  } cases[] = {
      {"HTTPS_PROXY", "http://" + down, "https://svc.invalid", "cannot connect to the proxy " + down + ": "},
      {"HTTP_PROXY", down, "http://svc.invalid", "cannot connect to the proxy " + down + ": "},
      {"HTTPS_PROXY", "http://proxy.invalid:3128", "https://svc.invalid",
       "cannot resolve the proxy proxy.invalid:3128: "},
      {"HTTPS_PROXY", forbids.url(), "https://svc.invalid:21325",
       "the proxy " + forbids.authority() + " refused the tunnel: CONNECT answered 403"},
      {"HTTPS_PROXY", wantsAuth.url(), "https://svc.invalid",
       "the proxy " + wantsAuth.authority() + " wants credentials: CONNECT answered 407"},
      {"https_proxy", "http://agent:s3cret@" + wantsAuth.authority(), "https://svc.invalid",
       "the proxy " + wantsAuth.authority() + " refused the credentials given: CONNECT answered 407"},
      {"HTTPS_PROXY", silent.url(), "https://svc.invalid", "no answer from the proxy " + silent.authority() + " to CONNECT: "},
      {"HTTPS_PROXY", hangsUp.url(), "https://svc.invalid",
       "no answer from the proxy " + hangsUp.authority() + " to CONNECT: "},
      {"HTTP_PROXY", silent.url(), "http://svc.invalid", "", " (through the proxy " + silent.authority() + ")"},
  };
  for (const auto& k : cases) {
    ScopedEnv env{{k.var, k.proxy.c_str()}};
    TransportOptions o;
    o.timeout = 500ms;
    Client c{k.base, "k", NewTransport(o)};
    const std::string err = errorOf(c.ListResults());
    const std::string lead = "request failed: Get \"" + k.base + "/results\": ";
    EXPECT_TRUE(err.starts_with(lead + k.cause)) << k.proxy << "\n  got: " << err;
    EXPECT_TRUE(err.ends_with(k.end)) << err;
    EXPECT_EQ(err.find("s3cret"), std::string::npos) << err;
    EXPECT_EQ(err.find("agent"), std::string::npos) << err;
  }
}

// "localhost" and names under it are loopback without asking a resolver;
// other names go to the one given.
TEST(Client, LoopbackNamesNeedNoResolver) {
  Server server(answer(200, R"({"schedule_id":"here"})"));
  int lookups = 0;
  TransportOptions o;
  o.timeout = 5s;
  o.resolver = [&](const std::string& host, const std::string&, const Deadline&) -> Result<std::vector<Address>> {
    ++lookups;
    return Fail("lookup " + host + ": no resolver here");
  };
  for (const std::string host : {"localhost", "api.localhost", "LocalHost"}) {
    Client c{server.url(host), "k", NewTransport(o)};
    EXPECT_EQ(errorOf(c.GetResult("x")), "<ok>") << host;
  }
  EXPECT_EQ(lookups, 0);
  const std::string other = "http://quarn.test:" + std::to_string(server.port());
  Client c{other, "k", NewTransport(o)};
  EXPECT_EQ(errorOf(c.GetResult("x")),
            "request failed: Get \"" + other + "/results/x\": lookup quarn.test: no resolver here");
  EXPECT_EQ(lookups, 1);
}

}  // namespace
}  // namespace quarn::client
