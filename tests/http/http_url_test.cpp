#include "http/http_url.h"

#include <gtest/gtest.h>

namespace quarn::http {
namespace {

TEST(ParseHTTPURL, WhatGoesOverOurSockets) {
  struct Case {
    std::string url;
    std::string host, port, hostHeader, target;
    bool tls = false;
  } cases[] = {
      {"https://Schedules.Example/r", "schedules.example", "443", "schedules.example", "/r", true},
      {"HTTPS://h:443?x", "h", "443", "h", "/?x", true},
      {"https://[::1]:8443/", "::1", "8443", "[::1]:8443", "/", true},
      {"https://h:80/", "h", "80", "h:80", "/", true},
      {"http://127.0.0.1:8080/schedules/one-time", "127.0.0.1", "8080", "127.0.0.1:8080", "/schedules/one-time"},
      {"HTTP://Example.COM/a?b=%zz&c", "example.com", "80", "example.com", "/a?b=%zz&c"},
      {"http://h:80", "h", "80", "h", "/"},
      {"http://h?q=1", "h", "80", "h", "/?q=1"},
      {"http://h/x#frag/results", "h", "80", "h", "/x"},
      {"http://[::1]:9/r", "::1", "9", "[::1]:9", "/r"},
      {"http://h:00443//results/a%2Fb", "h", "443", "h:443", "//results/a%2Fb"},
      {"http://my_host.local/./../p", "my_host.local", "80", "my_host.local", "/./../p"},
  };
  for (const auto& k : cases) {
    auto got = ParseHTTPURL(k.url);
    ASSERT_TRUE(got) << k.url;
    EXPECT_EQ(got->host, k.host) << k.url;
    EXPECT_EQ(got->port, k.port) << k.url;
    EXPECT_EQ(got->hostHeader, k.hostHeader) << k.url;
    EXPECT_EQ(got->target, k.target) << k.url;
    EXPECT_EQ(got->tls, k.tls) << k.url;
  }
}

// Everything else is libcurl's to encode, check or refuse.
TEST(ParseHTTPURL, LeftToLibcurl) {
  for (const char* url : {"https://u@h/", "httpss://h/", "https:/h", "http://user:pw@h/", "http://h:/", "http://h:0/", "http://h:65536/",
                          "http://h:123456/", "http://h:8a/", "http:///x", "http://[::1/", "http://[fe80::1%25eth0]/",
                          "http://[::1]x/", "http://h\xc3\xa9.example/", "http://h/a b", "http://h/\xc3\xa9",
                          "http://h/\t", "http://h/\x7f", "ftp://h/", "http:/h/", "http:h"})
    EXPECT_FALSE(ParseHTTPURL(url)) << url;
}

TEST(ResolveReference, Table) {
  const std::string base = "http://a/b/c/d;p?q";
  struct Case {
    std::string ref, want;
  } cases[] = {
      // The normal and abnormal examples of the URI standard.
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"},
      {"g#s", "http://a/b/c/g"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      // What servers send.
      {"https://other.example:8443/x/../y?z", "https://other.example:8443/y?z"},
      {"/final", "http://a/final"},
  };
  for (const auto& k : cases) EXPECT_EQ(ResolveReference(base, k.ref), k.want) << k.ref;
  EXPECT_EQ(ResolveReference("http://h:1", "x"), "http://h:1/x");
  EXPECT_EQ(ResolveReference("http://h:1/p#frag", "?q"), "http://h:1/p?q");
}

}  // namespace
}  // namespace quarn::http
