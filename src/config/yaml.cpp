#include "yaml.h"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <yaml.h>

#include "common/ascii.h"
#include "common/utf8.h"

namespace quarn::config {

Node Node::Bool(bool b) {
  Node n;
  n.kind = Kind::Bool;
  n.boolean = b;
  return n;
}
// The digits must already be in the form toDecimal gives, because nothing is checked here.
// Equality compares them as text, so "007" and "7" would be different nodes.
Node Node::Int(std::string decimal) {
  Node n;
  n.kind = Kind::Int;
  n.text = std::move(decimal);
  return n;
}
Node Node::Float(double d) {
  Node n;
  n.kind = Kind::Float;
  n.number = d;
  return n;
}
Node Node::Text(std::string s) {
  Node n;
  n.kind = Kind::Text;
  n.text = std::move(s);
  return n;
}
Node Node::List() {
  Node n;
  n.kind = Kind::List;
  return n;
}
Node Node::Map() {
  Node n;
  n.kind = Kind::Map;
  return n;
}

std::string_view kindName(Node::Kind kind) {
  switch (kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return "bool";
    case Node::Kind::Int: return "int";
    case Node::Kind::Float: return "float";
    case Node::Kind::Text: return "string";
    case Node::Kind::List: return "list";
    case Node::Kind::Map: return "map";
  }
  // Reached only when kind holds a value outside the enumerators. With no default label above, a
  // compiler can warn when a new Kind has no name.
  return "unknown";
}

namespace {

using ascii::IsDigit;

// A digit of `base`, for bases up to 16.
bool isDigitOf(char c, int base) {
  const int v = ascii::HexValue(c);
  return v >= 0 && v < base;
}

bool allDigits(std::string_view s, int base) {
  // An empty run is no number, which keeps a lone "+" or "-" a text in resolvePlain.
  if (s.empty()) return false;
  for (char c : s) {
    if (!isDigitOf(c, base)) return false;
  }
  return true;
}

// Arbitrary length, so a long run of digits survives as written.
std::string toDecimal(bool negative, std::string_view digits, int base) {
  std::string out;
  if (base == 10) {
    // Leading zeros are dropped, so "0010" is ten and not an octal eight. A run of zeros alone
    // becomes "0".
    size_t i = digits.find_first_not_of('0');
    out = i == std::string_view::npos ? "0" : std::string(digits.substr(i));
  } else {
    // Long multiplication: for each digit the number so far is multiplied by base and the digit
    // added. For 1F in base 16, '1' gives {1}; 'F' gives 1*16+15 = 31, stored as {1, 3} and
    // written out backwards as "31". Time grows with the square of the length.
    std::vector<unsigned> dec{0};  // least significant first
    for (char c : digits) {
      unsigned carry = static_cast<unsigned>(ascii::HexValue(c));
      for (unsigned& d : dec) {
        unsigned x = d * static_cast<unsigned>(base) + carry;
        d = x % 10;
        carry = x / 10;
      }
      for (; carry; carry /= 10) dec.push_back(carry % 10);
    }
    while (dec.size() > 1 && dec.back() == 0) dec.pop_back();
    for (auto it = dec.rbegin(); it != dec.rend(); ++it) out.push_back(static_cast<char>('0' + *it));
  }
  // Zero takes no sign, so "-0" and "0" become equal nodes.
  if (negative && out != "0") out.insert(out.begin(), '-');
  return out;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isCoreFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t intDigits = 0, fracDigits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++intDigits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++fracDigits;
  }
  // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "e5" do
  // not.
  if (intDigits == 0 && fracDigits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

double parseDouble(std::string_view s) {
  // strtod follows LC_NUMERIC; the file's format does not.
  static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  // The copy supplies the terminating zero that strtod_l needs and a string_view does not promise.
  std::string z(s);
  // No end pointer is asked for, since callers pass only strings already checked as numbers. A
  // value too large for a double, such as 1e999, comes back as infinity.
  return strtod_l(z.c_str(), nullptr, c);
}

// Comparison is exact, so callers list each accepted spelling; "nULL" matches none of them and
// stays a text.
bool isOneOf(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (s == w) return true;
  }
  return false;
}

// The empty string is in the list because a key with nothing after its colon arrives as an empty
// plain scalar.
bool isNullWord(std::string_view s) { return isOneOf(s, {"", "~", "null", "Null", "NULL"}); }

// Every numeric form of YAML 1.1 or 1.2, read generously: quoting a text
// that did not need it is harmless, the reverse changes its type.
bool looksNumeric(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (isOneOf(s, {".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN"})) return true;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
    const int base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
    // Underscores are skipped but do not count as digits, so "0x_" is no number while "0x_1F" is.
    bool digit = false;
    for (char c : s.substr(2)) {
      if (c == '_') continue;
      if (!isDigitOf(c, base)) return false;
      digit = true;
    }
    return digit;
  }
  if (s.empty() || !(IsDigit(s[0]) || s[0] == '.')) return false;
  size_t i = 0, digits = 0;
  while (i < s.size() && (IsDigit(s[i]) || s[i] == '_')) digits += IsDigit(s[i++]);
  if (i < s.size() && s[i] == ':') {
    // Base 60: 1:30, 190:20:30.15
    while (i < s.size() && s[i] == ':') {
      size_t j = ++i;
      while (i < s.size() && IsDigit(s[i])) ++i;
      // Each group after a colon must have one or two digits: "1:30" counts as a number, "1:234"
      // and "10:" do not.
      if (i == j || i - j > 2) return false;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && (IsDigit(s[i]) || s[i] == '_')) ++i;
    }
    return i == s.size();
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (IsDigit(s[i]) || s[i] == '_')) digits += IsDigit(s[i++]);
  }
  // A lone "." or "._" gets this far without a digit and is a text.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  // Anything left over makes it a text: "1.2.3" stops at the second point.
  return i == s.size();
}

}  // namespace

