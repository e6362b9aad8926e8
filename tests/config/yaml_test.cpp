#include "yaml.h"

#include <cmath>

#include <gtest/gtest.h>

namespace quarn::config {
namespace {

using K = Node::Kind;

TEST(ResolvePlain, CoreSchema) {
  struct Case {
    const char* in;
    K kind;
    const char* text;  // Int and Text
    double number;     // Float
  };
  const Case cases[] = {
      {"", K::Null, "", 0},
      {"~", K::Null, "", 0},
      {"Null", K::Null, "", 0},
      {"NULL", K::Null, "", 0},
      {"nULL", K::Text, "nULL", 0},
      {"True", K::Bool, "", 0},
      {"FALSE", K::Bool, "", 0},
      {"tRUE", K::Text, "tRUE", 0},
      {"yes", K::Text, "yes", 0},
      {"off", K::Text, "off", 0},
      {"12345", K::Int, "12345", 0},
      {"+12", K::Int, "12", 0},
      {"-0", K::Int, "0", 0},
      {"007", K::Int, "7", 0},
      {"0x1F", K::Int, "31", 0},
      {"-0x10", K::Int, "-16", 0},
      {"0o17", K::Int, "15", 0},
      {"0b101", K::Int, "5", 0},
      {"123456789012345678901234567890", K::Int, "123456789012345678901234567890", 0},
      {"0xFFFFFFFFFFFFFFFFFF", K::Int, "4722366482869645213695", 0},
      {"0x", K::Text, "0x", 0},
      {"0o8", K::Text, "0o8", 0},
      {"1e3", K::Float, "", 1000},
      {"-1.5", K::Float, "", -1.5},
      {".5", K::Float, "", 0.5},
      {"1.", K::Float, "", 1},
      {"2E-2", K::Float, "", 0.02},
      {"1e", K::Text, "1e", 0},
      {"1.2.3", K::Text, "1.2.3", 0},
      {"1:30", K::Text, "1:30", 0},
      {"1_000", K::Text, "1_000", 0},
      {"https://x.example", K::Text, "https://x.example", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Node n = resolvePlain(c.in);
    ASSERT_EQ(n.kind, c.kind);
    if (c.kind == K::Int || c.kind == K::Text) {
      EXPECT_EQ(n.text, c.text);
    }
    if (c.kind == K::Float) {
      EXPECT_DOUBLE_EQ(n.number, c.number);
    }
  }
  EXPECT_TRUE(resolvePlain("True").boolean);
  EXPECT_FALSE(resolvePlain("false").boolean);
  EXPECT_EQ(resolvePlain("-.inf").number, -INFINITY);
  EXPECT_TRUE(std::isnan(resolvePlain(".NaN").number));
}

TEST(FloatText, ShortestWithoutExponent) {
  const std::pair<double, const char*> cases[] = {
      {1000, "1000"}, {1.5, "1.5"}, {0.1, "0.1"}, {-2.25, "-2.25"}, {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"}, {INFINITY, "+Inf"}, {NAN, "NaN"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(floatText(d), want);
}

TEST(ParseYAML, ScalarsAnchorsAndTags) {
  auto n = parseYAML(
      "plain: 42\n"
      "quoted: '42'\n"
      "double: \"true\"\n"
      "tagged: !!str 0x10\n"
      "forced: !!float 3\n"
      "block: |\n  a\n  b\n"
      "base: &b {x: 1, y: [a, ~]}\n"
      "copy: *b\n");
  ASSERT_TRUE(n) << n.error().message;
  ASSERT_EQ(n->kind, K::Map);
  const auto& e = n->entries;
  EXPECT_EQ(e.at("plain"), Node::Int("42"));
  EXPECT_EQ(e.at("quoted"), Node::Text("42"));
  EXPECT_EQ(e.at("double"), Node::Text("true"));
  EXPECT_EQ(e.at("tagged"), Node::Text("0x10"));
  EXPECT_EQ(e.at("forced"), Node::Float(3));
  EXPECT_EQ(e.at("block"), Node::Text("a\nb\n"));
  EXPECT_EQ(e.at("copy"), e.at("base"));
  EXPECT_EQ(e.at("base").entries.at("y").items.at(1), Node::Null());
}

// Every node copied for an anchor or an alias counts against one budget of
// 100 000: a document that copies exactly that many reads, one more node is
// refused where it happens, so nested aliases cannot grow without bound.
TEST(ParseYAML, AliasExpansionIsBounded) {
  auto list = [](const char* item, int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += std::string(i ? ", " : "") + item;
    return out + "]";
  };
  // The anchor keeps a copy of 10 000 nodes, eight aliases copy 80 000 more,
  // the second anchor another 10 000.
  const std::string full = "a: &a " + list("x", 9999) + "\nb: " + list("*a", 8) + "\nc: &c " + list("y", 9999) + "\n";
  auto n = parseYAML(full);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(n->entries.at("b").items.at(7), n->entries.at("a"));

  auto over = parseYAML(full + "d: &d z\n");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "line 4, column 4: anchors and aliases expand to more than 100000 nodes");

  // The classic shape: each level nine aliases of the one before.
  std::string bomb = "a0: &a0 " + list("lol", 9) + "\n";
  for (int i = 1; i < 10; ++i) {
    const std::string prev = "*a" + std::to_string(i - 1);
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " " + list(prev.c_str(), 9) + "\n";
  }
  auto refused = parseYAML(bomb);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "line 5, column 53: anchors and aliases expand to more than 100000 nodes");

  // Aliases used as mapping keys and values count the same way.
  auto key = parseYAML("k: &k " + list("v", 60000) + "\nm: {*k : 1}\n");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message, "line 2, column 5: anchors and aliases expand to more than 100000 nodes");
}

// The same budget in bytes: the texts and keys of every node copied count,
// up to 4 MiB. An anchored text of 1 MiB reads with three aliases (the
// anchor's own copy is the fourth MiB), not with four.
TEST(ParseYAML, AliasedBytesAreBounded) {
  const std::string mib(1u << 20, 'x');
  const std::string three = "a: &a " + mib + "\nl: [*a, *a, *a]\n";
  auto n = parseYAML(three);
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(n->entries.at("l").items.at(2).text, mib);

  auto four = parseYAML("a: &a " + mib + "\nl: [*a, *a, *a, *a]\n");
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error().message, "line 2, column 17: anchors and aliases expand to more than 4 MiB of text");

