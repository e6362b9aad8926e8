#include "term/table.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/ascii.h"
#include "common/utf8.h"
#include "term/output.h"
#include "term/visible.h"
#include "term/width.h"

namespace quarn::term {
namespace {

// Printable ASCII only, so one column a byte and no line break: what most
// cells hold. Inlined into the row loops, as it runs for every cell.
[[gnu::always_inline]] inline bool PlainAscii(const char* p, std::size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    // Signed compares: bytes from 0x80 up are negative, so not above 0x1F.
    const __m128i low = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    auto plain = [&](const char* q) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      return _mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, del));
    };
    __m128i all = plain(p + n - 16);  // the last bytes, overlapping
    for (std::size_t i = 0; i + 16 < n; i += 16) all = _mm_and_si128(all, plain(p + i));
    return _mm_movemask_epi8(all) == 0xFFFF;
  }
#endif
  // Eight bytes at a time (two overlapping loads from 8 to 15): a byte is
  // outside 0x20..0x7E when adding 0x60 or 0x01 to its low seven bits sets
  // no high bit, or when its own high bit is set.
  auto other8 = [](uint64_t v) {
    constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
    const uint64_t low = v & kLow;
    const uint64_t atLeastSpace = low + 0x6060606060606060ull;  // high bit: low >= 0x20
    const uint64_t isDel = ~((low ^ kLow) + kLow);                   // high bit: low == 0x7F
    return v | ~atLeastSpace | isDel;
  };
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint64_t head = 0x2020202020202020ull, tail = head;
  if (n >= 8) {
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
  } else if (n >= 4) {
    uint32_t h, t;
    std::memcpy(&h, p, 4);
    std::memcpy(&t, p + n - 4, 4);
    head = h | 0x2020202000000000ull;
    tail = t | 0x2020202000000000ull;
  } else if (n > 0) {
    const auto byte = [&](std::size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(p[i])); };
    head = byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16 | 0x2020202020000000ull;
  }
  return ((other8(head) | other8(tail)) & kHigh) == 0;
}
bool PlainAscii(std::string_view s) { return PlainAscii(s.data(), s.size()); }

// Collects output into large pieces in a raw buffer; a failed write is
// dropped on purpose, as nothing a table prints may turn into a command
// error. Rows of known size are written straight into the buffer (Room,
// Commit), with slack after them for stores that run past their end.
class Writer {
 public:
  static constexpr std::size_t kPiece = 64 * 1024;
  static constexpr std::size_t kSlack = 32;

  explicit Writer(TextOutput& os) : os_(os), buffer_(std::make_unique_for_overwrite<char[]>(kPiece + kSlack)) {}
  ~Writer() { Flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Where `n` bytes (and kSlack more) may be written, or nullptr when they
  // are more than a piece.
  char* Room(std::size_t n) {
    if (n > kPiece) return nullptr;
    if (n > kPiece - used_) Flush();
    return buffer_.get() + used_;
  }
  void Commit(std::size_t n) { used_ += n; }

  void Put(std::string_view s) {
    if (s.empty()) return;  // an empty cell's view may hold no pointer
    if (s.size() > kPiece - used_) {
      Flush();
      if (s.size() > kPiece) {
        os_.write(s.data(), s.size());
        return;
      }
    }
    std::memcpy(buffer_.get() + used_, s.data(), s.size());
    used_ += s.size();
  }
  void Put(char c) {
    if (used_ == kPiece) Flush();
    buffer_[used_++] = c;
  }
  void Pad(std::size_t columns, std::size_t used) {
    for (std::size_t left = columns > used ? columns - used : 0; left > 0;) {
      if (used_ == kPiece) Flush();
      const std::size_t n = std::min(left, kPiece - used_);
      std::memset(buffer_.get() + used_, ' ', n);
      used_ += n;
      left -= n;
    }
  }

 private:
  void Flush() {
    if (used_ == 0) return;
    os_.write(buffer_.get(), used_);
    used_ = 0;
  }

  TextOutput& os_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

// Copies n bytes with a few fixed-size moves instead of a call: cells are
// short. Reads stay inside the source; writes inside [d, d + n).
inline void CopyCell(char* d, const char* s, std::size_t n) {
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(d + i, s + i, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, s, 8);
    std::memcpy(&tail, s + n - 8, 8);
    std::memcpy(d, &head, 8);
    std::memcpy(d + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, s, 4);
    std::memcpy(&tail, s + n - 4, 4);
    std::memcpy(d, &head, 4);
    std::memcpy(d + n - 4, &tail, 4);
  } else if (n > 0) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  }
}

