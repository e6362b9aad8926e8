// The borderless list table: left-aligned columns separated by TAB, headers
// in capitals, multi-line cells, widths by terminal display width.
// Rendering takes two passes over the rows: one measures the columns, the
// other writes.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/room.h"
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

class TableRows;

class Table {
 public:
  Table(std::initializer_list<std::string_view> headers, ColumnCut cut = {})
      : Table(std::span(headers.begin(), headers.size()), cut) {}
  explicit Table(std::span<const std::string_view> headers, ColumnCut cut = {});

  std::size_t Columns() const { return headers_.size(); }

  // Header line(s), then one line (or more, for cells with LF) per row of
  // `rows` (contiguous), through console.out. The rows are read in place
  // through `cell(row, column)`, borrowed for this call only, so a long list
  // costs the table no memory per row; `cell` is a lambda without captures.
  // On a terminal the cells are measured and written in their visible form
  // (visible.h).
  template <class Rows, class Cell>
  void Render(Console& console, const Rows& rows, Cell) const {
    using Row = std::remove_cvref_t<decltype(*std::data(rows))>;
    static_assert(std::is_empty_v<Cell>, "the cell reader may not capture");
    render(console, RowSource(std::data(rows), std::size(rows), &readRows<Row, Cell>));
  }
  // The rows kept in `rows`, measured while they were added, to the
  // console they were measured for.
  void Render(const TableRows& rows) const;

 private:
  // The borrowed rows, untyped, with the one reader that knows their type.
  class RowSource {
   public:
    using Read = void (*)(const void*, std::size_t, std::size_t, std::string_view*, std::size_t);
    RowSource(const void* rows, std::size_t count, Read read) : rows_(rows), count_(count), read_(read) {}
    RowSource(const RowSource&) = delete;
    RowSource& operator=(const RowSource&) = delete;
    std::size_t size() const { return count_; }
    // `count` rows from `first`, row-major into `cells`.
    void read(std::size_t first, std::size_t count, std::string_view* cells, std::size_t columns) const {
      read_(rows_, first, count, cells, columns);
    }

   private:
    const void* rows_;
    std::size_t count_;
    Read read_;
  };

  // Many rows per call, the cell reader inlined.
  template <class Row, class Cell>
  static void readRows(const void* data, std::size_t first, std::size_t count, std::string_view* cells,
                       std::size_t columns) {
    const Row* rows = static_cast<const Row*>(data) + first;
    for (std::size_t r = 0; r < count; ++r)
      for (std::size_t c = 0; c < columns; ++c) *cells++ = Cell{}(rows[r], c);
  }

  friend class TableRows;
  struct Layout;
  void render(Console& console, const RowSource& rows) const;
  // The columns as wide as their headers, before any row.
  Layout startLayout(bool eastAsian) const;
  // The measure pass.
  Layout measure(const Console& console, const RowSource& rows) const;
  // The writing pass: `visit(row)` calls row(r, cells) for every row in
  // order.
  template <class VisitAll>
  void write(Console& console, const Layout& layout, VisitAll&& visit) const;
  // Calls row(r, cells) for every row in order, a batch at a time.
  template <class Visit>
  void visitRows(const RowSource& rows, Visit&& row) const;

  std::vector<std::string> headers_;
  std::size_t cutAt_ = std::string_view::npos;
  std::size_t cutColumn_ = std::string_view::npos;
};

// The cells of a table's rows, for rows that are gone once added (a list
// read as it arrives): each cell packed behind the one before it, only as
// much of it as the table shows (a cut cell to one byte past its cut), and
// a cell equal to the one above it as one byte. The columns are measured
// as rows come, so that rendering is one pass over the cells.
class TableRows {
 public:
  // `limit`: the most bytes the cells may take, address space reserved at
  // once (only what is written costs memory).
  TableRows(const Table& table, Console& console, std::size_t limit);
  ~TableRows();
  TableRows(const TableRows&) = delete;
  TableRows& operator=(const TableRows&) = delete;

  // One row, a cell per column; false, and nothing kept, when its cells do
  // not fit in the limit (or are not one per column).
  template <std::size_t N>
  bool Add(const std::array<std::string_view, N>& cells) {
    static_assert(N >= 1 && N <= 8, "tables of up to eight columns");
    return cells_.size() == N && add<N>(cells.data());
  }
  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }

 private:
  friend class Table;
  template <std::size_t N>
  bool add(const std::string_view* cells);
  // Makes the pages of the room's next bytes, some way ahead of the cells.
  void prepareAhead();
  template <class Row>
  void visit(Row&& row) const;

  const Table& table_;
  Console& console_;
  std::unique_ptr<Table::Layout> layout_;
  Room room_;
  std::size_t used_ = 0, rows_ = 0;
  std::size_t prepared_ = 0;  // the room's bytes whose pages are made
  // Each column's cell in the last row and in the row being added.
  struct Cell {
    std::string_view above, shown;  // as kept
    bool abovePlain = false, shownPlain = false;  // printable ASCII as shown
    bool fresh = false;                           // the row's is not the one above
  };
  std::vector<Cell> cells_;
  std::vector<std::string_view> shown_;  // a row not plain, for measuring
  std::vector<std::string> scratch_;     // for measuring
};

}  // namespace quarn::term
