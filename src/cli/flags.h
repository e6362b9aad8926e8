// Text and boolean flags of one command, and the parsing of its words.
#pragma once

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
  bool changed = false;
};

class FlagSet {
 public:
  // Registration order is kept; the listing sorts by long name.
  void String(std::string name, std::string defValue, std::string usage);
  void Bool(std::string name, bool defValue, std::string usage, char shorthand = 0);

  const Flag* Lookup(std::string_view name) const;
  const Flag* LookupShort(char shorthand) const;
  bool Empty() const { return flags_.empty(); }
  const std::vector<Flag>& All() const { return flags_; }

  // The value given on the command line, or the default. An unknown name
  // yields the empty text (false).
  std::string GetString(std::string_view name) const;
  bool GetBool(std::string_view name) const;

  // Reads `words` left to right; flag values are stored, every other word
  // is returned as a positional argument, in order. The first error ends
  // parsing.
  Result<std::vector<std::string>> Parse(const std::vector<std::string>& words);

  // The "Flags:" listing, one line per flag, each ending in LF.
  std::string Usages() const;

 private:
  Flag* find(std::string_view name);
  Flag* findShort(char shorthand);
  Status set(Flag& flag, std::string_view value);

  std::vector<Flag> flags_;
};

// The accepted spellings of true and false.
Result<bool> ParseBool(std::string_view s);

}  // namespace quarn::cli
