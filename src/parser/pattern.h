// Compiled patterns shared by the two parsers.
#pragma once

#include <re2/re2.h>

namespace quarn::parser {

// Every byte counts as one character, so `.` also takes bytes that are not
// valid UTF-8 instead of failing the match; the patterns themselves are ASCII
// and their classes ASCII-only, so valid UTF-8 matches as it would otherwise.
inline RE2::Options patternOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  return o;
}

}  // namespace quarn::parser