// The order of the tests matters. Integers come before floats because "12" also fits isCoreFloat
// and would otherwise lose its exact digits. What no test accepts, such as "yes", is a text.
Node resolvePlain(std::string_view s) {
  if (isNullWord(s)) return Node::Null();
  if (isOneOf(s, {"true", "True", "TRUE"})) return Node::Bool(true);
  if (isOneOf(s, {"false", "False", "FALSE"})) return Node::Bool(false);

  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (allDigits(body, 10)) return Node::Int(toDecimal(negative, body, 10));
  if (body.size() > 2 && body[0] == '0') {
    // Base 0 means no known prefix. The sign was taken off earlier, so "-0b101" gives base 2 and
    // ends as "-5"; the size test above leaves a bare "0x" to become a text.
    const int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : body[1] == 'b' ? 2 : 0;
    if (base && allDigits(body.substr(2), base)) return Node::Int(toDecimal(negative, body.substr(2), base));
  }
  if (isOneOf(body, {".inf", ".Inf", ".INF"})) return Node::Float(negative ? -INFINITY : INFINITY);
  // Compares s and not body, so a signed "+.nan" stays a text, while the infinities may carry a
  // sign.
  if (isOneOf(s, {".nan", ".NaN", ".NAN"})) return Node::Float(NAN);
  if (isCoreFloat(s)) return Node::Float(parseDouble(s));
  return Node::Text(std::string(s));
}

// Must be true for every string that resolvePlain gives a kind other than Text, or a text written
// plain would change its type on the next read. When resolvePlain learns a new form, add it here
// too. The reverse is harmless: "yes" is quoted although resolvePlain keeps it a text.
bool readsAsNonText(std::string_view s) {
  if (isNullWord(s)) return true;
  if (isOneOf(s, {"true", "True", "TRUE", "false", "False", "FALSE", "y", "Y", "yes", "Yes", "YES", "n", "N",
                  "no", "No", "NO", "on", "On", "ON", "off", "Off", "OFF"}))
    return true;
  return looksNumeric(s);
}

std::string floatText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // Fixed notation can be long: the largest double has 309 digits, and the smallest ones need over
  // 300 zeros after the point. Both fit in this buffer, so the result's error code is not looked
  // at.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Texts are not quoted, so the text "1" and the integer 1 look the same. Besides messages, Loader
// uses this to turn an aliased scalar into a mapping key, so a change of format here also changes
// keys.
std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return n.boolean ? "true" : "false";
    case Node::Kind::Int:
    case Node::Kind::Text: return n.text;
    case Node::Kind::Float: return floatText(n.number);
    case Node::Kind::List: {
      std::string out = "[";
      for (size_t i = 0; i < n.items.size(); ++i) out += (i ? ", " : "") + describe(n.items[i]);
      return out + "]";
    }
    case Node::Kind::Map: {
      std::string out = "{";
      bool first = true;
      // Entries come in key order, not in the order of the file.
      for (const auto& [k, v] : n.entries) {
        out += (first ? "" : ", ") + k + ": " + describe(v);
        first = false;
      }
      return out + "}";
    }
  }
  return {};
}

