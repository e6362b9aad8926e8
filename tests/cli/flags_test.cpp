#include "cli/flags.h"

#include <map>

#include <gtest/gtest.h>

namespace quarn::cli {
namespace {

FlagSet sampleFlags() {
  FlagSet f;
  f.String("agent-id", "", "Agent ID");
  f.String("role", "user", "Role");
  f.Bool("verbose", false, "Talk more");
  f.Bool("help", false, "help for x", 'h');
  return f;
}

TEST(FlagParse, ValuesAndPositionals) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // flags checked after parsing
  } cases[] = {
      // A text flag takes the next word whatever it looks like.
      {{"--agent-id", "--message", "hello"}, {"hello"}, {{"agent-id", "--message"}}},
      {{"--agent-id=", "a"}, {"a"}, {{"agent-id", ""}, {"role", "user"}}},
      {{"--role=a=b"}, {}, {{"role", "a=b"}}},
      {{"--role", "a", "--role=b"}, {}, {{"role", "b"}}},
      {{"x", "--", "--role", "-h"}, {"x", "--role", "-h"}, {{"role", "user"}, {"help", "false"}}},
      {{"-", "", "y"}, {"-", "", "y"}, {}},
      {{"--verbose", "z"}, {"z"}, {{"verbose", "true"}}},
      {{"--verbose=F", "-h=T"}, {}, {{"verbose", "false"}, {"help", "true"}}},
      {{"-hh", "-h=0"}, {}, {{"help", "false"}}},
  };
  for (auto& c : cases) {
    FlagSet f = sampleFlags();
    auto got = f.Parse(c.words);
    ASSERT_TRUE(got) << c.words[0] << ": " << got.error().message;
    EXPECT_EQ(*got, c.positional) << c.words[0];
    for (const auto& [name, value] : c.values) {
      EXPECT_EQ(f.Lookup(name)->value, value) << c.words[0] << " " << name;
    }
  }
}

// A command's handler reads its flags through the fields registration gave
// it: they must still read the parsed values after later registrations (the
// help flag comes last) and after the set has moved into its command.
TEST(FlagParse, RegisteredFieldsReadTheParsedValues) {
  FlagSet first;
  const StringFlag agent = first.String("agent-id", "", "Agent ID");
  const StringFlag role = first.String("role", "user", "Role");
  const BoolFlag verbose = first.Bool("verbose", false, "Talk more");
  for (int i = 0; i < 100; ++i) first.String("extra-" + std::to_string(i), "", "More");
  const BoolFlag help = first.Bool("help", false, "help for x", 'h');
  FlagSet f(std::move(first));
  EXPECT_EQ(role.Value(), "user");
  ASSERT_TRUE(f.Parse({"--agent-id", "a-1", "--verbose", "-h", "--extra-7=x"}));
  EXPECT_EQ(agent.Value(), "a-1");
  EXPECT_EQ(role.Value(), "user");
  EXPECT_TRUE(verbose.Value());
  EXPECT_TRUE(help.Value());
  EXPECT_EQ(f.Lookup("extra-7")->value, "x");
}

TEST(FlagParse, Errors) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  } cases[] = {
      {{"--agent-id"}, "flag needs an argument: --agent-id"},
      {{"--bogus=1", "--agent-id"}, "unknown flag: --bogus"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-xh"}, "unknown shorthand flag: 'x' in -xh"},
      {{"-hx"}, "unknown shorthand flag: 'x' in -x"},
      {{"-=h"}, "unknown shorthand flag: '=' in -=h"},
      {{"-h=maybe"}, R"(invalid argument "maybe" for "-h, --help" flag: parsing "maybe": invalid syntax)"},
      {{"-h="}, R"(invalid argument "" for "-h, --help" flag: parsing "": invalid syntax)"},
      {{"--verbose=yes"}, R"(invalid argument "yes" for "--verbose" flag: parsing "yes": invalid syntax)"},
      // The first error ends parsing.
      {{"-y", "--bogus"}, "unknown shorthand flag: 'y' in -y"},
  };
  for (const auto& c : cases) {
    FlagSet f = sampleFlags();
    auto got = f.Parse(c.words);
    ASSERT_FALSE(got) << c.words[0];
    EXPECT_EQ(got.error().message, c.message);
  }
}

TEST(FlagParse, BooleanSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(f), false) << f;
  for (const char* bad : {"tRUE", "yes", "2", " true", ""}) EXPECT_FALSE(ParseBool(bad)) << bad;
}

TEST(FlagListing, ColumnsContinuationAndDefaults) {
  FlagSet f;
  f.String("zeta", "", "Last by name");
  f.String("alpha", "a b", "Two lines\n  second line");
  f.Bool("help", false, "help for x", 'h');
  f.Bool("on", true, "On unless told");
  // Longest flag text is "      --alpha string" (20), so descriptions start at 23.
  EXPECT_EQ(f.Usages(),
            "      --alpha string   Two lines\n"
            "                         second line (default \"a b\")\n"
            "  -h, --help           help for x\n"
            "      --on             On unless told (default true)\n"
            "      --zeta string    Last by name\n");
}

}  // namespace
}  // namespace quarn::cli
