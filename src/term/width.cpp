#include "term/width.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/ascii.h"
#include "common/utf8.h"
#include "width_tables.h"

namespace quarn::term {
namespace {

using tables::Range;

// RuneWidth tests these first, so U+00AD gives 0 even with eastAsian set. Entries must stay sorted
// and disjoint for the binary search in InRanges.
constexpr std::array<Range, 12> kNonPrinting{{
    {0x0000, 0x001F},
    {0x007F, 0x009F},
    {0x00AD, 0x00AD},
    {0x070F, 0x070F},
    {0x180B, 0x180E},
    {0x200B, 0x200F},
    {0x2028, 0x202E},
    {0x206A, 0x206F},
    {0xD800, 0xDFFF},
    {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},
    {0xFFFE, 0xFFFF},
}};

// Mathematical white brackets: not marks, yet zero width by our width rule.
constexpr std::array<Range, 2> kExtraZero{{{0x27E6, 0x27ED}, {0x2985, 0x2986}}};

constexpr std::array<Range, 3> kPrivateUse{{
    {0xE000, 0xF8FF},
    {0xF0000, 0xFFFFD},
    {0x100000, 0x10FFFD},
}};

constexpr char32_t kReplacement = 0xFFFD;

// The first test also keeps ranges[0] from being read when count is 0. For 0x00AD in kNonPrinting,
// lo and hi go from 0 and 12 to 0 and 6, 0 and 3, 1 and 3, then 2 and 3; range 2 ends at 0x00AD,
// so it matches, while 0x00AE lands on the same range and fails.
inline bool InRanges(char32_t cp, const Range* ranges, std::size_t count) {
  if (count == 0 || cp < ranges[0].first || cp > ranges[count - 1].last) return false;
  std::size_t lo = 0, hi = count;  // the answer, if any, is the last range starting at or before cp
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (ranges[mid].first <= cp) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return cp <= ranges[lo].last;
}

// Length of an ESC [ (d{1,3}(;d{1,3})*)? [mK|] sequence at `pos`, or 0.
std::size_t ControlSequenceLength(std::string_view text, std::size_t pos) {
  std::size_t i = pos + 1;
  if (i >= text.size() || text[i] != '[') return 0;
  ++i;
  // Counts up to four digits, so a run too long for a parameter shows up as 4 and not as a valid
  // 3.
  auto digits = [&](std::size_t at) {
    std::size_t n = 0;
    while (at + n < text.size() && n < 4 && ascii::IsDigit(text[at + n])) ++n;
    return n;
  };
  // For ESC [1;31m, i goes 2, 3, 6, and the m at index 6 gives a length of 7. Without digits, ESC
  // [m gives 3.
  if (std::size_t n = digits(i); n > 0) {
    if (n > 3) return 0;
    i += n;
    while (i < text.size() && text[i] == ';') {
      std::size_t m = digits(i + 1);
      if (m == 0 || m > 3) return 0;
      i += 1 + m;
    }
  }
  if (i < text.size() && (text[i] == 'm' || text[i] == 'K' || text[i] == '|')) return i + 1 - pos;
  return 0;
}

bool AllPrintableAscii(const char* p) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  // A byte below 0x20 ends with its high bit set: 0x1F - 0x20 borrows and gives 0xFF, while 0x41 -
  // 0x20 gives 0x21. The borrow may also mark the byte above a real hit, which is harmless because
  // the result is only compared with 0 as a whole.
  const std::uint64_t below20 = (x - kOnes * 0x20) & ~x & kHigh;
  const std::uint64_t y = x ^ (kOnes * 0x7F);
  const std::uint64_t del = (y - kOnes) & ~y & kHigh;
  return ((x & kHigh) | below20 | del) == 0;
}

}  // namespace

int RuneWidth(char32_t cp, bool eastAsian) {
  if (InRanges(cp, kNonPrinting.data(), kNonPrinting.size())) return 0;
  // Nothing below U+0300 is combining or wide; the ideographs and Hangul
  // syllables are all plain Wide. Both skip most of the searches.
  if (cp < 0x0300) return eastAsian && InRanges(cp, tables::kAmbiguous, tables::kAmbiguousSize) ? 2 : 1;
  if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0xAC00 && cp <= 0xD7A3))
    return 2;
  if (InRanges(cp, tables::kCombining, tables::kCombiningSize) ||
      InRanges(cp, kExtraZero.data(), kExtraZero.size()))
    return 0;
  // Comes after the combining test, so a mark that is also ambiguous keeps width 0.
  if (eastAsian && (InRanges(cp, tables::kAmbiguous, tables::kAmbiguousSize) ||
                    InRanges(cp, kPrivateUse.data(), kPrivateUse.size())))
    return 2;
  if (InRanges(cp, tables::kWide, tables::kWideSize)) return 2;
  return 1;
}

