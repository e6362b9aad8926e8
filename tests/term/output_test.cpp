/*
 * Checks three kinds of output text byte for byte: cut messages, wall-clock timestamps, and detail
 * or empty-list lines. The first two run tables of cases through one call each, while the last
 * collects several writes in a StringOutput and compares them together, so their order counts.
 */
#include "term/output.h"

#include <gtest/gtest.h>


namespace quarn::term {
namespace {

// A cut copy, as a list handler makes of a record's message.
std::string truncated(std::string s, std::size_t maxLen) {
  // The parameter is by value because the cut overwrites its buffer; the result becomes an owning
  // string before that buffer is destroyed.
  return std::string(truncateInPlace(std::span<char>(s), maxLen));
}

TEST(Truncate, ByteLengths) {
  const std::string fifty(50, 'm');
  struct Case {
    std::string s;
    std::size_t maxLen;
    // Over the limit, maxLen - 3 bytes stay and three dots follow: 51 bytes at 50 keep 47, and 4
    // bytes at 3 keep none.
    std::string want;
  } cases[] = {
      {fifty, 50, fifty},
      {fifty + "z", 50, std::string(47, 'm') + "..."},
      {"", 3, ""},
      {"abcd", 3, "..."},
      {"abc", 3, "abc"},
      {"ü" + std::string(49, 'a'), 50, "ü" + std::string(45, 'a') + "..."},  // 50 characters, 51 bytes
      {"aé", 4, "aé"},
      {"日本語", 7, "日\xe6..."},  // the cut falls inside the second character
  };
  for (const Case& c : cases) EXPECT_EQ(truncated(c.s, c.maxLen), c.want) << c.s << " / " << c.maxLen;
  // The limit counts bytes: 2 for the ü, 45 letters and 3 dots make 50, though only 48 characters.
  EXPECT_EQ(truncated("ü" + std::string(49, 'a'), 50).size(), 50u);
}

TEST(DisplayTimestamp, WallClockFields) {
  using namespace std::chrono;
  struct Case {
    // local_seconds carries no zone, so an offset must already be in the value.
    local_seconds wallClock;
    const char* want;
  } cases[] = {
      // 17:30:00Z as written by a service at +02:00 is shown as its 19:30.
      {local_days{2025y / 11 / 12} + 19h + 30min, "2025-11-12 19:30:00"},
      {local_days{year{1} / 1 / 1}, "0001-01-01 00:00:00"},
      {local_days{1969y / 12 / 31} + 23h + 59min + 59s, "1969-12-31 23:59:59"},
      {local_days{9999y / 12 / 31} + 23h + 59min + 59s, "9999-12-31 23:59:59"},
      {local_days{2024y / 2 / 29} + 7h + 5min + 9s, "2024-02-29 07:05:09"},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayTimestamp(c.wallClock), c.want);
}

TEST(DetailLine, ValueExactlyAsReceived) {
  StringOutput out, err;
  // Colour is on here, yet the expected text has no escape sequences.
  Console console{out, err, true};
  DetailLine(console, "Schedule ID:   ", "s1");
  DetailLine(console, "Message:       ", "");
  DetailLine(console, "Message:       ", "50% off\nsecond %s line");
  EmptyListLine(console, "No recurring schedules found");
  // A percent sign must pass through as data, and an empty value still leaves the label's trailing
  // spaces.
  EXPECT_EQ(out.str(),
            "Schedule ID:   s1\n"
            "Message:       \n"
            "Message:       50% off\nsecond %s line\n"
            "No recurring schedules found\n");
}

}  // namespace
}  // namespace quarn::term
