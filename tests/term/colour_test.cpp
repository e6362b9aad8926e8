/*
 * Checks when colour is chosen and what bytes a success line produces. The first test swaps the
 * fake environment for each case, and the second writes to string outputs and compares them
 * exactly.
 */
#include "term/colour.h"

#include <gtest/gtest.h>

#include "env_fake.h"

namespace quarn::term {
namespace {

using testing::FakeEnvironment;
using testing::FakeGetenv;

// An empty NO_COLOR counts as unset, yet doesn't override TERM=dumb. TERM must match "dumb" in
// full, so "dumber" keeps colour.
TEST(DecideColour, EnvironmentThenTerminal) {
  struct Case {
    std::map<std::string, std::string> env;
    bool terminal;
    bool want;
  } cases[] = {
      {{}, true, true},
      {{}, false, false},
      {{{"TERM", "xterm-256color"}}, true, true},
      {{{"NO_COLOR", "1"}}, true, false},
      {{{"NO_COLOR", ""}}, true, true},
      {{{"TERM", "dumb"}}, true, false},
      {{{"TERM", "dumber"}}, true, true},
      {{{"NO_COLOR", ""}, {"TERM", "dumb"}}, true, false},
  };
  for (const Case& c : cases) {
    FakeEnvironment() = c.env;
    EXPECT_EQ(DecideColour(FakeGetenv, c.terminal), c.want)
        << "terminal=" << c.terminal << " env size " << c.env.size();
  }
}

// The colour reset follows the line end. Text already ending in LF gets no second one, and its
// percent sign is printed as it stands.
TEST(SuccessLine, GreenSpanIncludesTheLineEnd) {
  struct Case {
    bool colour;
    const char* text;
    const char* want;
  } cases[] = {
      {false, "✓ Schedule deleted successfully", "✓ Schedule deleted successfully\n"},
      {true, "✓ Schedule deleted successfully", "\x1b[32m✓ Schedule deleted successfully\n\x1b[0m"},
      {false, "100% done\n", "100% done\n"},
  };
  for (const Case& c : cases) {
    StringOutput out, err;
    Console console{out, err, c.colour};
    SuccessLine(console, c.text);
    EXPECT_EQ(out.str(), c.want);
    EXPECT_EQ(err.str(), "");
  }
}

}  // namespace
}  // namespace quarn::term
