// Hands each execution to an HTTP endpoint as a JSON POST.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/error.h"
#include "service/store.h"

namespace quarn::service {

class Deliverer {
 public:
  // `url` is http:// or https://, host, optional port and path. `timeout`
  // bounds each attempt as a whole.
  static Result<std::unique_ptr<Deliverer>> Make(const std::string& url,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // One attempt; an error says why it did not reach a 2xx answer. Safe to
  // call from several threads at once.
  Status Deliver(const Run& run) const;

  // {"agent_id","message","role","schedule_id","run_id"}
  static std::string Body(const Run& run);

 private:
  Deliverer(std::string url, std::chrono::milliseconds timeout) : url_(std::move(url)), timeout_(timeout) {}

  std::string url_;
  std::chrono::milliseconds timeout_;
};

}  // namespace quarn::service
