#include "service/deliver.h"

#include <mutex>

#include "http/net.h"
#include "http/tls.h"
#include "http/trust.h"
#include "common/json_writer.h"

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

}  // namespace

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
  Target t;
  t.tls = scheme == "https";
  t.authority = authority;
  t.path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  t.port = t.tls ? "443" : "80";
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos || (close + 1 < authority.size() && authority[close + 1] != ':')) {
      return Fail("delivery URL \"" + url + "\" has a malformed host");
    }
    t.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) t.port = authority.substr(close + 2);
  } else if (size_t colon = authority.rfind(':'); colon != std::string::npos) {
    t.host = authority.substr(0, colon);
    t.port = authority.substr(colon + 1);
  } else {
    t.host = authority;
  }
  if (t.host.empty() || t.port.empty() || t.port.find_first_not_of("0123456789") != std::string::npos ||
      t.path.find_first_of("\r\n ") != std::string::npos) {
    return Fail("delivery URL \"" + url + "\" has a malformed host, port or path");
  }
  return std::unique_ptr<Deliverer>(new Deliverer(std::move(t), timeout));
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
  auto socket = http::Connect(target_.host, target_.port, target_.authority, deadline, {});
  if (!socket) return failed(socket.error());
  http::NoSigpipe noSigpipe;
  std::unique_ptr<http::Stream> stream;
  if (target_.tls) {
    auto ctx = tlsContext();
    if (!ctx) return failed(ctx.error());
    auto tls = (*ctx)->Handshake(socket->fd(), target_.host, deadline);
    if (!tls) return failed(tls.error());
    stream = std::move(*tls);
  } else {
    stream = std::make_unique<http::SocketStream>(socket->fd(), deadline);
  }
  const std::string body = Body(run);
  // No Accept-Encoding: the reply comes as it is, and is not read past its status line.
  const std::string request = "POST " + target_.path + " HTTP/1.1\r\nHost: " + target_.authority +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  if (auto st = stream->Write(request); !st) return failed(st.error());
  std::string reply(kReplyBytes, '\0');
  size_t got = 0;
  while (got < reply.size() && reply.find("\r\n") >= got) {
    auto n = stream->Read(reply.data() + got, reply.size() - got);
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
  if (status < 200 || status > 299) return Fail("delivery failed: status " + std::to_string(status));
  return {};
}

}  // namespace quarn::service
