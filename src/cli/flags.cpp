#include "cli/flags.h"

#include <algorithm>

#include "common/quote.h"

namespace quarn::cli {

void FlagSet::String(std::string name, std::string defValue, std::string usage) {
  Flag f;
  f.name = std::move(name);
  f.kind = FlagKind::Text;
  f.value = defValue;
  f.defValue = std::move(defValue);
  f.usage = std::move(usage);
  flags_.push_back(std::move(f));
}

void FlagSet::Bool(std::string name, bool defValue, std::string usage, char shorthand) {
  Flag f;
  f.name = std::move(name);
  f.shorthand = shorthand;
  f.kind = FlagKind::Bool;
  f.defValue = defValue ? "true" : "false";
  f.value = f.defValue;
  f.usage = std::move(usage);
  flags_.push_back(std::move(f));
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

Flag* FlagSet::find(std::string_view name) { return const_cast<Flag*>(Lookup(name)); }
Flag* FlagSet::findShort(char shorthand) { return const_cast<Flag*>(LookupShort(shorthand)); }

std::string FlagSet::GetString(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr ? f->value : std::string();
}

bool FlagSet::GetBool(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->value == "true";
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
  flag.changed = true;
  return {};
}

Result<std::vector<std::string>> FlagSet::Parse(const std::vector<std::string>& words) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& s = words[i];
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s == "--") {
      positional.insert(positional.end(), words.begin() + static_cast<long>(i) + 1, words.end());
      break;
    }
    if (s[1] == '-') {
      std::string_view rest = std::string_view(s).substr(2);
      if (rest[0] == '-' || rest[0] == '=') return Fail("bad flag syntax: " + s);
      size_t eq = rest.find('=');
      std::string_view name = rest.substr(0, eq);
      Flag* f = find(name);
      if (f == nullptr) return Fail("unknown flag: --" + std::string(name));
      if (eq != std::string_view::npos) {
        if (auto st = set(*f, rest.substr(eq + 1)); !st) return std::unexpected(st.error());
      } else if (f->kind == FlagKind::Bool) {
        if (auto st = set(*f, "true"); !st) return std::unexpected(st.error());
      } else if (i + 1 < words.size()) {
        if (auto st = set(*f, words[++i]); !st) return std::unexpected(st.error());
      } else {
        return Fail("flag needs an argument: " + s);
      }
      continue;
    }
    // A cluster of short names: -h, -h=value, -hh ...
    std::string_view shorts = std::string_view(s).substr(1);
    while (!shorts.empty()) {
      Flag* f = findShort(shorts[0]);
      if (f == nullptr) {
        return Fail("unknown shorthand flag: " + QuoteChar(static_cast<unsigned char>(shorts[0])) +
                    " in -" + std::string(shorts));
      }
      if (shorts.size() > 1 && shorts[1] == '=') {
        if (auto st = set(*f, shorts.substr(2)); !st) return std::unexpected(st.error());
        break;
      }
      if (f->kind == FlagKind::Bool) {
        if (auto st = set(*f, "true"); !st) return std::unexpected(st.error());
        shorts.remove_prefix(1);
        continue;
      }
      // A text flag takes the rest of the cluster, or the next word.
      if (shorts.size() > 1) {
        if (auto st = set(*f, shorts.substr(1)); !st) return std::unexpected(st.error());
      } else if (i + 1 < words.size()) {
        if (auto st = set(*f, words[++i]); !st) return std::unexpected(st.error());
      } else {
        return Fail("flag needs an argument: " + QuoteChar(static_cast<unsigned char>(shorts[0])) +
                    " in -" + std::string(shorts));
      }
      break;
    }
  }
  return positional;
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
