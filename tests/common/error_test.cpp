#include "common/error.h"

#include <string>

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Lead-ins go before a message where it lies while its room lasts; a text
// without that room, or past it, moves once and then has as much again.
TEST(LeadRoom, LeadInsGoBeforeTheTextWhereItLies) {
  struct Case {
    const char* name;
    bool reserved;      // made by LeadRoom::Reserve
    std::size_t bytes;  // of text
    std::size_t leads;  // lead-ins of 100 bytes put before it
    std::size_t moves;  // times the text may move at most: once a room's worth
  } cases[] = {
      {"reserved, a few lead-ins", true, 3 << 20, 3, 0},
      {"reserved, lead-ins filling the room", true, 1000, 10, 0},
      {"reserved, lead-ins past the room", true, 1000, 30, 2},
      {"reserved, empty text", true, 0, 3, 0},
      {"plain short text", false, 10, 3, 1},
      {"plain long text", false, 1 << 20, 25, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    if (c.reserved) text = LeadRoom::Reserve(c.bytes);
    text.append(c.bytes, 'x');
    std::string want(c.bytes, 'x');
    std::size_t moves = 0;
    for (std::size_t i = 0; i < c.leads; ++i) {
      const std::string lead = std::string(99, static_cast<char>('a' + i % 26)) + ":";
      const char* before = text.data();
      LeadRoom::Put(text, lead);
      moves += text.data() != before;
      want.insert(0, lead);
    }
    EXPECT_TRUE(text == want);
    EXPECT_LE(moves, c.moves);
  }
}

// Passed up through Wrap as a handler passes an error: each level's lead-in
// and ": ", and a long message made with room is never copied.
TEST(LeadRoom, WrapPutsEachLeadInPlace) {
  std::string body = LeadRoom::Reserve(1 << 20);
  body.append(1 << 20, '0');
  LeadRoom::Put(body, "API error (status 500): ");
  const char* at = body.data();
  Error e = Wrap("failed to list schedules", Error{std::move(body)});
  e = Wrap("outer", std::move(e));
  EXPECT_EQ(e.message.data(), at);
  EXPECT_TRUE(e.message == "outer: failed to list schedules: API error (status 500): " + std::string(1 << 20, '0'));
  EXPECT_EQ(Wrap("lead", Error{"inner"}).message, "lead: inner");
  const Error kept{"inner"};
  EXPECT_EQ(Wrap("lead", kept).message, "lead: inner");
  EXPECT_EQ(kept.message, "inner");
}

}  // namespace
}  // namespace quarn
