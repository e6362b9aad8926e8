// A YAML value tree with reading and writing over libyaml, as the
// configuration store needs them. Not for use outside src/config.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quarn::config {

struct Node {
  enum class Kind { Null, Bool, Int, Float, Text, List, Map };

  Kind kind = Kind::Null;
  bool boolean = false;
  // Text: the text itself. Int: the value in decimal, so no integer the
  // file can hold is ever truncated.
  std::string text;
  double number = 0;
  std::vector<Node> items;
  std::map<std::string, Node> entries;

  static Node Null() { return {}; }
  static Node Bool(bool b);
  static Node Int(std::string decimal);
  static Node Float(double d);
  static Node Text(std::string s);
  static Node List();
  static Node Map();

  bool isNull() const { return kind == Kind::Null; }
  bool operator==(const Node&) const = default;
};

// Kind name as it appears in messages.
std::string_view kindName(Node::Kind kind);

// Resolves an untagged plain scalar with YAML 1.2's core schema.
Node resolvePlain(std::string_view s);

// Whether some YAML reader, 1.1 or 1.2, would take the plain scalar `s` as
// something other than a text (null, a boolean, a number).
bool readsAsNonText(std::string_view s);

// Parses the first document of `input`. A stream without a document gives
// a null node. The error message is the parser's, without a lead-in.
Result<Node> parseYAML(std::string_view input);

// Writes `root` as a block document: indent 4, no line folding, UTF-8 kept,
// no document markers.
Result<std::string> emitYAML(const Node& root);

// Shortest decimal form without exponent: 1e3 -> "1000", 1.5 -> "1.5".
std::string floatText(double d);

// The value on one line, for messages.
std::string describe(const Node& n);

}  // namespace quarn::config
