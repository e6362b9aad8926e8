// Reading and writing the service's RFC 3339 timestamps.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quarn::service {

using Micros = std::chrono::sys_time<std::chrono::microseconds>;

// A full RFC 3339 date-time ("T" and "Z" in either case, optional fraction,
// "Z" or a numeric offset). Returns the instant.
Result<std::chrono::sys_time<std::chrono::nanoseconds>> ParseRFC3339(std::string_view text);

// "2025-11-12T19:30:00.123456Z": UTC, always six fraction digits.
std::string FormatUTC(Micros t);

}  // namespace quarn::service
