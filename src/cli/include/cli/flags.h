// Text and boolean flags of one command, and the parsing of its words.
#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quarn::cli {

enum class FlagKind { Text, Bool };

struct Flag {
  std::string name;     // long name, without dashes
  char shorthand = 0;   // 0 when the flag has no short name
  FlagKind kind = FlagKind::Text;
  std::string defValue;
  std::string usage;
  std::string value;    // "true"/"false" for a boolean flag
};

// A flag as the code that registered it reads it. Only FlagSet makes them,
// so a handler reads the flags its command registered, by field, and a
// misspelt flag does not compile. Valid while the set that made it lives.
class StringFlag {
 public:
  // The value given on the command line, or the default.
  const std::string& Value() const { return flag_->value; }

 private:
  friend class FlagSet;
  explicit StringFlag(const Flag& flag) : flag_(&flag) {}
  const Flag* flag_;
};

class BoolFlag {
 public:
  bool Value() const { return flag_->value == "true"; }

 private:
  friend class FlagSet;
  explicit BoolFlag(const Flag& flag) : flag_(&flag) {}
  const Flag* flag_;
};

class FlagSet {
 public:
  FlagSet() = default;
  // Moving keeps every flag where it is, so the readers stay valid; a copy
  // would leave them reading the original.
  FlagSet(FlagSet&&) = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;
  FlagSet& operator=(FlagSet&&) = delete;

  // Registration order is kept; the listing sorts by long name.
  StringFlag String(std::string name, std::string defValue, std::string usage);
  BoolFlag Bool(std::string name, bool defValue, std::string usage, char shorthand = 0);

  // The flags as the command line names them, for parsing and completion.
  const Flag* Lookup(std::string_view name) const;
  const Flag* LookupShort(char shorthand) const;
  bool Empty() const { return flags_.empty(); }
  const std::list<Flag>& All() const { return flags_; }

  // Reads `words` left to right; flag values are stored, every other word
  // is returned as a positional argument, in order. The first error ends
  // parsing.
  Result<std::vector<std::string>> Parse(const std::vector<std::string>& words);

  // The "Flags:" listing, one line per flag, each ending in LF.
  std::string Usages() const;

 private:
  Status set(Flag& flag, std::string_view value);

  // A list: registering a flag moves none of those before it, and a command
  // without flags costs no allocation.
  std::list<Flag> flags_;
};

// The accepted spellings of true and false.
Result<bool> ParseBool(std::string_view s);

// What one command-line word is, by its spelling alone.
struct FlagWord {
  enum class Kind {
    Positional,  // no leading "-", or a lone "-"
    EndOfFlags,  // "--": every later word is positional
    Long,        // "--name" or "--name=value"
    Short,       // "-" and a cluster of letters, possibly with "=value"
  };
  Kind kind = Kind::Positional;
  std::string_view name;                  // Long: up to any "="; Short: all after the "-"
  std::optional<std::string_view> value;  // Long: after the first "="
  bool badSyntax = false;                 // Long: the name starts with "-" or "="
};
FlagWord ReadFlagWord(std::string_view word);

// One step of reading words as flag parsing does.
struct FlagStep {
  enum class Kind {
    Positional,    // `text` is a positional argument
    EndOfFlags,    // "--"; the words after it follow as positional steps
    Value,         // `flag` is given the value `text`
    MissingValue,  // `flag` takes a value and no word is left; `error` says so
    Bad,           // an unknown flag or bad syntax, `error`; the rest of the word is skipped
  };
  Kind kind;
  const Flag* flag = nullptr;
  std::string_view text;
  std::string error;
};

// Reads `words` left to right against `flags`, one step at a time, so that
// parsing can stop at the first error and completion can read past it.
class FlagScanner {
 public:
  FlagScanner(const FlagSet& flags, const std::vector<std::string>& words) : flags_(flags), words_(words) {}
  // The next step, or nothing when the words are used up.
  std::optional<FlagStep> Next();

 private:
  FlagStep nextShort();

  const FlagSet& flags_;
  const std::vector<std::string>& words_;
  std::size_t next_ = 0;       // the next word to read
  bool afterDashes_ = false;
  std::string_view cluster_;   // the short names of the current word still to read
};

// The index in `words` of the first command word that command lookup sees
// from a command with `flags`, or -1. A flag word takes the next word as its
// value unless it names a boolean flag of `flags`, carries "=" or is a
// cluster; empty words and words starting with "-" are never command words.
long FirstCommandWord(const FlagSet& flags, const std::vector<std::string>& words);

}  // namespace quarn::cli
