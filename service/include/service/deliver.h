// Hands each execution to an HTTP endpoint as a JSON POST.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/error.h"
#include "http/http_url.h"
#include "service/store.h"

namespace quarn::service {

class Deliverer {
 public:
  // `url` is http:// or https://, host, optional port and path. `timeout`
  // bounds each attempt as a whole.
  static Result<std::unique_ptr<Deliverer>> Make(const std::string& url,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // One attempt; an error says why it did not reach a 2xx answer. Only the
  // reply's status line is read, then the connection is closed. Safe to
  // call from several threads at once.
  Status Deliver(const Run& run) const;

  // {"agent_id","message","role","schedule_id","run_id"}
  static std::string Body(const Run& run);

 private:
  Deliverer(http::HTTPURL target, std::chrono::milliseconds timeout) : target_(std::move(target)), timeout_(timeout) {}

  http::HTTPURL target_;
  std::chrono::milliseconds timeout_;
};

}  // namespace quarn::service
