// Each record's JSON keys and the fields they fill, in the order the
// service writes them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "records/types.h"

namespace quarn::records {

enum class Kind { Text, OptText, Time };

template <class R, class Text>
struct Field {
  std::string_view key;
  Kind kind;
  Text R::*text = nullptr;
  std::optional<Text> R::*opt = nullptr;
  FlexTime R::*time = nullptr;
};

template <class R>
struct Record;

template <class T>
struct Record<BasicOneTimeSchedule<T>> {
  using R = BasicOneTimeSchedule<T>;
  using Text = T;
  static constexpr std::string_view name = "OneTimeSchedule";
  static constexpr std::array<Field<R, T>, 6> fields{{
      {"id", Kind::Text, &R::ID},
      {"agent_id", Kind::Text, &R::AgentID},
      {"message", Kind::Text, &R::Message},
      {"role", Kind::Text, &R::Role},
      {"execute_at", Kind::Text, &R::ExecuteAt},
      {"created_at", Kind::Time, nullptr, nullptr, &R::CreatedAt},
  }};
};

template <class T>
struct Record<BasicRecurringSchedule<T>> {
  using R = BasicRecurringSchedule<T>;
  using Text = T;
  static constexpr std::string_view name = "RecurringSchedule";
  static constexpr std::array<Field<R, T>, 7> fields{{
      {"id", Kind::Text, &R::ID},
      {"agent_id", Kind::Text, &R::AgentID},
      {"message", Kind::Text, &R::Message},
      {"role", Kind::Text, &R::Role},
      {"cron", Kind::Text, &R::CronString},
      {"last_run", Kind::OptText, nullptr, &R::LastRun},
      {"created_at", Kind::Time, nullptr, nullptr, &R::CreatedAt},
  }};
};

template <class T>
struct Record<BasicExecutionResult<T>> {
  using R = BasicExecutionResult<T>;
  using Text = T;
  static constexpr std::string_view name = "ExecutionResult";
  static constexpr std::array<Field<R, T>, 6> fields{{
      {"schedule_id", Kind::Text, &R::ScheduleID},
      {"schedule_type", Kind::Text, &R::ScheduleType},
      {"run_id", Kind::Text, &R::RunID},
      {"agent_id", Kind::Text, &R::AgentID},
      {"message", Kind::Text, &R::Message},
      {"executed_at", Kind::Text, &R::ExecutedAt},
  }};
};

template <>
struct Record<OneTimeScheduleCreate> {
  using R = OneTimeScheduleCreate;
  using Text = std::string;
  static constexpr std::string_view name = "OneTimeScheduleCreate";
  static constexpr std::array<Field<R, Text>, 4> fields{{
      {"agent_id", Kind::Text, &R::AgentID},
      {"message", Kind::Text, &R::Message},
      {"role", Kind::Text, &R::Role},
      {"execute_at", Kind::Text, &R::ExecuteAt},
  }};
};

template <>
struct Record<RecurringScheduleCreate> {
  using R = RecurringScheduleCreate;
  using Text = std::string;
  static constexpr std::string_view name = "RecurringScheduleCreate";
  static constexpr std::array<Field<R, Text>, 4> fields{{
      {"agent_id", Kind::Text, &R::AgentID},
      {"message", Kind::Text, &R::Message},
      {"role", Kind::Text, &R::Role},
      {"cron", Kind::Text, &R::CronString},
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
