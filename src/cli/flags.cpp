#include "cli/flags.h"

#include <algorithm>

#include "common/quote.h"

namespace quarn::cli {

StringFlag FlagSet::String(std::string name, std::string defValue, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.kind = FlagKind::Text;
  f.value = defValue;
  f.defValue = std::move(defValue);
  f.usage = std::move(usage);
  return StringFlag(flags_.emplace_back(std::move(f)));
}

BoolFlag FlagSet::Bool(std::string name, bool defValue, std::string usage, char shorthand) {
  Flag f;
  f.name = std::move(name);
  f.shorthand = shorthand;
  f.kind = FlagKind::Bool;
  f.defValue = defValue ? "true" : "false";
  f.value = f.defValue;
  f.usage = std::move(usage);
  return BoolFlag(flags_.emplace_back(std::move(f)));
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const Flag* FlagSet::LookupShort(char shorthand) const {
  if (shorthand == 0) return nullptr;
  for (const auto& f : flags_) {
    if (f.shorthand == shorthand) return &f;
  }
  return nullptr;
}


Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return Fail("parsing " + Quote(s) + ": invalid syntax");
}

namespace {

std::string flagText(const Flag& f) {
  std::string t;
  if (f.shorthand != 0) {
    t.append("  -").append(1, f.shorthand).append(", --").append(f.name);
  } else {
    t.append("      --").append(f.name);
  }
  if (f.kind == FlagKind::Text) t += " string";
  return t;
}

// How the flag is named in the invalid-argument message.
std::string flagName(const Flag& f) {
  if (f.shorthand != 0) return std::string("-") + f.shorthand + ", --" + f.name;
  return "--" + f.name;
}

}  // namespace

Status FlagSet::set(Flag& flag, std::string_view value) {
  if (flag.kind == FlagKind::Bool) {
    auto b = ParseBool(value);
    if (!b) {
      return Fail("invalid argument " + Quote(value) + " for " + Quote(flagName(flag)) +
                  " flag: " + b.error().message);
    }
    flag.value = *b ? "true" : "false";
  } else {
    flag.value = std::string(value);
  }
  return {};
}

FlagWord ReadFlagWord(std::string_view word) {
  FlagWord w;
  if (word == "--") {
    w.kind = FlagWord::Kind::EndOfFlags;
  } else if (word.size() < 2 || word[0] != '-') {
    w.kind = FlagWord::Kind::Positional;
  } else if (word[1] == '-') {
    w.kind = FlagWord::Kind::Long;
    const std::string_view rest = word.substr(2);
    const std::size_t eq = rest.find('=');
    w.name = rest.substr(0, eq);
    if (eq != std::string_view::npos) w.value = rest.substr(eq + 1);
    w.badSyntax = rest[0] == '-' || rest[0] == '=';
  } else {
    w.kind = FlagWord::Kind::Short;
    w.name = word.substr(1);
  }
  return w;
}

std::optional<FlagStep> FlagScanner::Next() {
  using Kind = FlagStep::Kind;
  if (!cluster_.empty()) return nextShort();
  if (next_ >= words_.size()) return std::nullopt;
  const std::string& s = words_[next_++];
  if (afterDashes_) return FlagStep{Kind::Positional, nullptr, s, {}};
  const FlagWord w = ReadFlagWord(s);
  switch (w.kind) {
    case FlagWord::Kind::Positional:
      return FlagStep{Kind::Positional, nullptr, s, {}};
    case FlagWord::Kind::EndOfFlags:
      afterDashes_ = true;
      return FlagStep{Kind::EndOfFlags, nullptr, s, {}};
    case FlagWord::Kind::Short:
      cluster_ = w.name;
      return nextShort();
    case FlagWord::Kind::Long:
      break;
  }
  if (w.badSyntax) return FlagStep{Kind::Bad, nullptr, s, "bad flag syntax: " + s};
  const Flag* f = flags_.Lookup(w.name);
  if (f == nullptr) return FlagStep{Kind::Bad, nullptr, s, "unknown flag: --" + std::string(w.name)};
  if (w.value) return FlagStep{Kind::Value, f, *w.value, {}};
  if (f->kind == FlagKind::Bool) return FlagStep{Kind::Value, f, "true", {}};
  if (next_ < words_.size()) return FlagStep{Kind::Value, f, words_[next_++], {}};
  return FlagStep{Kind::MissingValue, f, {}, "flag needs an argument: " + s};
}

// A cluster of short names: -h, -h=value, -hh ...
FlagStep FlagScanner::nextShort() {
  using Kind = FlagStep::Kind;
  const std::string_view shorts = cluster_;
  cluster_ = {};
  // How messages name a short flag: the letter, and the cluster from it on.
  auto named = [&] { return QuoteChar(static_cast<unsigned char>(shorts[0])) + " in -" + std::string(shorts); };
  const Flag* f = flags_.LookupShort(shorts[0]);
  if (f == nullptr) return FlagStep{Kind::Bad, nullptr, shorts, "unknown shorthand flag: " + named()};
  if (shorts.size() > 1 && shorts[1] == '=') return FlagStep{Kind::Value, f, shorts.substr(2), {}};
  if (f->kind == FlagKind::Bool) {
    cluster_ = shorts.substr(1);
    return FlagStep{Kind::Value, f, "true", {}};
  }
  // A text flag takes the rest of the cluster, or the next word.
  if (shorts.size() > 1) return FlagStep{Kind::Value, f, shorts.substr(1), {}};
  if (next_ < words_.size()) return FlagStep{Kind::Value, f, words_[next_++], {}};
  return FlagStep{Kind::MissingValue, f, {}, "flag needs an argument: " + named()};
}

Result<std::vector<std::string>> FlagSet::Parse(const std::vector<std::string>& words) {
  std::vector<std::string> positional;
  FlagScanner scanner(*this, words);
  while (auto step = scanner.Next()) {
    switch (step->kind) {
      case FlagStep::Kind::Positional:
        positional.emplace_back(step->text);
        break;
      case FlagStep::Kind::EndOfFlags:
        break;
      case FlagStep::Kind::Value:
        // The scanner hands out this set's own flags, read-only.
        if (auto st = set(const_cast<Flag&>(*step->flag), step->text); !st) return std::unexpected(st.error());
        break;
      case FlagStep::Kind::MissingValue:
      case FlagStep::Kind::Bad:
        return Fail(std::move(step->error));
    }
  }
  return positional;
}

long FirstCommandWord(const FlagSet& flags, const std::vector<std::string>& words) {
  auto isBool = [](const Flag* f) { return f != nullptr && f->kind == FlagKind::Bool; };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const FlagWord w = ReadFlagWord(words[i]);
    switch (w.kind) {
      case FlagWord::Kind::EndOfFlags:
        return -1;
      case FlagWord::Kind::Positional:
        if (!words[i].empty() && words[i] != "-") return static_cast<long>(i);
        break;
      case FlagWord::Kind::Long:
        if (!w.value && !isBool(flags.Lookup(w.name))) ++i;
        break;
      case FlagWord::Kind::Short:
        if (w.name.size() == 1 && w.name[0] != '=' && !isBool(flags.LookupShort(w.name[0]))) ++i;
        break;
    }
  }
  return -1;
}

std::string FlagSet::Usages() const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  size_t widest = 0;
  for (const Flag* f : sorted) widest = std::max(widest, flagText(*f).size());
  const size_t column = widest + 3;

  std::string out;
  for (const Flag* f : sorted) {
    std::string line = flagText(*f);
    line.append(column - line.size(), ' ');
    for (char c : f->usage) {
      line += c;
      if (c == '\n') line.append(column, ' ');
    }
    if (f->kind == FlagKind::Text && !f->defValue.empty()) {
      line += " (default " + Quote(f->defValue) + ")";
    } else if (f->kind == FlagKind::Bool && f->defValue == "true") {
      line += " (default true)";
    }
    out += line;
    out += '\n';
  }
  return out;
}

}  // namespace quarn::cli
