#include "service/deliver.h"

#include <mutex>

#include "common/json_writer.h"
#include "http/connection.h"
#include "http/http_url.h"
#include "http/status.h"
#include "http/stream.h"
#include "http/tls.h"
#include "http/trust.h"

namespace quarn::service {
namespace {

// Of the endpoint's reply only the status line is read: the outcome needs
// nothing more, and an endless or compressed body then costs nothing.
constexpr size_t kReplyBytes = 1024;

// The system's roots, loaded on the first HTTPS delivery.
Result<http::TLSContext*> tlsContext() {
  static std::mutex mu;
  static std::unique_ptr<http::TLSContext> ctx;
  std::lock_guard lock(mu);
  if (!ctx) {
    auto made = http::TLSContext::Create(http::SystemTrust());
    if (!made) return std::unexpected(made.error());
    ctx = std::move(*made);
  }
  return ctx.get();
}

// The URL as our own HTTP/1.1 code sends it. What the operator is told
// names the first thing wrong with it.
Result<http::HTTPURL> deliveryTarget(const std::string& url) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return Fail("delivery URL \"" + url + "\" has no scheme");
  const std::string_view scheme = std::string_view(url).substr(0, schemeEnd);
  if (scheme != "http" && scheme != "https") return Fail("delivery URL \"" + url + "\" must use http or https");
  const size_t pathStart = url.find('/', schemeEnd + 3);
  const std::string_view authority = std::string_view(url).substr(
      schemeEnd + 3, pathStart == std::string::npos ? std::string::npos : pathStart - schemeEnd - 3);
  if (authority.empty() || authority.find('@') != std::string_view::npos) {
    return Fail("delivery URL \"" + url + "\" needs a host (and no user part)");
  }
  auto parsed = http::ParseHTTPURL(url);
  if (parsed) return std::move(*parsed);
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || (close + 1 < authority.size() && authority[close + 1] != ':')) {
      return Fail("delivery URL \"" + url + "\" has a malformed host");
    }
  }
  return Fail("delivery URL \"" + url + "\" has a malformed host, port or path");
}

}  // namespace

Result<std::unique_ptr<Deliverer>> Deliverer::Make(const std::string& url, std::chrono::milliseconds timeout) {
  auto target = deliveryTarget(url);
  if (!target) return std::unexpected(std::move(target).error());
  return std::unique_ptr<Deliverer>(new Deliverer(std::move(*target), timeout));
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
  http::Deadline deadline{http::Clock::now() + timeout_, "delivery timed out"};
  auto failed = [](const Error& e) { return FailWrap("delivery failed", e); };
  http::TLSContext* tls = nullptr;
  if (target_.tls) {
    auto ctx = tlsContext();
    if (!ctx) return failed(ctx.error());
    tls = *ctx;
  }
  auto connection = http::Connection::Open(target_, deadline, {}, tls);
  if (!connection) return failed(connection.error());
  http::Stream& stream = (*connection)->stream();
  const std::string body = Body(run);
  // No Accept-Encoding: the reply comes as it is, and is not read past its status line.
  const std::string request = "POST " + target_.target + " HTTP/1.1\r\nHost: " + target_.hostHeader +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  if (auto st = stream.Write(request); !st) return failed(st.error());
  std::string reply(kReplyBytes, '\0');
  size_t got = 0;
  while (got < reply.size() && reply.find("\r\n") >= got) {
    auto n = stream.Read(reply.data() + got, reply.size() - got);
    if (!n) return failed(n.error());
    if (*n == 0) break;
    got += *n;
  }
  reply.resize(got);
  // "HTTP/1.x NNN"
  const size_t eol = reply.find("\r\n");
  if (eol == std::string::npos || eol < 12 || reply.rfind("HTTP/1.", 0) != 0 || reply[8] != ' ' ||
      reply.find_first_not_of("0123456789", 9) != 12) {
    return Fail("delivery failed: the reply does not begin with an HTTP status line");
  }
  const int status = std::stoi(reply.substr(9, 3));
  if (!http::IsSuccess(status)) return Fail("delivery failed: status " + std::to_string(status));
  return {};
}

}  // namespace quarn::service
