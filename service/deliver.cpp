#include "deliver.h"

#include <httplib.h>

#include "common/json_writer.h"

namespace quarn::service {

Result<std::unique_ptr<Deliverer>> Deliverer::Make(const std::string& url) {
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
  std::unique_ptr<Deliverer> d(new Deliverer());
  d->schemeHostPort_ = scheme + "://" + authority;
  d->path_ = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  return d;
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

Status Deliverer::Deliver(const Run& run) {
  try {
    httplib::Client cli(schemeHostPort_);
    cli.set_connection_timeout(5, 0);
    cli.set_read_timeout(10, 0);
    cli.set_write_timeout(10, 0);
    auto res = cli.Post(path_.c_str(), Body(run), "application/json");
    if (!res) return Fail("delivery failed: " + httplib::to_string(res.error()));
    if (res->status < 200 || res->status > 299) {
      return Fail("delivery failed: status " + std::to_string(res->status));
    }
    return {};
  } catch (const std::exception& e) {
    return Fail(std::string("delivery failed: ") + e.what());
  }
}

}  // namespace quarn::service