// `n` spaces in 16-byte stores: up to 15 bytes after them are overwritten
// too (the writer's slack, or bytes written next).
inline void Spaces(char* d, std::size_t n) {
  static constexpr char kSpaces[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                       ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  for (std::size_t i = 0; i < n; i += 16) std::memcpy(d + i, kSpaces, 16);
}

// A cell cut to its column's length, for the rows that are not all
// printable ASCII. `scratch` holds the text when it is not the cell's own.
// On a terminal it is then shown in its visible form, which is measured and
// written in pieces, never made whole (it can be three times the text).
std::string_view Cut(std::string_view text, std::size_t cutAt, std::string& scratch) {
  if (text.size() <= cutAt) return text;
  // One byte past the cut is enough for truncateInPlace to cut the same.
  scratch.assign(text.substr(0, cutAt + 1));
  return truncateInPlace(std::span<char>(scratch), cutAt);
}

// The display width of one line as shown. A line of the visible form is the
// visible form of the line, as LF is kept and no escape holds one.
std::size_t LineWidth(std::string_view line, bool terminal, bool eastAsian) {
  return terminal ? VisibleDisplayWidth(line, eastAsian) : DisplayWidth(line, eastAsian);
}

std::size_t WidestLine(std::string_view text, bool terminal, bool eastAsian) {
  std::size_t widest = 0;
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    widest = std::max(widest, LineWidth(text.substr(start, nl - start), terminal, eastAsian));
    if (nl == std::string_view::npos) return widest;
    start = nl + 1;
  }
}

std::size_t LineCount(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// The display width of a cut cell as shown: that of its widest line.
std::size_t MeasureShown(std::string_view text, bool terminal, bool eastAsian) {
  if (PlainAscii(text)) return text.size();
  if (std::memchr(text.data(), '\n', text.size()) == nullptr) return LineWidth(text, terminal, eastAsian);
  return WidestLine(text, terminal, eastAsian);
}

// Writes `height` output lines for one row of cells that may hold LF, as
// shown (visible on a terminal); a cell out of lines is blank. `cursor` (one
// per column) and `visible` are caller-owned scratch.
void WriteTallRow(Writer& out, std::span<const std::string_view> cells, std::span<const std::size_t> widths,
                  std::size_t height, bool header, bool terminal, bool eastAsian, std::vector<std::size_t>& cursor,
                  std::string& visible) {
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
      if (terminal && HasControls(part)) {
        ForEachVisiblePiece(part, visible, [&](std::string_view piece) { out.Put(piece); });
      } else {
        out.Put(part);
      }
      out.Pad(widths[c], LineWidth(part, terminal, eastAsian));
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

Table::Table(std::span<const std::string_view> headers, ColumnCut cut)
    : headers_(headers.begin(), headers.end()) {
  if (cut.column < headers_.size()) {
    cutColumn_ = cut.column;
    cutAt_ = std::max<std::size_t>(cut.maxLen, 3);
  }
}

// What the measure pass finds: each column's width and cut, and the rows
// that are not all printable ASCII (few, if any), which are written the long
// way. Those are listed only while they are few: past kMaxListed the list
// goes and the writing pass asks plain() again of every row, a little slower
// but bounded whatever the rows hold.
struct Table::Layout {
  struct Column {
    std::size_t width, cutAt, keep;  // a cut cell: its first keep bytes and "...", cutAt in all
  };
  static constexpr std::size_t kMaxListed = 1u << 16;  // 512 KiB of row numbers
  std::vector<Column> columns;
  std::vector<std::size_t> special;  // in order, while listed
  bool listed = true;

  void noteSpecial(std::size_t row) {
    if (!listed) return;
    if (special.size() < kMaxListed) {
      special.push_back(row);
      return;
    }
    listed = false;
    std::vector<std::size_t>().swap(special);
  }

  // A row is plain when every cell is printable ASCII as shown (up to its
  // cut, if its column is cut): its width is then its length, and it is
  // written the short way. Any other row is measured and written as shown.
  bool plain(const std::string_view* cells) const {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const Column& col = columns[c];
      if (!PlainAscii(cells[c].data(), cells[c].size() > col.cutAt ? col.keep : cells[c].size())) return false;
    }
    return true;
  }

  // Row r into the columns' widths. `scratch`: one string per column.
  void add(std::size_t r, const std::string_view* cells, bool terminal, bool eastAsian,
           std::vector<std::string>& scratch) {
    const bool isPlain = plain(cells);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      Column& col = columns[c];
      const std::size_t width = isPlain ? std::min(cells[c].size(), col.cutAt)
                                        : MeasureShown(Cut(cells[c], col.cutAt, scratch[c]), terminal, eastAsian);
      col.width = std::max(col.width, width);
    }
    if (!isPlain) noteSpecial(r);
  }
};

Table::Layout Table::startLayout(bool eastAsian) const {
  constexpr std::size_t kNoCut = std::string_view::npos;
  Layout layout;
  for (std::size_t c = 0; c < Columns(); ++c) {
    const std::size_t at = c == cutColumn_ ? cutAt_ : kNoCut;
    layout.columns.push_back({WidestLine(headers_[c], false, eastAsian), at, at == kNoCut ? kNoCut : at - 3});
  }
  return layout;
}

