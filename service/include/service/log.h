// The service's stderr log: one whole line per call, safe across threads.
// Lines are written by a thread of their own, so a stalled stderr holds up
// no caller: beyond a bounded backlog, lines are dropped and counted.
#pragma once

#include <chrono>
#include <string_view>

namespace quarn::service {

void LogLine(std::string_view line);
// Waits until the lines logged so far are written, for at most `wait`.
void FlushLog(std::chrono::milliseconds wait = std::chrono::seconds(1));

}  // namespace quarn::service
