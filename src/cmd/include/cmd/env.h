// What handlers use of the outside world: the streams, the configuration
// store, the clock and the way to make a service client. main fills it from
// the real process; tests fill it with buffers, a store of their own, a
// fixed clock and a client of their choice.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "client/client.h"
#include "config/config.h"
#include "parser/time_parser.h"
#include "term/console.h"

namespace quarn::cmd {

struct Env {
  term::Console& console;
  quarn::config::Store& config;
  std::function<parser::Instant()> now;
  std::function<client::Client(std::string baseURL, std::string apiKey)> newClient;
  // A client whose requests end after `timeout`, for completion, where a
  // user waits at a TAB. Left empty, newClient serves.
  std::function<client::Client(std::string baseURL, std::string apiKey, std::chrono::milliseconds timeout)>
      newClientWithin{};
};

}  // namespace quarn::cmd
