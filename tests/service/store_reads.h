// The store's answers as the server sends them, read whole and decoded with
// the client's own decoders.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "records/types.h"
#include "records/pieces.h"
#include "service/store.h"

namespace quarn::service::store_reads {

// Joins the pieces of a listing into one text. `*last` is true when the piece just read is the
// final one, so the piece is appended before that test; the other order would lose the end of the
// list. A failed Next marks the test as failed and ends the loop with what had arrived.
inline std::string ReadAll(ListStream list) {
  std::string out, piece;
  for (;;) {
    auto last = list.Next(piece);
    EXPECT_TRUE(last.has_value()) << last.error().message;
    if (!last) return out;
    out += piece;
    if (*last) return out;
  }
}

inline records::OneTimeScheduleList OneTimeList(Store& s) {
  auto l = records::DecodeWhole<records::OneTimeScheduleList>(ReadAll(s.ListOneTime()));
  EXPECT_TRUE(l.has_value()) << l.error().message;
  return l ? std::move(*l) : records::OneTimeScheduleList();
}

inline records::RecurringScheduleList RecurringList(Store& s) {
  auto l = records::DecodeWhole<records::RecurringScheduleList>(ReadAll(s.ListRecurring()));
  EXPECT_TRUE(l.has_value()) << l.error().message;
  return l ? std::move(*l) : records::RecurringScheduleList();
}

inline records::ExecutionResultList ResultList(Store& s) {
  auto l = records::DecodeWhole<records::ExecutionResultList>(ReadAll(s.ListResults()));
  EXPECT_TRUE(l.has_value()) << l.error().message;
  return l ? std::move(*l) : records::ExecutionResultList();
}

inline std::optional<records::ExecutionResultReply> LatestResult(Store& s, const std::string& scheduleID) {
  auto json = s.LatestResultJSON(scheduleID);
  EXPECT_TRUE(json.has_value());
  if (!json || !*json) return std::nullopt;
  auto r = records::DecodeWhole<records::ExecutionResultReply>(**json);
  EXPECT_TRUE(r.has_value());
  return r ? std::optional(std::move(*r)) : std::nullopt;
}

inline std::optional<records::RecurringScheduleReply> Recurring(Store& s, const std::string& id) {
  auto json = s.GetRecurringJSON(id);
  EXPECT_TRUE(json.has_value());
  if (!json || !*json) return std::nullopt;
  auto r = records::DecodeWhole<records::RecurringScheduleReply>(**json);
  EXPECT_TRUE(r.has_value());
  return r ? std::optional(std::move(*r)) : std::nullopt;
}

}  // namespace quarn::service::store_reads
