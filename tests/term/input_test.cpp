#include "term/input.h"

#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace quarn::term {
namespace {

// What ReadFirstLine makes of `input` arriving through a pipe.
Result<std::string> readFromPipe(const std::string& input) {
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  if (pipe(fds) != 0) return Fail("pipe");
  // A writer of its own, so input larger than the pipe's buffer cannot block.
  std::thread writer([&] {
    for (std::size_t at = 0; at < input.size();) {
      const ssize_t n = write(fds[1], input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  });
  auto line = ReadFirstLine(fds[0]);
  close(fds[0]);  // the writer of an over-long line stops at the closed pipe
  writer.join();
  return line;
}

TEST(ReadFirstLine, Cases) {
  const std::string longest(kMaxInputLine, 'k');
  struct Case {
    std::string input;
    std::string want;   // the line, when error is empty
    std::string error;
  } cases[] = {
      {"qk_live_0123\n", "qk_live_0123", ""},
      {"qk_live_0123", "qk_live_0123", ""},  // no line end at all
      {"first\nsecond\n", "first", ""},
      {"crlf\r\n", "crlf", ""},
      {" spaced key \t\n", " spaced key \t", ""},  // nothing but the line end is taken off
      {"inner\rcr\n", "inner\rcr", ""},
      {longest + "\n", longest, ""},
      {"\n", "", "the first line of standard input is empty"},
      {"\r\nkey\n", "", "the first line of standard input is empty"},
      {"\nkey\n", "", "the first line of standard input is empty"},
      {"", "", "standard input is empty"},
      {longest + "k\n", "", "the first line of standard input is longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    auto got = readFromPipe(c.input);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
    }
  }
  auto none = ReadFirstLine(-1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "standard input is not available");
}

}  // namespace
}  // namespace quarn::term
