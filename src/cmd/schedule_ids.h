// Completion of schedule ids: what `onetime get <TAB>` and its kin offer,
// asked of the service itself.
#pragma once

#include <chrono>
#include <vector>

#include "cli/command.h"
#include "cmd/env.h"

namespace quarn::cmd {

enum class IDSource {
  OneTime,    // the one-time schedules
  Recurring,  // the recurring schedules
  Results,    // the schedules that have execution results
};

// The user waits at a TAB: one request, bounded by this.
inline constexpr std::chrono::milliseconds kCompletionTimeout = std::chrono::seconds(2);

// The ids of `source`, newest first, each once, with its message (cut to a
// list cell's width, control characters made visible) as description.
// Empty when the configuration is not valid or the request fails in any
// way: completion then offers nothing and prints nothing.
std::vector<cli::Candidate> scheduleIDCandidates(Env& env, IDSource source);

// The hook for a command whose one positional word is a schedule id.
cli::ArgsCompletion completeScheduleIDs(Env& env, IDSource source);

}  // namespace quarn::cmd
