// The one way a list command prints: its table, or its empty-list line.
#pragma once

#include <span>
#include <string_view>

#include "cmd/group.h"
#include "term/output.h"
#include "term/table.h"

namespace quarn::cmd {

struct ListTable {
  std::span<const std::string_view> headers;
  term::ColumnCut cut{};
  std::string_view failure;  // the lead-in of a failed request's error
  std::string_view empty;    // the empty-list line
};

// Connects, fetches the list with `fetch(client)` and prints it, one row
// per record through `cell(record, column)`.
template <class Cell, class Fetch>
Status printList(Env& env, const ListTable& list, Cell cell, Fetch fetch) {
  return withClient(env, [&](client::Client& c) -> Status {
    auto records = fetch(c);
    if (!records) return FailWrap(list.failure, std::move(records).error());
    if (records->empty()) {
      term::EmptyListLine(env.console, list.empty);
      return {};
    }
    term::Table table(list.headers, list.cut);
    table.BorrowRows(*records, cell);
    table.Render(env.console);
    return {};
  });
}

}  // namespace quarn::cmd
