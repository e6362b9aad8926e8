#include "term/table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/ascii.h"
#include "common/utf8.h"
#include "term/visible.h"
#include "term/width.h"

namespace quarn::term {
namespace {

std::size_t WidestLine(std::string_view text, bool eastAsian, std::size_t& lines) {
  std::size_t widest = 0;
  lines = 1;
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    widest = std::max(widest, DisplayWidth(text.substr(start, nl - start), eastAsian));
    if (nl == std::string_view::npos) break;
    ++lines;
    start = nl + 1;
  }
  return widest;
}

// Printable ASCII only, so one column a byte and no line break: what most
// cells hold.
bool PlainAscii(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
#if defined(__SSE2__)
  if (n >= 16) {
    // Signed compare: bytes from 0x80 up are negative, so below 0x20 too.
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    auto other = [&](const char* q) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      return _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del))) != 0;
    };
    for (std::size_t i = 0; i + 16 <= n; i += 16)
      if (other(p + i)) return false;
    return !other(p + n - 16);  // the last bytes, overlapping
  }
#endif
  // Eight bytes at a time (two overlapping loads from 8 to 15): a byte is
  // outside 0x20..0x7E when adding 0x60 or 0x01 to its low seven bits sets
  // no high bit, or when its own high bit is set.
  auto plain8 = [](const char* q) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    constexpr uint64_t kHigh = 0x8080808080808080ull, kLow = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t low = v & kLow;
    const uint64_t atLeastSpace = low + 0x6060606060606060ull;  // high bit: low >= 0x20
    const uint64_t isDel = ~((low ^ kLow) + kLow);                   // high bit: low == 0x7F
    return ((v | ~atLeastSpace | isDel) & kHigh) == 0;
  };
  if (n >= 8) return plain8(p) && plain8(p + n - 8);
  unsigned other = 0;
  for (std::size_t i = 0; i < n; ++i) other |= static_cast<unsigned>(static_cast<unsigned char>(p[i]) - 0x20u >= 0x5Fu);
  return other == 0;
}

// Collects output into large pieces; a failed write is dropped on purpose,
// as nothing a table prints may turn into a command error.
class Writer {
 public:
  explicit Writer(TextOutput& os) : os_(os) { buffer_.reserve(kPiece + 4096); }
  ~Writer() { Flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Put(std::string_view s) {
    buffer_.append(s);
    if (buffer_.size() >= kPiece) Flush();
  }
  void Put(char c) { buffer_.push_back(c); }
  void Pad(std::size_t columns, std::size_t used) {
    if (columns > used) buffer_.append(columns - used, ' ');
  }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;

  void Flush() {
    if (buffer_.empty()) return;
    os_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

  TextOutput& os_;
  std::string buffer_;
};

// Writes `height` output lines for one row of cells that may hold LF; a cell
// out of lines is blank. `cursor` is caller-owned scratch, one per column.
void WriteTallRow(Writer& out, std::span<const std::string_view> cells, std::span<const std::size_t> widths,
                  std::size_t height, bool header, bool eastAsian, std::vector<std::size_t>& cursor) {
  constexpr std::size_t kDone = std::string_view::npos;
  std::fill(cursor.begin(), cursor.end(), 0);
  const std::size_t columns = cells.size();
  for (std::size_t line = 0; line < height; ++line) {
    for (std::size_t c = 0; c < columns; ++c) {
      std::string_view part;
      if (cursor[c] != kDone) {
        const std::size_t nl = cells[c].find('\n', cursor[c]);
        part = cells[c].substr(cursor[c], nl == kDone ? kDone : nl - cursor[c]);
        cursor[c] = nl == kDone ? kDone : nl + 1;
      }
      out.Put(part);
      out.Pad(widths[c], DisplayWidth(part, eastAsian));
      out.Put(header && c + 1 == columns ? ' ' : '\t');
    }
    out.Put('\n');
  }
}

}  // namespace

std::string FormatHeader(std::string_view header) {
  std::string spaced(header);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  auto keepsStop = [&](std::size_t i) {
    return i >= spaced.size() || spaced[i] == ' ' || ascii::IsDigit(spaced[i]);
  };
  std::string text = spaced;
  for (std::size_t i = 0; i < spaced.size(); ++i) {
    // Neighbours are judged on the text before any full stop was replaced.
    if (spaced[i] == '.' && !(keepsStop(i == 0 ? spaced.size() : i - 1) && keepsStop(i + 1))) text[i] = ' ';
  }
  std::string_view trimmed = utf8::TrimSpace(text);
  if (trimmed.empty() && !header.empty()) return " ";
  return utf8::ToUpper(trimmed);
}

Table::Table(std::span<const std::string_view> headers) : columns_(headers.size()) {
  Append(headers, false);
}

void Table::AddRow(std::span<const std::string_view> cells) {
  Append(cells, false);
  ++rows_;
}

void Table::AddBorrowedRow(std::initializer_list<std::string_view> cells) {
  Append(std::span(cells.begin(), cells.size()), true);
  ++rows_;
}

std::string_view Table::Keep(std::string_view text) {
  constexpr std::size_t kBlock = 64 * 1024;
  if (text.empty()) return {};
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < text.size()) {
    blocks_.emplace_back().reserve(std::max(kBlock, text.size()));
  }
  std::string& block = blocks_.back();
  const std::size_t at = block.size();
  block.append(text);  // within capacity, so earlier views stay valid
  return std::string_view(block).substr(at, text.size());
}

