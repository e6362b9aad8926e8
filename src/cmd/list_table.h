// The one way a list command prints: its table, or its empty-list line.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

#include "group.h"
#include "http/transport.h"
#include "records/types.h"
#include "term/output.h"
#include "term/table.h"

namespace quarn::cmd {

// One column of a list: its header and how a record fills its cell, side by
// side, so a list has as many cells per row as it has headers.
template <class Row>
struct Column {
  using Record = Row;
  std::string_view header;
  std::string_view (*cell)(const Row&);
  // Cells longer than this many bytes are shown cut; 0: shown whole.
  std::size_t maxBytes = 0;
};

struct ListForm {
  std::string_view failure;  // the lead-in of a failed request's error
  std::string_view empty;    // the empty-list line
};

namespace detail {

template <const auto& kColumns>
constexpr auto headersOf() {
  std::array<std::string_view, std::size(kColumns)> headers{};
  for (std::size_t i = 0; i < headers.size(); ++i) headers[i] = kColumns[i].header;
  return headers;
}

template <const auto& kColumns>
constexpr std::size_t cutColumns() {
  std::size_t cuts = 0;
  for (const auto& column : kColumns) cuts += column.maxBytes != 0;
  return cuts;
}

template <const auto& kColumns>
constexpr term::ColumnCut cutOf() {
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    if (kColumns[i].maxBytes != 0) return {.column = i, .maxLen = kColumns[i].maxBytes};
  }
  return {};
}

// A record's cells, one per column.
template <const auto& kColumns, class Record, std::size_t... I>
std::array<std::string_view, sizeof...(I)> cellsOf(const Record& r, std::index_sequence<I...>) {
  return {kColumns[I].cell(r)...};
}

}  // namespace detail

// Connects, fetches the list with `fetch(client, take)`, which hands each
// record to `take` as it is decoded, and prints it in the columns of
// `kColumns`, one row per record. Only the cells are kept, as they come
// (term::TableRows), within the same limit as a reply's body.
template <const auto& kColumns, class Fetch>
Status printList(Env& env, const ListForm& list, Fetch fetch) {
  using Record = typename std::remove_cvref_t<decltype(kColumns[0])>::Record;
  static_assert(detail::cutColumns<kColumns>() <= 1, "the table cuts one column at most");
  static constexpr auto kHeaders = detail::headersOf<kColumns>();
  static constexpr term::ColumnCut kCut = detail::cutOf<kColumns>();
  return withClient(env, [&](client::Client& c) -> Status {
    term::Table table(kHeaders, kCut);
    term::TableRows rows(table, env.console, http::kMaxResponseBody);
    auto listed = fetch(c, records::TakeRecord<Record>([&](const Record& r) {
      return rows.Add(detail::cellsOf<kColumns>(r, std::make_index_sequence<std::size(kColumns)>{}));
    }));
    if (!listed) return FailWrap(list.failure, std::move(listed).error());
    if (rows.empty()) {
      term::EmptyListLine(env.console, list.empty);
      return {};
    }
    table.Render(rows);
    return {};
  });
}

}  // namespace quarn::cmd