// ---- reading ----

namespace {

// Loader::node calls itself once per level, so this bounds the stack it uses. The root has depth
// 0, and a node at depth 1000 is still accepted.
constexpr int kMaxDepth = 1000;

// An alias is expanded by copying the anchored node, and each anchor keeps a
// copy of its node for later aliases. Every node copied either way counts
// against these budgets, in nodes and in the bytes of its texts and keys, so
// neither a few hundred bytes of nested aliases nor one long text aliased
// many times can grow into gigabytes; a real configuration copies a handful.
constexpr std::size_t kMaxCopiedNodes = 100000;
constexpr std::size_t kMaxCopiedBytes = 4u << 20;

// What a node holds: itself and its descendants, and their texts and keys.
struct Cost {
  // Starts at one for the node itself. The list [ab, cde] has 3 nodes and 5 bytes.
  std::size_t nodes = 1;
  std::size_t bytes = 0;
  Cost& operator+=(const Cost& o) {
    nodes += o.nodes;
    bytes += o.bytes;
    return *this;
  }
};

// Owns the memory libyaml attaches to an event. live is set only after a successful parse, and
// clear resets it, so nothing is freed twice. A copy would share that memory, hence no copying.
struct Event {
  yaml_event_t ev{};
  bool live = false;
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() { clear(); }
  void clear() {
    if (live) yaml_event_delete(&ev);
    live = false;
  }
};

// A missing anchor or tag is a null pointer and becomes an empty string. Reading stops at the
// first zero byte, so scalar values are built from their length instead.
std::string text(const yaml_char_t* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

class Loader {
 public:
  // libyaml keeps a pointer to the input and does not copy it, so the bytes must outlive the
  // Loader.
  explicit Loader(std::string_view input) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  }
  ~Loader() { yaml_parser_delete(&parser_); }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  Result<Node> document() {
    Event e;
    if (auto s = next(e); !s) return std::unexpected(s.error());  // stream start
    if (auto s = next(e); !s) return std::unexpected(s.error());
    // An empty stream, or one with only comments, goes straight to its end event, which gives the
    // null node.
    if (e.ev.type != YAML_DOCUMENT_START_EVENT) return Node::Null();
    // node expects e to hold the first event of what it reads, so step past the document start.
    if (auto s = next(e); !s) return std::unexpected(s.error());
    Cost cost;
    auto root = node(e, 0, cost);
    if (!root) return root;
    // A syntax error met while looking for the end of the document still fails the read. Later
    // documents in the stream are never read.
    if (auto s = next(e); !s) return std::unexpected(s.error());  // document end
    return root;
  }

 private:
  Status next(Event& e) {
    // Frees the previous event, so anything needed from it must be copied before this call.
    e.clear();
    if (!yaml_parser_parse(&parser_, &e.ev)) return Fail(problem());
    e.live = true;
    return {};
  }

  std::string problem() const {
    std::string what = parser_.problem ? parser_.problem : "cannot parse";
    // A reader error concerns the raw bytes, for example a bad encoding, and has an offset but no
    // useful line. The marks used below count from zero, hence the + 1.
    if (parser_.error == YAML_READER_ERROR) return what + " at byte " + std::to_string(parser_.problem_offset);
    std::string out = "line " + std::to_string(parser_.problem_mark.line + 1) + ", column " +
                      std::to_string(parser_.problem_mark.column + 1) + ": " + what;
    if (parser_.context) out += std::string(" (") + parser_.context + ")";
    return out;
  }

  Status charge(const Cost& cost, const yaml_event_t& ev) {
    // Comparing with what is left cannot overflow, as a sum might, and the count never passes the
    // limit, so the subtraction does not wrap. With anchored lists nested so that each holds nine
    // aliases of the one before, the first holding nine scalars, costs run 10, 91, 820, 7381,
    // 66430. By the fifth list 83020 nodes are charged, and storing its 66430 is refused.
    if (cost.nodes > kMaxCopiedNodes - copiedNodes_) {
      return Fail(at(ev) + ": anchors and aliases expand to more than " + std::to_string(kMaxCopiedNodes) +
                  " nodes");
    }
    if (cost.bytes > kMaxCopiedBytes - copiedBytes_) {
      return Fail(at(ev) + ": anchors and aliases expand to more than " + std::to_string(kMaxCopiedBytes >> 20) +
                  " MiB of text");
    }
    copiedNodes_ += cost.nodes;
    copiedBytes_ += cost.bytes;
    return {};
  }

  // Called once the node is complete, so an alias inside its own anchored list finds no such
  // anchor, or an earlier one of that name, and the tree cannot contain itself.
  Status remember(const std::string& anchor, const Node& n, const Cost& cost, const yaml_event_t& ev) {
    if (anchor.empty()) return {};
    if (auto s = charge(cost, ev); !s) return s;
    // A reused anchor name replaces the old node for later aliases. Those already expanded hold
    // their own copy.
    anchors_.insert_or_assign(anchor, Anchored{n, cost});
    return {};
  }

  static Result<Node> scalar(const yaml_event_t& ev) {
    const auto& s = ev.data.scalar;
    std::string value(reinterpret_cast<const char*>(s.value), s.length);
    const std::string tag = text(s.tag);
    if (tag.empty()) {
      // Only an unquoted scalar is given a type: 8 is an integer, "8" a text.
      if (s.style == YAML_PLAIN_SCALAR_STYLE) return resolvePlain(value);
      return Node::Text(std::move(value));
    }
    constexpr std::string_view prefix = "tag:yaml.org,2002:";
    // A tag from outside YAML's own set is ignored and the value kept as a text, even when it
    // looks like a number.
    if (!tag.starts_with(prefix)) return Node::Text(std::move(value));
    const std::string_view name = std::string_view(tag).substr(prefix.size());
    Node::Kind want;
    if (name == "null") want = Node::Kind::Null;
    else if (name == "bool") want = Node::Kind::Bool;
    else if (name == "int") want = Node::Kind::Int;
    else if (name == "float") want = Node::Kind::Float;
    else return Node::Text(std::move(value));
    // The tag overrides the quotes, so !!int "8" is the integer 8.
    Node n = resolvePlain(value);
    // An integer may stand for a float: !!float 0x10 resolves to "16" and then to 16.0. No other
    // kind is converted, so !!int 1.5 and !!bool yes fail below.
    if (n.kind == Node::Kind::Int && want == Node::Kind::Float) return Node::Float(parseDouble(n.text));
    if (n.kind != want) {
      return Fail("line " + std::to_string(ev.start_mark.line + 1) + ": cannot read '" + value + "' as !!" +
                  std::string(name));
    }
    return n;
  }

  static std::string at(const yaml_event_t& ev) {
    return "line " + std::to_string(ev.start_mark.line + 1) + ", column " + std::to_string(ev.start_mark.column + 1);
  }

  // Reads the node that starts with `e`; `cost` receives what it holds.
  Result<Node> node(Event& e, int depth, Cost& cost) {
    cost = Cost{};
    if (depth > kMaxDepth) return Fail(at(e.ev) + ": nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    switch (e.ev.type) {
      case YAML_ALIAS_EVENT: return alias(e.ev, cost);
      case YAML_SCALAR_EVENT: return scalarNode(e.ev, cost);
      case YAML_SEQUENCE_START_EVENT: return sequence(e, depth, cost);
      case YAML_MAPPING_START_EVENT: return mapping(e, depth, cost);
      default: return Fail(at(e.ev) + ": unexpected event");
    }
  }

  // A copy of what the anchor holds, charged to the expansion budget.
  Result<Node> alias(const yaml_event_t& ev, Cost& cost) {
    const std::string name = text(ev.data.alias.anchor);
    auto it = anchors_.find(name);
    if (it == anchors_.end()) return Fail(at(ev) + ": unknown anchor '" + name + "' referenced");
    if (auto s = charge(it->second.cost, ev); !s) return std::unexpected(s.error());
    cost = it->second.cost;
    return it->second.node;
  }

  Result<Node> scalarNode(const yaml_event_t& ev, Cost& cost) {
    auto n = scalar(ev);
    if (!n) return n;
    cost.bytes = ev.data.scalar.length;
    if (auto s = remember(text(ev.data.scalar.anchor), *n, cost, ev); !s) return std::unexpected(s.error());
    return n;
  }

  Result<Node> sequence(Event& e, int depth, Cost& cost) {
    const std::string anchor = text(e.ev.data.sequence_start.anchor);
    Node list = Node::List();
    for (;;) {
      if (auto s = next(e); !s) return std::unexpected(s.error());
      if (e.ev.type == YAML_SEQUENCE_END_EVENT) break;
      Cost itemCost;
      auto item = node(e, depth + 1, itemCost);
      if (!item) return item;
      list.items.push_back(std::move(*item));
      cost += itemCost;
    }
    if (auto s = remember(anchor, list, cost, e.ev); !s) return std::unexpected(s.error());
    return list;
  }

  Result<Node> mapping(Event& e, int depth, Cost& cost) {
    const std::string anchor = text(e.ev.data.mapping_start.anchor);
    Node map = Node::Map();
    for (;;) {
      if (auto s = next(e); !s) return std::unexpected(s.error());
      if (e.ev.type == YAML_MAPPING_END_EVENT) break;
      Cost keyCost, valueCost;
      auto key = mappingKey(e, depth, keyCost);
      if (!key) return std::unexpected(key.error());
      if (auto s = next(e); !s) return std::unexpected(s.error());
      auto value = node(e, depth + 1, valueCost);
      if (!value) return value;
      map.entries.insert_or_assign(std::move(*key), std::move(*value));
      cost += keyCost;
      cost += valueCost;
    }
    if (auto s = remember(anchor, map, cost, e.ev); !s) return std::unexpected(s.error());
    return map;
  }

  // The text a key is stored under. A scalar key stays as written, so TRUE
  // or 0x1F stay what the user typed; any other key (an alias, a list, a
  // mapping) is read as a node, which must turn out to be a scalar.
  Result<std::string> mappingKey(Event& e, int depth, Cost& cost) {
    if (e.ev.type == YAML_SCALAR_EVENT) {
      std::string key(reinterpret_cast<const char*>(e.ev.data.scalar.value), e.ev.data.scalar.length);
      if (auto k = node(e, depth + 1, cost); !k) return std::unexpected(k.error());
      return key;
    }
    const std::string where = at(e.ev);
    auto k = node(e, depth + 1, cost);
    if (!k) return std::unexpected(k.error());
    if (k->kind == Node::Kind::List || k->kind == Node::Kind::Map) {
      return Fail(where + ": a mapping key must be a scalar");
    }
    return k->isNull() ? std::string() : describe(*k);
  }

  // The cost is kept beside the node so that an alias can be charged without walking the tree.
  struct Anchored {
    Node node;
    Cost cost;
  };

  yaml_parser_t parser_;
  std::map<std::string, Anchored> anchors_;
  // Both counters only grow, and all anchors and aliases of the document share them.
  std::size_t copiedNodes_ = 0;
  std::size_t copiedBytes_ = 0;
};

}  // namespace