Table::Layout Table::measure(const Console& console, const RowSource& rows) const {
  Layout layout = startLayout(console.eastAsian);
  std::vector<std::string> scratch(Columns());
  visitRows(rows, [&](std::size_t r, const std::string_view* cells) {
    layout.add(r, cells, console.outTerminal, console.eastAsian, scratch);
  });
  return layout;
}

template <class Visit>
void Table::visitRows(const RowSource& rows, Visit&& row) const {
  // Borrowed rows are read a batch per call into a small buffer.
  constexpr std::size_t kBatch = 32;
  const std::size_t columns = Columns();
  std::vector<std::string_view> batch(kBatch * columns);
  for (std::size_t from = 0; from < rows.size(); from += kBatch) {
    const std::size_t count = std::min(kBatch, rows.size() - from);
    rows.read(from, count, batch.data(), columns);
    for (std::size_t k = 0; k < count; ++k) row(from + k, batch.data() + k * columns);
  }
}

void Table::render(Console& console, const RowSource& rows) const {
  write(console, measure(console, rows), [&](auto&& row) { visitRows(rows, row); });
}

void Table::Render(const TableRows& rows) const {
  write(rows.console_, *rows.layout_, [&](auto&& row) { rows.visit(row); });
}

template <class VisitAll>
void Table::write(Console& console, const Layout& layout, VisitAll&& visitAll) const {
  const bool terminal = console.outTerminal, eastAsian = console.eastAsian;
  const std::size_t columns = Columns();
  std::vector<std::size_t> widths(columns), cursor(columns);
  std::vector<std::string> headers(columns), scratch(columns);
  std::string visible;
  std::vector<std::string_view> views(columns);
  std::size_t headerHeight = 1;
  for (std::size_t c = 0; c < columns; ++c) {
    widths[c] = layout.columns[c].width;
    headers[c] = FormatHeader(headers_[c]);
    views[c] = headers[c];
    headerHeight = std::max(headerHeight, LineCount(headers[c]));
  }

  Writer out(console.out);
  WriteTallRow(out, views, widths, headerHeight, true, false, eastAsian, cursor, visible);
  // Every plain row takes the same bytes: each cell padded to its column
  // and a TAB, then LF.
  std::size_t rowBytes = columns + 1;
  for (const std::size_t w : widths) rowBytes += w;
  auto nextSpecial = layout.special.begin();
  auto plain = [&](std::size_t r, const std::string_view* cells) {
    if (!layout.listed) return layout.plain(cells);
    if (nextSpecial == layout.special.end() || *nextSpecial != r) return true;
    ++nextSpecial;
    return false;
  };
  visitAll([&](std::size_t r, const std::string_view* cells) {
    if (char* p = plain(r, cells) ? out.Room(rowBytes) : nullptr) {
      for (std::size_t c = 0; c < columns; ++c) {
        const Layout::Column& col = layout.columns[c];
        std::size_t n = cells[c].size();
        if (n > col.cutAt) {
          CopyCell(p, cells[c].data(), col.keep);
          std::memcpy(p + col.keep, "...", 3);
          n = col.cutAt;
        } else {
          CopyCell(p, cells[c].data(), n);
        }
        Spaces(p + n, col.width - n);
        p[col.width] = '\t';
        p += col.width + 1;
      }
      *p = '\n';
      out.Commit(rowBytes);
      return;
    }
    // The long way: cells as shown, measured again (nothing is kept per
    // row), over as many lines as the tallest needs.
    std::size_t height = 1;
    for (std::size_t c = 0; c < columns; ++c) {
      views[c] = Cut(cells[c], layout.columns[c].cutAt, scratch[c]);
      height = std::max(height, LineCount(views[c]));
    }
    WriteTallRow(out, views, widths, height, false, terminal, eastAsian, cursor, visible);
  });
}

// How a kept cell is written: a byte below kSame is its length, its bytes
// after it; kSame, the cell above it again; kLong, its length in the eight
// bytes after it, then its bytes.
namespace {
constexpr unsigned char kSame = 0xFE, kLong = 0xFF;
}

// The cells' pages are made this many bytes ahead at a time, rather than a
// fault at a time.
constexpr std::size_t kPrepare = 256u << 10;

TableRows::TableRows(const Table& table, Console& console, std::size_t limit)
    : table_(table),
      console_(console),
      layout_(std::make_unique<Table::Layout>(table.startLayout(console.eastAsian))),
      room_(limit),
      cells_(table.Columns()),
      shown_(table.Columns()),
      scratch_(table.Columns()) {}

TableRows::~TableRows() = default;

