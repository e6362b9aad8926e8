// Completion of schedule ids: what `onetime get <TAB>` and its kin offer,
// asked of the service itself.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cmd/env.h"

namespace quarn::cmd {

enum class IDSource {
  OneTime,    // the one-time schedules
  Recurring,  // the recurring schedules
  Results,    // the schedules that have execution results
};

// The user waits at a TAB: the one request is bounded by this, and what
// follows it is linear in a reply the client bounds in size (a few tenths
// of a second at the largest), so the whole completion ends within about
// two seconds.
inline constexpr std::chrono::milliseconds kCompletionTimeout = std::chrono::milliseconds(1500);

// The ids of `source` that the framework would offer for `toComplete`,
// newest first, each once, no more than it offers, with its message (cut to
// a list cell's width, control characters made visible) as description.
// Empty when the configuration is not valid or the request fails in any
// way: completion then offers nothing and prints nothing.
std::vector<cli::Candidate> scheduleIDCandidates(Env& env, IDSource source, std::string_view toComplete);

// The hook for a command whose one positional word is a schedule id.
cli::ArgsCompletion completeScheduleIDs(Env& env, IDSource source);

}  // namespace quarn::cmd
