// The service's stderr log: one whole line per call, safe across threads.
#pragma once

#include <string_view>

namespace quarn::service {

void LogLine(std::string_view line);

}  // namespace quarn::service