Result<Node> parseYAML(std::string_view input) {
  Loader loader(input);
  return loader.document();
}

// ---- writing ----

namespace {

std::string yamlFloat(double d) {
  // floatText's "NaN" and "+Inf" would be read back by resolvePlain as texts, so YAML's own
  // spellings are used.
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  char buf[64];
  // Without a format argument this gives the shortest form that reads back as the same double, far
  // below 64 characters.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string out(buf, r.ptr);
  // Without a point or exponent it would read back as an integer.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

bool hasLineFeed(std::string_view s) { return s.find('\n') != std::string_view::npos; }

// Breaks other than LF would come back as LF from a literal or single-quoted
// scalar, so such texts go in double quotes, where they are escaped.
bool hasOtherBreak(std::string_view s) {
  // The byte sequences are U+0085, U+2028 and U+2029 in UTF-8, which libyaml treats as line
  // breaks.
  return s.find('\r') != std::string_view::npos || s.find("\xC2\x85") != std::string_view::npos ||
         s.find("\xE2\x80\xA8") != std::string_view::npos || s.find("\xE2\x80\xA9") != std::string_view::npos;
}

class Emitter {
 public:
  Emitter() {
    yaml_emitter_initialize(&emitter_);
    // libyaml keeps the address of out_, so an Emitter must stay where it was built; the deleted
    // copy operations also rule out moves.
    yaml_emitter_set_output(&emitter_, &Emitter::write, &out_);
    yaml_emitter_set_indent(&emitter_, 4);
    yaml_emitter_set_width(&emitter_, -1);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
  }
  ~Emitter() { yaml_emitter_delete(&emitter_); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  // libyaml demands this order: stream start, document start, one root node, document end, stream
  // end. The flag 1 on the document events makes them implicit, which leaves out the markers. The
  // result is moved out, so use an Emitter once.
  Result<std::string> document(const Node& root) {
    yaml_event_t ev;
    yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING);
    if (auto s = emit(ev); !s) return std::unexpected(s.error());
    yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1);
    if (auto s = emit(ev); !s) return std::unexpected(s.error());
    if (auto s = node(root); !s) return std::unexpected(s.error());
    yaml_document_end_event_initialize(&ev, 1);
    if (auto s = emit(ev); !s) return std::unexpected(s.error());
    yaml_stream_end_event_initialize(&ev);
    if (auto s = emit(ev); !s) return std::unexpected(s.error());
    // Hands the last buffered bytes to write, so it must come before the test on the end of out_.
    // Cutting four characters there removes "...\n" and keeps the line feed before it.
    if (!yaml_emitter_flush(&emitter_)) return Fail(problem());
    // An open-ended last scalar ("|+") makes the emitter close the document.
    if (out_.ends_with("\n...\n")) out_.resize(out_.size() - 4);
    return std::move(out_);
  }

 private:
  // libyaml calls this through a plain function pointer, with out_ as data. Returning 1 reports
  // success.
  static int write(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  std::string problem() const { return emitter_.problem ? emitter_.problem : "cannot emit"; }

  // The emitter takes over the event and frees it even on failure, so callers never delete ev and
  // may fill it again.
  Status emit(yaml_event_t& ev) {
    if (!yaml_emitter_emit(&emitter_, &ev)) return Fail(problem());
    return {};
  }

  Status plain(std::string_view s) { return scalar(s, YAML_PLAIN_SCALAR_STYLE); }

  Status scalar(std::string_view s, yaml_scalar_style_t style) {
    // libyaml lets surrogates and code points above U+10FFFF through and
    // writes them as escapes its own reader then refuses: check strictly.
    for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
      if (utf8::Decode(s, i, len) == utf8::kInvalid) return Fail("text is not valid UTF-8");
    }
    yaml_event_t ev;
    // The two flags let the emitter leave out the tag for both plain and quoted styles, and it may
    // then change the style where the syntax requires.
    if (!yaml_scalar_event_initialize(&ev, nullptr, nullptr, reinterpret_cast<const yaml_char_t*>(s.data()),
                                      static_cast<int>(s.size()), 1, 1, style)) {
      return Fail("text is not valid UTF-8");
    }
    return emit(ev);
  }

  Status textNode(std::string_view s) {
    // Plain where possible; the emitter itself falls back to quotes where
    // the syntax needs them.
    yaml_scalar_style_t style = YAML_PLAIN_SCALAR_STYLE;
    // The order counts: a text with both CR and LF must be double-quoted, not literal. A literal
    // block is never resolved to another kind, so LF texts skip the readsAsNonText test. An empty
    // text is quoted, since plain it would read back as null.
    if (hasOtherBreak(s)) style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    else if (hasLineFeed(s)) style = YAML_LITERAL_SCALAR_STYLE;
    else if (readsAsNonText(s)) style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    return scalar(s, style);
  }

  Status node(const Node& n) {
    switch (n.kind) {
      case Node::Kind::Null: return plain("null");
      case Node::Kind::Bool: return plain(n.boolean ? "true" : "false");
      // Written without quotes so that resolvePlain finds an integer again; the text must
      // therefore be plain decimal.
      case Node::Kind::Int: return plain(n.text);
      case Node::Kind::Float: return plain(yamlFloat(n.number));
      case Node::Kind::Text: return textNode(n.text);
      case Node::Kind::List: {
        yaml_event_t ev;
        yaml_sequence_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
        if (auto s = emit(ev); !s) return s;
        for (const auto& item : n.items) {
          if (auto s = node(item); !s) return s;
        }
        yaml_sequence_end_event_initialize(&ev);
        return emit(ev);
      }
      case Node::Kind::Map: {
        yaml_event_t ev;
        yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        if (auto s = emit(ev); !s) return s;
        // Keys are written in sorted order, and comments from a parsed file are gone, because the
        // tree holds neither them nor the original order.
        for (const auto& [k, v] : n.entries) {
          // Keys follow the same quoting rules as texts: 0x1F is written as "0x1F", and Loader
          // takes keys as written, so it gets the same key back.
          if (auto s = textNode(k); !s) return s;
          if (auto s = node(v); !s) return s;
        }
        yaml_mapping_end_event_initialize(&ev);
        return emit(ev);
      }
    }
    return {};
  }

  yaml_emitter_t emitter_;
  std::string out_;
};

}  // namespace

Result<std::string> emitYAML(const Node& root) {
  Emitter emitter;
  return emitter.document(root);
}

}  // namespace quarn::config
