// Each record's JSON keys and the fields they fill, in the order the
// service writes them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json_scanner.h"
#include "records/types.h"

namespace quarn::records {

// A key and the member it fills: a text, a text that may be absent, or a
// creation time; the member's type is its kind.
template <class R, class Text>
struct Field {
  QuotedKey key;
  std::variant<Text R::*, std::optional<Text> R::*, FlexTime R::*> member;
};

template <class R>
struct Record;

template <class T>
struct Record<BasicOneTimeSchedule<T>> {
  using R = BasicOneTimeSchedule<T>;
  using Text = T;
  static constexpr std::string_view name = "OneTimeSchedule";
  static constexpr std::array<Field<R, T>, 6> fields{{
      {"id", &R::ID},
      {"agent_id", &R::AgentID},
      {"message", &R::Message},
      {"role", &R::Role},
      {"execute_at", &R::ExecuteAt},
      {"created_at", &R::CreatedAt},
  }};
};

template <class T>
struct Record<BasicRecurringSchedule<T>> {
  using R = BasicRecurringSchedule<T>;
  using Text = T;
  static constexpr std::string_view name = "RecurringSchedule";
  static constexpr std::array<Field<R, T>, 7> fields{{
      {"id", &R::ID},
      {"agent_id", &R::AgentID},
      {"message", &R::Message},
      {"role", &R::Role},
      {"cron", &R::CronString},
      {"last_run", &R::LastRun},
      {"created_at", &R::CreatedAt},
  }};
};

template <class T>
struct Record<BasicExecutionResult<T>> {
  using R = BasicExecutionResult<T>;
  using Text = T;
  static constexpr std::string_view name = "ExecutionResult";
  static constexpr std::array<Field<R, T>, 6> fields{{
      {"schedule_id", &R::ScheduleID},
      {"schedule_type", &R::ScheduleType},
      {"run_id", &R::RunID},
      {"agent_id", &R::AgentID},
      {"message", &R::Message},
      {"executed_at", &R::ExecutedAt},
  }};
};

template <>
struct Record<OneTimeScheduleCreate> {
  using R = OneTimeScheduleCreate;
  using Text = std::string;
  static constexpr std::string_view name = "OneTimeScheduleCreate";
  static constexpr std::array<Field<R, Text>, 4> fields{{
      {"agent_id", &R::AgentID},
      {"message", &R::Message},
      {"role", &R::Role},
      {"execute_at", &R::ExecuteAt},
  }};
};

template <>
struct Record<RecurringScheduleCreate> {
  using R = RecurringScheduleCreate;
  using Text = std::string;
  static constexpr std::string_view name = "RecurringScheduleCreate";
  static constexpr std::array<Field<R, Text>, 4> fields{{
      {"agent_id", &R::AgentID},
      {"message", &R::Message},
      {"role", &R::Role},
      {"cron", &R::CronString},
  }};
};

template <class R>
using FieldOf = Field<R, typename Record<R>::Text>;

// Simple case folding restricted to what can equal an ASCII key: ASCII
// letters, plus U+017F (folds to s) and U+212A KELVIN SIGN (folds to k).
bool FoldEqual(std::string_view in, std::string_view key);

// The field a key names: exactly, else by case folding; nullptr for none.
// `hint` is the field after the one matched last: the service writes the
// keys in declaration order, so the first comparison nearly always hits.
template <class R>
const FieldOf<R>* MatchKey(std::string_view key, std::size_t hint) {
  const auto& fields = Record<R>::fields;
  if (hint < fields.size() && fields[hint].key == key) return &fields[hint];
  for (const auto& f : fields)
    if (f.key == key) return &f;
  for (const auto& f : fields)
    if (FoldEqual(key, f.key)) return &f;
  return nullptr;
}

// created_at reaches FlexTime as raw text, but with the repairs a decoded
// string gets: each bad byte and each lone surrogate escape becomes U+FFFD
// (the escape as the text \ufffd), so error messages quote clean text.
bool NeedsRepair(std::string_view raw);
std::string RepairedRaw(std::string_view raw);

}  // namespace quarn::records