std::size_t DisplayWidth(std::string_view text, bool eastAsian) {
  std::size_t width = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Eight printable ASCII bytes at a time: the usual content of a cell.
    while (i + 8 <= n && AllPrintableAscii(text.data() + i)) {
      width += 8;
      i += 8;
    }
    // The block loop can stop exactly at the end, where text[i] would be out of range.
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++width;
      ++i;
      continue;
    }
    if (c < 0x80) {
      // An ESC that starts no recognised sequence takes no column itself, and the bytes after it
      // are measured as ordinary text.
      if (c == 0x1B) {
        if (std::size_t skip = ControlSequenceLength(text, i); skip > 0) {
          i += skip;
          continue;
        }
      }
      ++i;  // C0 controls and DEL take no column
      continue;
    }
    std::size_t length;
    const char32_t cp = utf8::Decode(text, i, length);
    width += static_cast<std::size_t>(RuneWidth(cp == utf8::kInvalid ? kReplacement : cp, eastAsian));
    i += length;
  }
  return width;
}

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Two or three lower-case letters, optionally _ and two upper-case letters,
// a full stop and at least one more character.
bool HasLanguageTerritoryShape(std::string_view locale) {
  // Stopping at four letters is enough to reject a longer word. "ja_JP.UTF-8" leaves i at 2, then
  // at 5 on the full stop.
  std::size_t i = 0;
  while (i < locale.size() && i < 4 && ascii::IsLowerCase(locale[i])) ++i;
  if (i < 2 || i > 3) return false;
  if (i < locale.size() && locale[i] == '_') {
    if (i + 3 > locale.size()) return false;
    for (std::size_t k = i + 1; k < i + 3; ++k)
      if (!ascii::IsUpper(locale[k])) return false;
    i += 3;
  }
  return i < locale.size() && locale[i] == '.' && i + 1 < locale.size();
}

int MaxBytesPerCharacter(std::string_view charset) {
  struct Entry {
    std::string_view name;
    int bytes;
  };
  static constexpr Entry kTable[] = {
      {"utf-8", 6}, {"utf8", 6},   {"jis", 8},   {"eucjp", 3},   {"euckr", 2}, {"euccn", 2},
      {"sjis", 2},  {"cp932", 2},  {"cp51932", 2}, {"cp936", 2}, {"cp949", 2}, {"cp950", 2},
      {"big5", 2},  {"gbk", 2},    {"gb2312", 2},
  };
  for (const Entry& e : kTable)
    if (e.name == charset) return e.bytes;
  return 1;
}

}  // namespace

bool DecideEastAsian(const char* (*getenv)(const char*)) {
  if (const char* forced = getenv(kEastAsianVariable); forced != nullptr && forced[0] != '\0')
    return std::string_view(forced) == "1";

  std::string_view locale;
  // The first non-empty variable wins; one set to an empty string is passed over like an unset
  // one.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = getenv(name);
    if (value != nullptr && value[0] != '\0') {
      locale = value;
      break;
    }
  }
  if (locale.empty() || locale == "POSIX" || locale == "C" || StartsWith(locale, "C.") ||
      StartsWith(locale, "C-"))
    return false;

  // "ja_JP.eucJP" gives "eucjp". "ja_JP" lacks the shape, is looked up whole, is not in the table
  // and so ends as narrow.
  std::string charset =
      ascii::Lower(HasLanguageTerritoryShape(locale) ? locale.substr(locale.find('.') + 1) : locale);
  constexpr std::string_view kNarrow = "@cjk_narrow";
  // Has to precede the cut at @, which would remove this suffix.
  if (charset.ends_with(kNarrow)) return false;
  if (std::size_t at = charset.find('@'); at != std::string::npos) charset.resize(at);

  if (MaxBytesPerCharacter(charset) == 1) return false;
  // A multi-byte charset such as eucjp is enough by itself. For UTF-8 the language decides:
  // ja_JP.UTF-8 gives true, en_US.UTF-8 false.
  if (!StartsWith(charset, "u")) return true;
  return StartsWith(locale, "ja") || StartsWith(locale, "ko") || StartsWith(locale, "zh");
}

}  // namespace quarn::term
