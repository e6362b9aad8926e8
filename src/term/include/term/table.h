// The borderless list table: left-aligned columns separated by TAB, headers
// in capitals, multi-line cells, widths by terminal display width.
// Rendering takes two passes over the rows: one measures the columns, the
// other writes.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "term/console.h"

namespace quarn::term {

// Underscores and most full stops become spaces, the ends are trimmed and the
// rest upper-cased; a header trimmed to nothing becomes one space.
std::string FormatHeader(std::string_view header);

// Cells of `column` longer than `maxLen` bytes (at least 3) are shown cut as
// truncateInPlace (output.h) cuts them: their first maxLen - 3 bytes and
// "...". The table cuts while it writes; the cells' own text never changes.
struct ColumnCut {
  std::size_t column = std::string_view::npos;  // npos: no column is cut
  std::size_t maxLen = 0;
};

class Table {
 public:
  Table(std::initializer_list<std::string_view> headers, ColumnCut cut = {})
      : Table(std::span(headers.begin(), headers.size()), cut) {}
  explicit Table(std::span<const std::string_view> headers, ColumnCut cut = {});

  // The rows: `rows` (contiguous), read in place through `cell(row, column)`
  // whenever the table needs a cell, so a long list costs the table no
  // memory per row. `cell` is a lambda without captures; the rows and the
  // texts it gives must stay alive and unchanged until the last Render.
  template <class Rows, class Cell>
  void BorrowRows(const Rows& rows, Cell) {
    using Row = std::remove_cvref_t<decltype(*std::data(rows))>;
    static_assert(std::is_empty_v<Cell>, "the cell reader may not capture");
    source_ = std::data(rows);
    rows_ = std::size(rows);
    // Many rows per call, the reader inlined: `count` rows from `first`,
    // row-major into `cells`.
    readRows_ = [](const void* data, std::size_t first, std::size_t count, std::string_view* cells,
                   std::size_t columns) {
      const Row* rows = static_cast<const Row*>(data) + first;
      for (std::size_t r = 0; r < count; ++r)
        for (std::size_t c = 0; c < columns; ++c) *cells++ = Cell{}(rows[r], c);
    };
  }

  std::size_t Rows() const { return rows_; }
  std::size_t Columns() const { return headers_.size(); }

  // Header line(s), then every row, through console.out. On a terminal the
  // cells are measured and written in their visible form (visible.h).
  void Render(Console& console) const;

 private:
  struct Layout;
  // The measure pass.
  Layout measure(const Console& console) const;
  // Calls row(r, cells) for every row in order, a batch at a time.
  template <class Visit>
  void visitRows(Visit&& row) const;

  std::vector<std::string> headers_;
  std::size_t cutAt_ = std::string_view::npos;
  std::size_t cutColumn_ = std::string_view::npos;
  const void* source_ = nullptr;
  std::size_t rows_ = 0;
  void (*readRows_)(const void*, std::size_t, std::size_t, std::string_view*, std::size_t) = nullptr;
};

}  // namespace quarn::term
