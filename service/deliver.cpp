#include "service/deliver.h"

#include "client/transport.h"
#include "common/json_writer.h"

namespace quarn::service {

Result<std::unique_ptr<Deliverer>> Deliverer::Make(const std::string& url, std::chrono::milliseconds timeout) {
  size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return Fail("delivery URL \"" + url + "\" has no scheme");
  std::string scheme = url.substr(0, schemeEnd);
  if (scheme != "http" && scheme != "https") {
    return Fail("delivery URL \"" + url + "\" must use http or https");
  }
  size_t pathStart = url.find('/', schemeEnd + 3);
  std::string authority = url.substr(schemeEnd + 3, pathStart == std::string::npos ? std::string::npos
                                                                                    : pathStart - schemeEnd - 3);
  if (authority.empty() || authority.find('@') != std::string::npos) {
    return Fail("delivery URL \"" + url + "\" needs a host (and no user part)");
  }
  return std::unique_ptr<Deliverer>(new Deliverer(pathStart == std::string::npos ? url + "/" : url, timeout));
}

std::string Deliverer::Body(const Run& run) {
  return json::ObjectWriter()
      .text("agent_id", run.result.AgentID)
      .text("message", run.result.Message)
      .text("role", run.role)
      .text("schedule_id", run.result.ScheduleID)
      .text("run_id", run.result.RunID)
      .done();
}

Status Deliverer::Deliver(const Run& run) const {
  auto transport = client::NewHTTPTransport(timeout_);
  client::HTTPRequest req{"POST", url_, {{"Content-Type", "application/json"}}, Body(run)};
  auto res = transport->Do(req);
  if (!res) return FailWrap("delivery failed", res.error());
  if (res->status < 200 || res->status > 299) return Fail("delivery failed: status " + std::to_string(res->status));
  return {};
}

}  // namespace quarn::service
