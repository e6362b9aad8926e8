// The service's stderr log: one whole line per call, safe across threads.
// Lines are written by a thread of their own, so a stalled stderr holds up
// no caller: beyond a bounded backlog, lines are dropped and counted, and so
// are lines that stderr refuses (a reader gone, a full disk); the count is
// reported on stderr once it takes a line again.
#pragma once

#include <chrono>
#include <string_view>

namespace quarn::service {

void LogLine(std::string_view line);
// Waits until the lines logged so far are written, for at most `wait`.
void FlushLog(std::chrono::milliseconds wait = std::chrono::seconds(1));
// Opens /dev/null on any of descriptors 0 to 2 that is closed, so no file or
// socket opened later takes its number and receives log lines. Called first.
void OpenStandardStreams();

}  // namespace quarn::service
