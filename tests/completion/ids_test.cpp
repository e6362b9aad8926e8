// Completion of schedule ids, in-process over the real tree: what the
// service's lists turn into, and that nothing is offered (or printed) when
// the configuration or the service fails.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "client/client.h"
#include "support/process.h"
#include "support/program.h"

namespace quarn::cmd {
namespace {

// Answers every request with one reply (or one failure) and counts them.
class ListTransport : public http::Transport {
 public:
  ListTransport(std::vector<std::string>& urls, const http::HTTPResponse& reply, const std::optional<Error>& failure)
      : urls_(urls), reply_(reply), failure_(failure) {}
  Result<http::HTTPResponse> Do(const http::HTTPRequest& request) override {
    urls_.push_back(request.method + " " + request.url);
    if (failure_) return std::unexpected(*failure_);
    return reply_;
  }

 private:
  std::vector<std::string>& urls_;
  const http::HTTPResponse& reply_;
  const std::optional<Error>& failure_;
};

std::string oneTime(const std::string& id, const std::string& message, const std::string& createdAt) {
  return R"({"id":")" + id + R"(","agent_id":"a","message":)" + message +
         R"(,"role":"user","execute_at":"2030-01-01T00:00:00Z","created_at":")" + createdAt + R"("})";
}

class IDs : public ::testing::Test {
 protected:
  void SetUp() override {
    configure("api_key: key-0123456789abcdef\nbase_url: http://svc.test\n");
  }

  void configure(const std::string& yaml) {
    const std::string dir = home.path() + "/.quarn-tolvane";
    std::filesystem::create_directories(dir);
    testing::WriteFile(dir + "/config.yaml", yaml);
  }

  testing::Outcome complete(std::vector<std::string> words) {
    words.insert(words.begin(), "__complete");
    return testing::RunProgram(words, home.path(), [this](std::string baseURL, std::string apiKey) {
      return client::Client{std::move(baseURL), std::move(apiKey), std::make_unique<ListTransport>(urls, reply, failure)};
    });
  }

