// The store's answers as the server sends them, read whole and decoded with
// the client's own decoders.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "records/types.h"
#include "client/pieces.h"
#include "service/store.h"

namespace quarn::service::store_reads {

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

inline client::OneTimeScheduleList OneTimeList(Store& s) {
  auto l = client::DecodeWhole<client::OneTimeScheduleList>(ReadAll(s.ListOneTime()));
  EXPECT_TRUE(l.has_value()) << l.error().message;
  return l ? std::move(*l) : client::OneTimeScheduleList();
}

inline client::RecurringScheduleList RecurringList(Store& s) {
  auto l = client::DecodeWhole<client::RecurringScheduleList>(ReadAll(s.ListRecurring()));
  EXPECT_TRUE(l.has_value()) << l.error().message;
  return l ? std::move(*l) : client::RecurringScheduleList();
}

inline client::ExecutionResultList ResultList(Store& s) {
  auto l = client::DecodeWhole<client::ExecutionResultList>(ReadAll(s.ListResults()));
  EXPECT_TRUE(l.has_value()) << l.error().message;
  return l ? std::move(*l) : client::ExecutionResultList();
}

inline std::optional<client::ExecutionResultReply> LatestResult(Store& s, const std::string& scheduleID) {
  auto json = s.LatestResultJSON(scheduleID);
  EXPECT_TRUE(json.has_value());
  if (!json || !*json) return std::nullopt;
  auto r = client::DecodeWhole<client::ExecutionResultReply>(**json);
  EXPECT_TRUE(r.has_value());
  return r ? std::optional(std::move(*r)) : std::nullopt;
}

inline std::optional<client::RecurringScheduleReply> Recurring(Store& s, const std::string& id) {
  auto json = s.GetRecurringJSON(id);
  EXPECT_TRUE(json.has_value());
  if (!json || !*json) return std::nullopt;
  auto r = client::DecodeWhole<client::RecurringScheduleReply>(**json);
  EXPECT_TRUE(r.has_value());
  return r ? std::optional(std::move(*r)) : std::nullopt;
}

}  // namespace quarn::service::store_reads
