#include "service/deliver.h"

#include <string>

#include <gtest/gtest.h>

#include "support/scripted_server.h"

namespace quarn::service {
namespace {

// What the operator is told at start names the first thing wrong with the
// URL.
TEST(DeliveryURL, RefusedWithTheReason) {
  struct Case {
    std::string url, why;
  } cases[] = {
      {"host:8080/x", "has no scheme"},
      {"ftp://host/x", "must use http or https"},
      {"HTTP://host/x", "must use http or https"},
      {"http://", "needs a host (and no user part)"},
      {"http:///x", "needs a host (and no user part)"},
      {"http://user:pw@host/x", "needs a host (and no user part)"},
      {"http://[::1/x", "has a malformed host"},
      {"http://[::1]x/x", "has a malformed host"},
      {"http://host:/x", "has a malformed host, port or path"},
      {"http://host:8o/x", "has a malformed host, port or path"},
      {"http://host:70000/x", "has a malformed host, port or path"},
      {"http://host/a b", "has a malformed host, port or path"},
      {"http://host/a\r\nX: y", "has a malformed host, port or path"},
  };
  for (const auto& c : cases) {
    auto made = Deliverer::Make(c.url);
    ASSERT_FALSE(made.has_value()) << c.url;
    EXPECT_EQ(made.error().message, "delivery URL \"" + c.url + "\" " + c.why);
  }
}

// The request goes to the URL's path and query (a fragment is not sent)
// with the URL's authority as its Host.
TEST(DeliveryURL, TheRequestNamesTheURLsTargetAndHost) {
  struct Case {
    std::string suffix, target;
  } cases[] = {
      {"/hook?x=1", "/hook?x=1"},
      {"", "/"},
      {"?q=1", "/?q=1"},
      {"/p#part", "/p"},
  };
  for (const auto& c : cases) {
    quarn::testing::ScriptedServer endpoint(
        [](const quarn::testing::RecordedRequest&) { return quarn::testing::Reply{204, "", "text/plain"}; });
    auto deliverer = Deliverer::Make(endpoint.BaseURL() + c.suffix);
    ASSERT_TRUE(deliverer.has_value()) << c.suffix;
    service::Run run{{"s1", "one-time", "r1", "agent-1", "hi", "2025-11-12T19:30:00Z"}, "user"};
    ASSERT_TRUE((*deliverer)->Deliver(run).has_value()) << c.suffix;
    auto requests = endpoint.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].Header("Host"), endpoint.BaseURL().substr(7));
  }
}

}  // namespace
}  // namespace quarn::service
