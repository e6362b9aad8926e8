// The borderless list table: left-aligned columns separated by TAB, headers
// in capitals, multi-line cells, widths by terminal display width.
#pragma once

#include <cstddef>
#include <cstdint>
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

class Table {
 public:
  Table(std::initializer_list<std::string_view> headers) : Table(std::span(headers.begin(), headers.size())) {}
  explicit Table(std::span<const std::string_view> headers);

  // One cell per header: missing cells are empty, extra ones are ignored.
  void AddRow(std::initializer_list<std::string_view> cells) { AddRow(std::span(cells.begin(), cells.size())); }
  void AddRow(std::span<const std::string_view> cells);
  // As AddRow, but the table keeps views instead of copies: the cells' text
  // must stay alive and unchanged until the last Render.
  void AddBorrowedRow(std::initializer_list<std::string_view> cells);

  // Rows after those added, read from `rows` (contiguous) through
  // `cell(row, column)`
  // whenever the table needs a cell, so a long list costs the table no
  // memory per row. `cell` is a lambda without captures; the rows and the
  // texts it gives must stay alive and unchanged until the last Render.
  template <class Rows, class Cell>
  void BorrowRows(const Rows& rows, Cell) {
    using Row = std::remove_cvref_t<decltype(*std::data(rows))>;
    static_assert(std::is_empty_v<Cell>, "the cell reader may not capture");
    source_ = std::data(rows);
    sourceRows_ = std::size(rows);
    // Many rows per call, the reader inlined: `count` rows from `first`,
    // row-major into `cells`.
    readRows_ = [](const void* data, std::size_t first, std::size_t count, std::string_view* cells,
                     std::size_t columns) {
      const Row* rows = static_cast<const Row*>(data) + first;
      for (std::size_t r = 0; r < count; ++r)
        for (std::size_t c = 0; c < columns; ++c) *cells++ = Cell{}(rows[r], c);
    };
  }

  // Cells of `column` longer than `maxLen` bytes (at least 3) are shown cut
  // as truncateInPlace (output.h) cuts them: their first maxLen - 3 bytes
  // and "...". The table cuts while it writes, so the cells' own text is
  // never changed and a list needs no pass of its own for the cut.
  void CutColumn(std::size_t column, std::size_t maxLen);

  // Measures, ahead of Render, the next of the rows that BorrowRows will
  // give, read from `row` through the same `cell` reader: while a list is
  // still arriving, say, when the row's text is at hand in the caches.
  // Render measures none of the borrowed rows again when every one of them
  // was measured here, in order, for a console like its own, after the
  // last CutColumn; otherwise it measures them all itself.
  template <class Row, class Cell>
  void MeasureBorrowedRow(const Console& console, const Row& row, Cell) {
    static_assert(std::is_empty_v<Cell>, "the cell reader may not capture");
    for (std::size_t c = 0; c < columns_; ++c) measureCells_[c] = Cell{}(row, c);
    MeasureAhead(console, measureCells_.data());
  }

  // Room for this many more rows, so a long list never regrows the table.
  void Reserve(std::size_t rows) { cells_.reserve(cells_.size() + rows * columns_); }

  std::size_t Rows() const { return rows_ + sourceRows_; }

  // Header line(s), then every row, through console.out. On a terminal the
  // cells are measured and written in their visible form (visible.h).
  void Render(Console& console) const;

 private:
  void Append(std::span<const std::string_view> cells, bool borrowed);
  void MeasureAhead(const Console& console, const std::string_view* cells);
  struct Column;
  // Column c's layout at `width`, with its cut.
  Column column(std::size_t c, std::size_t width) const;
  std::string_view Keep(std::string_view text);

  std::size_t columns_ = 0;
  std::size_t rows_ = 0;
  std::vector<std::string_view> cells_;  // headers first, then the rows, row-major
  const void* source_ = nullptr;
  std::size_t sourceRows_ = 0;
  void (*readRows_)(const void*, std::size_t, std::size_t, std::string_view*, std::size_t) = nullptr;
  std::vector<std::size_t> cutAt_;  // per column; npos: never cut
  // What MeasureBorrowedRow found: the rows measured, for which console,
  // each column's width and cut, and the rows that are not all printable
  // ASCII.
  struct Column {
    std::size_t width, cutAt, keep;  // a cut cell: its first keep bytes and "...", cutAt in all
  };
  struct Measured {
    std::size_t rows = 0;
    bool terminal = false, eastAsian = false;
    std::vector<Column> layout;
    std::vector<std::size_t> special;
    std::vector<std::string> scratch;
    std::vector<std::size_t> lengths;
  } measured_;
  std::vector<std::string_view> measureCells_;  // one per column, from the start
  // Copied cell text, in blocks that never move once filled.
  std::vector<std::string> blocks_;
};

}  // namespace quarn::term