  testing::TempDir home;
  std::vector<std::string> urls;
  http::HTTPResponse reply{200, "[]"};
  std::optional<Error> failure;
};

TEST_F(IDs, EachCommandOffersItsListNewestFirst) {
  const std::string schedules =
      "[" + oneTime("ot_old", R"("first")", "2026-01-01T10:00:00Z") + "," +
      // Later as an instant, though its wall clock reads earlier.
      oneTime("ot_new", R"("third")", "2026-01-01T09:30:00-02:00") + "," +
      oneTime("ot_mid", R"("second")", "2026-01-01T10:00:00.5Z") + "]";
  const std::string recurring =
      R"([{"id":"rc_1","agent_id":"a","message":"daily","role":"user","cron":"0 9 * * *","created_at":"2026-01-01T10:00:00Z"},)"
      R"({"id":"rc_2","agent_id":"a","message":"weekly","role":"user","cron":"0 9 * * 1","created_at":"2026-02-01T10:00:00Z"}])";
  // Runs of the same schedule repeat its id; its newest run describes it.
  const std::string results =
      R"([{"schedule_id":"ot_a","schedule_type":"one-time","run_id":"r1","agent_id":"a","message":"a then","executed_at":"2026-01-01T10:00:00Z"},)"
      R"({"schedule_id":"rc_b","schedule_type":"recurring","run_id":"r2","agent_id":"a","message":"b","executed_at":"2026-01-01T11:00:00.25Z"},)"
      R"({"schedule_id":"ot_a","schedule_type":"one-time","run_id":"r3","agent_id":"a","message":"a now","executed_at":"2026-01-01T12:00:00Z"}])";
  struct Case {
    std::vector<std::string> words;
    std::string body, url, out;
  } cases[] = {
      {{"onetime", "get", ""}, schedules, "GET http://svc.test/schedules/one-time",
       "ot_new\tthird\not_mid\tsecond\not_old\tfirst\n:6\n"},
      // Written in the same second: the later record is the newer.
      {{"onetime", "get", ""},
       "[" + oneTime("ot_x", R"("x")", "2026-01-01T10:00:00Z") + "," + oneTime("ot_y", R"("y")", "2026-01-01T10:00:00Z") + "]",
       "GET http://svc.test/schedules/one-time", "ot_y\ty\not_x\tx\n:6\n"},
      {{"send", "delete", "ot_m"}, schedules, "GET http://svc.test/schedules/one-time", "ot_mid\tsecond\n:6\n"},
      {{"recurring", "get", ""}, recurring, "GET http://svc.test/schedules/recurring", "rc_2\tweekly\nrc_1\tdaily\n:6\n"},
      {{"recurring", "delete", "rc_1"}, recurring, "GET http://svc.test/schedules/recurring", "rc_1\tdaily\n:6\n"},
      {{"results", "get", ""}, results, "GET http://svc.test/results", "ot_a\ta now\nrc_b\tb\n:6\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words[1]);
    urls.clear();
    reply.body = c.body;
    testing::Outcome o = complete(c.words);
    EXPECT_TRUE(o.status.has_value());
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(urls, std::vector<std::string>{c.url});
    // The shells keep this order instead of sorting.
    EXPECT_EQ(o.err, "Completion ended with directive: CompletionNoFiles, CompletionKeepOrder\n");
  }

  // Without descriptions, the ids alone.
  reply.body = recurring;
  EXPECT_EQ(testing::RunProgram({"__completeNoDesc", "recurring", "get", ""}, home.path(),
                                [this](std::string b, std::string k) {
                                  return client::Client{std::move(b), std::move(k),
                                                        std::make_unique<ListTransport>(urls, reply, failure)};
                                }).out,
            "rc_2\nrc_1\n:6\n");
}

// A service listing far more ids than a shell can show: the newest 100 that
// fit what is typed are offered, each once, and the work is linear in the
// list (offering 80 000 ids once took 12 s, comparing each with every other).
TEST_F(IDs, LongListsOfferTheNewestHundredQuickly) {
  // At one second per record the list spans almost three days: the last index, 239999, becomes
  // 2026-01-03T18:39:59Z.
  constexpr int kIds = 240000;
  auto id = [](const char* prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%06d", prefix, i);
    return std::string(text);
  };
  // One second apart, oldest first, as the service lists them.
  auto at = [](int i) {
    char text[32];
    std::snprintf(text, sizeof text, "2026-01-%02dT%02d:%02d:%02dZ", 1 + i / 86400, i / 3600 % 24, i / 60 % 60, i % 60);
    return std::string(text);
  };
  std::string schedules = "[", results = "[";
  schedules.reserve(kIds * 64);
  results.reserve(kIds * 80);
  for (int i = 0; i < kIds; ++i) {
    const std::string when = at(i);
    schedules.append(i ? ",{\"id\":\"" : "{\"id\":\"").append(id("ot_", i));
    schedules.append("\",\"message\":\"m\",\"created_at\":\"").append(when).append("\"}");
    // Runs of 150 schedules over and over: each id thousands of times.
    results.append(i ? ",{\"schedule_id\":\"" : "{\"schedule_id\":\"").append(id("rc_", i % 150));
    results.append("\",\"message\":\"run ").append(std::to_string(i));
    results.append("\",\"executed_at\":\"").append(when).append("\"}");
  }
  schedules += "]";
  results += "]";

  // Builds the expected output by counting down from the newest index, then adds the directive
  // line.
  auto expect = [](auto first, int count, auto line) {
    std::string out;
    for (int k = 0; k < count; ++k) out += line(first - k);
    return out + ":6\n";
  };
  // The prefix "ot_0001" fits exactly the indexes 100 to 199, so counting down from 199 gives all
  // hundred. In the results, 240000 is a multiple of 150, so the newest hundred runs map to ids
  // 149 down to 50 without a repeat.
  struct Case {
    const char* what;
    std::vector<std::string> words;
    const std::string& body;
    std::string out;
  } cases[] = {
      {"the newest", {"onetime", "get", ""}, schedules,
       expect(kIds - 1, 100, [&](int i) { return id("ot_", i) + "\tm\n"; })},
      {"the newest that fit", {"onetime", "get", "ot_0001"}, schedules,
       expect(199, 100, [&](int i) { return id("ot_", i) + "\tm\n"; })},
      {"each schedule by its newest run", {"results", "get", ""}, results,
       expect(kIds - 1, 100, [&](int i) { return id("rc_", i % 150) + "\trun " + std::to_string(i) + "\n"; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The large body is copied before the clock starts, so the measured time covers the completion
    // and not this setup.
    reply.body = c.body;
    const auto start = std::chrono::steady_clock::now();
    testing::Outcome o = complete(c.words);
    // A generous limit, meant to catch work that grows with the square of the list and not small
    // differences between machines.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(o.out, c.out);
  }
}

// Ids that are empty, start with a dash, or contain spaces or shell characters are dropped. In the
// output a tab separates id from description and a newline ends the entry, so a message's tab
// becomes a space and its text stops at the first newline. Other control characters and direction
// marks are shown in visible form.
TEST_F(IDs, HostileRecordsOfferOnlyPlainIdsAndHarmlessDescriptions) {
  // é is two bytes; the cut at 47 bytes would fall inside it.
  const std::string longMessage = std::string(46, 'm') + "é and more";
  reply.body = "[" + oneTime("x;reboot", R"("a")", "2026-01-01T10:00:00Z") + "," +
               oneTime("$(id)", R"("b")", "2026-01-01T10:00:01Z") + "," +
               oneTime("two words", R"("c")", "2026-01-01T10:00:02Z") + "," +
               oneTime("-rf", R"("d")", "2026-01-01T10:00:03Z") + "," +
               oneTime("", R"("e")", "2026-01-01T10:00:04Z") + "," +
               oneTime("ot_esc", R"("\u001b]0;pwned\u0007 red\u001b[31m\tand\nmore")", "2026-01-01T10:00:05Z") + "," +
               oneTime("ot_long", "\"" + longMessage + "\"", "2026-01-01T10:00:06Z") + "," +
               oneTime("ot_esc", R"("again")", "2026-01-01T09:00:00Z") + "," +
               oneTime("ot_bidi", R"("pay \u202e0001\u2067\u2028")", "2026-01-01T10:00:07Z") + "]";
  testing::Outcome o = complete({"onetime", "get", ""});
  // Newest first again. The second ot_esc record is an hour older, so its description "again" does
  // not appear.
  EXPECT_EQ(o.out,
            "ot_bidi\tpay \\u202e0001\\u2067\\u2028\n"
            "ot_long\t" + std::string(46, 'm') + "...\n"
            "ot_esc\t^[]0;pwned^G red^[[31m and\n"
            ":6\n");
}

// Only an id a person could type is offered: a service listing ids longer
// than 256 bytes (up to 10 MiB of letters) gets them left out, from every
// list, like ids the shell would have to quote.
TEST_F(IDs, IdsTooLongToTypeAreLeftOut) {
  const std::string longest(256, 'a'), over(257, 'b'), huge(10 << 20, 'c'), triple(768, 'd');
  struct Case {
    std::vector<std::string> words;
    std::string body;
  } cases[] = {
      {{"onetime", "get", ""},
       "[" + oneTime(longest, R"("ok")", "2026-01-01T10:00:00Z") + "," + oneTime(over, R"("x")", "2026-01-01T10:00:01Z") +
           "," + oneTime(huge, R"("x")", "2026-01-01T10:00:02Z") + "," + oneTime(triple, R"("x")", "2026-01-01T10:00:03Z") +
           "]"},
      {{"recurring", "get", ""},
       R"([{"id":")" + longest + R"(","message":"ok","cron":"0 9 * * *","created_at":"2026-01-01T10:00:00Z"},)"
       R"({"id":")" + over + R"(","message":"x","cron":"0 9 * * *","created_at":"2026-01-01T10:00:01Z"},)"
       R"({"id":")" + huge + R"(","message":"x","cron":"0 9 * * *","created_at":"2026-01-01T10:00:02Z"},)"
       R"({"id":")" + triple + R"(","message":"x","cron":"0 9 * * *","created_at":"2026-01-01T10:00:03Z"}])"},
      {{"results", "get", ""},
       R"([{"schedule_id":")" + longest + R"(","message":"ok","executed_at":"2026-01-01T10:00:00Z"},)"
       R"({"schedule_id":")" + over + R"(","message":"x","executed_at":"2026-01-01T10:00:01Z"},)"
       R"({"schedule_id":")" + huge + R"(","message":"x","executed_at":"2026-01-01T10:00:02Z"},)"
       R"({"schedule_id":")" + triple + R"(","message":"x","executed_at":"2026-01-01T10:00:03Z"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    reply.body = c.body;
    // Typing the start of a long id offers it no more than typing nothing.
    for (const std::string& typed : {std::string(), std::string("b"), std::string(200, 'c')}) {
      testing::Outcome o = complete({c.words[0], c.words[1], typed});
      EXPECT_EQ(o.out, typed.empty() ? longest + "\tok\n:6\n" : ":2\n");
    }
  }
}

// A failed completion still succeeds as a command: it offers nothing, prints no error, and keeps
// only the directive against file names, since there is no order to keep.
TEST_F(IDs, NothingWhenTheConfigurationOrTheServiceFails) {
  const std::string quiet = "Completion ended with directive: CompletionNoFiles\n";
  struct Case {
    const char* what;
    int status;
    std::string body;
    bool transportFails;
  } cases[] = {
      {"server error", 500, R"({"error":"boom"})", false},
      {"unauthorised", 401, "", false},
      {"not a list", 200, R"({"id":"ot_1"})", false},
      {"broken JSON", 200, "[{\"id\":", false},
      {"no connection", 0, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    urls.clear();
    reply = {c.status, c.body};
    // Must be reset for each case, because a failure left over from an earlier one would take
    // precedence over the reply.
    failure.reset();
    if (c.transportFails) failure = Error{"request failed: connection refused"};
    testing::Outcome o = complete({"onetime", "get", ""});
    EXPECT_TRUE(o.status.has_value());
    EXPECT_EQ(o.out, ":2\n");
    EXPECT_EQ(o.err, quiet);
    // One request even for a server error or a lost connection, so completion does not retry.
    EXPECT_EQ(urls.size(), 1u);
  }

  // An invalid configuration asks nothing of the service.
  failure.reset();
  // The service would now answer with a usable id, so an empty offer can only come from the
  // configuration. The first file lacks the key and the second has an empty base URL.
  reply = {200, "[" + oneTime("ot_1", R"("m")", "2026-01-01T10:00:00Z") + "]"};
  for (const char* yaml : {"base_url: http://svc.test\n", "api_key: k\nbase_url: ''\n"}) {
    SCOPED_TRACE(yaml);
    configure(yaml);
    urls.clear();
    testing::Outcome o = complete({"onetime", "get", ""});
    EXPECT_EQ(o.out, ":2\n");
    EXPECT_EQ(o.err, quiet);
    EXPECT_TRUE(urls.empty());
  }

  // The one id is typed already, or a flag is being typed: no request.
  configure("api_key: key-0123456789abcdef\nbase_url: http://svc.test\n");
  // The reply still holds ot_1, so with the valid configuration restored, the missing offer comes
  // from the words typed. Flag names are completed without the service.
  urls.clear();
  EXPECT_EQ(complete({"onetime", "get", "ot_1", ""}).out, ":2\n");
  EXPECT_EQ(complete({"onetime", "get", "--"}).out, "--help\thelp for get\n:2\n");
  EXPECT_TRUE(urls.empty());
}

}  // namespace
}  // namespace quarn::cmd