// Whether n bytes at a and b are the same, with a few fixed-size loads
// instead of a call: cells are short.
inline bool SameCell(const char* a, const char* b, std::size_t n) {
  const auto same = [&](std::size_t at, auto word) {
    decltype(word) x, y;
    std::memcpy(&x, a + at, sizeof x);
    std::memcpy(&y, b + at, sizeof y);
    return x == y;
  };
  if (n >= 16) {
#if defined(__SSE2__)
    const auto same16 = [&](std::size_t at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
      return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) == 0xFFFF;
    };
    for (std::size_t i = 0; i + 16 < n; i += 16)
      if (!same16(i)) return false;
    return same16(n - 16);
#else
    return std::memcmp(a, b, n) == 0;
#endif
  }
  if (n >= 8) return same(0, uint64_t{}) && same(n - 8, uint64_t{});
  if (n >= 4) return same(0, uint32_t{}) && same(n - 4, uint32_t{});
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

void TableRows::prepareAhead() {
  room_.Prepare(prepared_, kPrepare);
  prepared_ += kPrepare;
}

// N: the columns, as the caller's array says (so the loops can unroll).
template <std::size_t N>
bool TableRows::add(const std::string_view* cells) {
  constexpr std::size_t columns = N;
  Table::Layout::Column* const cols = layout_->columns.data();
  Cell* const kept = cells_.data();
  // Bytes are written through `out` only: nothing else it could alias is
  // read back.
  if (used_ + (64u << 10) > prepared_) prepareAhead();
  char* __restrict out = room_.data() + used_;
  const char* const end = room_.data() + room_.size();
  bool plain = true, widths = false;
  for (std::size_t c = 0; c < columns; ++c) {
    const Table::Layout::Column& col = cols[c];
    Cell& k = kept[c];
    // Only as much of a cut cell as cutting it needs.
    const std::size_t n = std::min(cells[c].size(), col.cutAt == std::string_view::npos ? col.cutAt : col.cutAt + 1);
    const char* const text = cells[c].data();
    if (n == k.above.size() && rows_ > 0 && SameCell(text, k.above.data(), n)) {
      if (out == end) return false;
      *out++ = static_cast<char>(kSame);
      k.shown = k.above;
      k.fresh = false;
      plain = plain && k.abovePlain;
      continue;
    }
    if (static_cast<std::size_t>(end - out) < 1 + (n < kSame ? 0 : 8) + n) return false;
    if (n < kSame) {
      *out++ = static_cast<char>(n);
    } else {
      *out++ = static_cast<char>(kLong);
      const uint64_t len = n;
      std::memcpy(out, &len, 8);
      out += 8;
    }
    CopyCell(out, text, n);
    k.shown = {out, n};
    k.fresh = true;
    k.shownPlain = PlainAscii(text, n > col.cutAt ? col.keep : n);
    out += n;
    plain = plain && k.shownPlain;
    widths = widths || std::min(n, col.cutAt) > col.width;
  }
  // Taken: nothing above can fail from here.
  used_ = static_cast<std::size_t>(out - room_.data());
  const std::size_t row = rows_++;
  for (std::size_t c = 0; c < columns; ++c) {
    Cell& k = kept[c];
    if (!k.fresh) continue;
    k.above = k.shown;
    k.abovePlain = k.shownPlain;
    // A plain row's cells are as wide as they are long, and a cell like
    // the one above it changes no width.
    if (plain && widths) cols[c].width = std::max(cols[c].width, std::min(k.shown.size(), cols[c].cutAt));
  }
  if (!plain) {
    for (std::size_t c = 0; c < columns; ++c) shown_[c] = kept[c].shown;
    layout_->add(row, shown_.data(), console_.outTerminal, console_.eastAsian, scratch_);
  }
  return true;
}

template bool TableRows::add<1>(const std::string_view*);
template bool TableRows::add<2>(const std::string_view*);
template bool TableRows::add<3>(const std::string_view*);
template bool TableRows::add<4>(const std::string_view*);
template bool TableRows::add<5>(const std::string_view*);
template bool TableRows::add<6>(const std::string_view*);
template bool TableRows::add<7>(const std::string_view*);
template bool TableRows::add<8>(const std::string_view*);

template <class Row>
void TableRows::visit(Row&& row) const {
  const std::size_t columns = cells_.size();
  std::vector<std::string_view> cells(columns);
  const char* p = room_.data();
  for (std::size_t r = 0; r < rows_; ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      const auto code = static_cast<unsigned char>(*p++);
      if (code == kSame) continue;
      std::size_t n = code;
      if (code == kLong) {
        uint64_t len;
        std::memcpy(&len, p, 8);
        p += 8;
        n = static_cast<std::size_t>(len);
      }
      cells[c] = {p, n};
      p += n;
    }
    row(r, cells.data());
  }
}

}  // namespace quarn::term