  // Keys are copied with their mapping: 2 000 keys of 512 bytes, aliased.
  std::string keys = "m: &m {";
  for (int i = 0; i < 2000; ++i) keys += (i ? ", k" : "k") + std::to_string(i) + std::string(512, 'y') + ": 1";
  keys += "}\nl: [*m, *m, *m, *m]\n";
  auto keyed = parseYAML(keys);
  ASSERT_FALSE(keyed);
  EXPECT_EQ(keyed.error().message, "line 2, column 17: anchors and aliases expand to more than 4 MiB of text");
}

TEST(ParseYAML, EmptyStreamIsNull) {
  for (const char* in : {"", "# only a comment\n", "---\n"}) {
    auto n = parseYAML(in);
    ASSERT_TRUE(n) << in;
    EXPECT_TRUE(n->isNull()) << in;
  }
}

TEST(ParseYAML, Errors) {
  const char* cases[] = {
      "a: b: c\n",
      "key: [unclosed\n",
      "a: *nowhere\n",
      "a: !!int abc\n",
      "\"unterminated\n",
      "? [a, b]\n: v\n",
  };
  for (const char* in : cases) {
    auto n = parseYAML(in);
    ASSERT_FALSE(n) << in;
    EXPECT_NE(n.error().message.find("line "), std::string::npos) << n.error().message;
  }
  std::string deep(5000, '[');
  EXPECT_FALSE(parseYAML(deep));
}

// Whatever text goes out must come back as the same text.
TEST(EmitYAML, TextsReadBackUnchanged) {
  const char* texts[] = {
      "", "plain", "null", "~", "Null", "true", "FALSE", "y", "N", "yes", "No", "ON", "Off", "12345", "007",
      "-1", "0x1F", "0o17", "0b11", "1e3", "1.5", ".5", "1_000", "1:30", "12:00:01.5", ".inf", "-.Inf", ".nan",
      " lead", "trail ", " ", "a: b", "a #b", "#c", "*x", "&a", "!t", "%p", "@a", "`b", "|", ">", "- d", "-",
      "? q", ": c", "[x", "{y", "x,y", "'s'", "\"d\"", "back\\slash", "ünïcødé ✓", "tab\there",
      "ctl\x01", "line1\nline2", "end\n", "two\n\n", "\nlead", "  in\n dent", "sp \nbreak", "cr\rlf",
      "nel\xC2\x85x", "a\n...\n", "--- x", "...",
  };
  for (const char* t : texts) {
    SCOPED_TRACE(testing::Message() << '[' << t << ']');
    Node doc = Node::Map();
    doc.entries.emplace("k", Node::Text(t));
    doc.entries.emplace(t, Node::Int("1"));
    auto out = emitYAML(doc);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_FALSE(out->starts_with("---") || out->find("\n...\n") != std::string::npos) << *out;
    auto back = parseYAML(*out);
    ASSERT_TRUE(back) << *out << back.error().message;
    EXPECT_EQ(*back, doc) << *out;
  }
}

TEST(EmitYAML, NonTextLayout) {
  Node doc = Node::Map();
  doc.entries.emplace("b", Node::Bool(true));
  doc.entries.emplace("f", Node::Float(1000));
  doc.entries.emplace("g", Node::Float(0.25));
  doc.entries.emplace("i", Node::Int("-31"));
  doc.entries.emplace("inf", Node::Float(-INFINITY));
  Node list = Node::List();
  list.items = {Node::Int("1"), Node::Null(), Node::Text("two")};
  doc.entries.emplace("l", list);
  doc.entries.emplace("m", Node::Map());
  doc.entries.emplace("e", Node::List());
  auto out = emitYAML(doc);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out,
            "b: true\n"
            "e: []\n"
            "f: 1000.0\n"
            "g: 0.25\n"
            "i: -31\n"
            "inf: -.inf\n"
            "l:\n- 1\n- null\n- two\n"
            "m: {}\n");
  auto back = parseYAML(*out);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, doc);
}

TEST(EmitYAML, InvalidUTF8IsAnError) {
  Node doc = Node::Map();
  doc.entries.emplace("k", Node::Text("\xff"));
  EXPECT_FALSE(emitYAML(doc));
}

}  // namespace
}  // namespace quarn::config
