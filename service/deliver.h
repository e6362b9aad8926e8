// Hands each execution to an HTTP endpoint as a JSON POST.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "store.h"

namespace quarn::service {

class Deliverer {
 public:
  // `url` is http:// or https://, host, optional port and path.
  static Result<std::unique_ptr<Deliverer>> Make(const std::string& url);
  // One attempt; an error says why it did not reach a 2xx answer.
  Status Deliver(const Run& run);

  // {"agent_id","message","role","schedule_id","run_id"}
  static std::string Body(const Run& run);

 private:
  Deliverer() = default;

  std::string schemeHostPort_;
  std::string path_;
};

}  // namespace quarn::service