void Table::Append(std::span<const std::string_view> cells, bool borrowed) {
  const std::size_t want = columns_;
  std::size_t taken = 0;
  for (const std::string_view cell : cells) {
    if (taken == want) break;
    cells_.push_back(borrowed ? cell : Keep(cell));
    ++taken;
  }
  for (; taken < want; ++taken) cells_.push_back({});
}

void Table::Render(Console& console) const {
  const bool eastAsian = console.eastAsian;
  const std::size_t columns = columns_;

  std::vector<std::size_t> widths(columns, 0);
  std::vector<std::string> headers(columns);
  std::vector<std::string_view> views(columns);
  std::size_t headerHeight = 1;
  for (std::size_t c = 0; c < columns; ++c) {
    std::size_t lines;
    widths[c] = WidestLine(cells_[c], eastAsian, lines);
    headers[c] = FormatHeader(cells_[c]);
    views[c] = headers[c];
    const auto breaks = std::count(headers[c].begin(), headers[c].end(), '\n');
    headerHeight = std::max(headerHeight, static_cast<std::size_t>(breaks) + 1);
  }

  const std::size_t stored = rows_;
  const std::size_t rows = stored + sourceRows_;
  auto cellAt = [&](std::size_t r, std::size_t c) {
    return r < stored ? cells_[(r + 1) * columns + c] : sourceCell_(source_, r - stored, c);
  };

  // On a terminal, cells with control characters are measured and written
  // in their visible form, so the columns line up on what is shown.
  std::vector<std::string_view> visibleCells;
  std::deque<std::string> visibleText;  // never moves what it holds
  if (console.outTerminal) {
    for (std::size_t k = 0; k < rows * columns; ++k) {
      const std::string_view text = cellAt(k / columns, k % columns);
      if (PlainAscii(text) || !HasControls(text)) continue;
      if (visibleCells.empty()) {
        visibleCells.reserve(rows * columns);
        for (std::size_t j = 0; j < rows * columns; ++j) visibleCells.push_back(cellAt(j / columns, j % columns));
      }
      visibleCells[k] = visibleText.emplace_back(Visible(text));
    }
  }
  auto cell = [&](std::size_t r, std::size_t c) {
    return visibleCells.empty() ? cellAt(r, c) : visibleCells[r * columns + c];
  };

  // Widths are measured twice, for the columns and again while writing,
  // instead of kept per cell: a long list's table then holds nothing per
  // row. Rows with a cell holding LF are rare and tall.
  auto measure = [eastAsian](std::string_view text, std::size_t& lines) {
    lines = 1;
    if (PlainAscii(text)) return text.size();
    if (std::memchr(text.data(), '\n', text.size()) == nullptr) return DisplayWidth(text, eastAsian);
    return WidestLine(text, eastAsian, lines);
  };
  // Rows of printable ASCII only (nearly all) are marked, so that writing
  // them needs no second look at their bytes.
  std::vector<unsigned char> plainRow(rows, 1);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const std::string_view text = cell(r, c);
      if (PlainAscii(text)) {
        widths[c] = std::max(widths[c], text.size());
        continue;
      }
      std::size_t lines;
      widths[c] = std::max(widths[c], measure(text, lines));
      plainRow[r] = 0;
    }
  }

  Writer out(console.out);
  std::vector<std::size_t> cursor(columns);
  std::vector<std::size_t> rowWidths(columns);
  WriteTallRow(out, views, widths, headerHeight, true, eastAsian, cursor);
  for (std::size_t r = 0; r < rows; ++r) {
    if (plainRow[r]) {
      for (std::size_t c = 0; c < columns; ++c) {
        const std::string_view text = cell(r, c);
        out.Put(text);
        out.Pad(widths[c], text.size());
        out.Put('\t');
      }
      out.Put('\n');
      continue;
    }
    std::size_t height = 1;
    for (std::size_t c = 0; c < columns; ++c) {
      std::size_t lines;
      views[c] = cell(r, c);
      rowWidths[c] = measure(views[c], lines);
      height = std::max(height, lines);
    }
    if (height == 1) {
      for (std::size_t c = 0; c < columns; ++c) {
        out.Put(views[c]);
        out.Pad(widths[c], rowWidths[c]);
        out.Put('\t');
      }
      out.Put('\n');
      continue;
    }
    WriteTallRow(out, views, widths, height, false, eastAsian, cursor);
  }
}

}  // namespace quarn::term
