#include "server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "cron.h"
#include "log.h"
#include "timefmt.h"

namespace quarn::service {
namespace {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// With a charset the library does not compress: on loopback compression only
// costs time, and its brotli default takes seconds for a large list.
constexpr const char* kJSONType = "application/json; charset=utf-8";
// Requests handled at once; the rest wait in the accept queue.
constexpr size_t kWorkers = 64;

void sendError(httplib::Response& res, int status, std::string_view message) {
  std::string body = "{\"error\":";
  client::AppendJSONString(body, message);
  body += "}";
  res.status = status;
  res.set_content(body, kJSONType);
}

void sendJSON(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), kJSONType);
}

void sendInternal(httplib::Response& res, const Error& e) {
  LogLine("error: " + e.message);
  sendError(res, 500, "internal error");
}

std::string_view defaultMessage(int status) {
  switch (status) {
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 413: return "request body larger than 1 MiB";
    case 414: return "request URI too long";
    default: return status >= 500 ? "internal error" : "request failed";
  }
}

// Compares every byte of `want` whatever `got` holds, so timing does not
// reveal how much of the key matched.
bool constantTimeEquals(std::string_view got, std::string_view want) {
  unsigned char diff = got.size() == want.size() ? 0 : 1;
  for (size_t i = 0; i < want.size(); ++i) {
    unsigned char g = i < got.size() ? static_cast<unsigned char>(got[i]) : 0;
    diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(want[i]));
  }
  return diff == 0;
}

// Paths are logged with control and non-ASCII bytes escaped so a decoded
// path cannot forge log lines.
std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

thread_local std::chrono::steady_clock::time_point requestStart{};

Status requireText(std::string_view value, std::string_view key) {
  if (value.empty()) return Fail(std::string(key) + " is required");
  return {};
}

}  // namespace

Server::Server(Store& store, std::string apiKey, Clock clock)
    : store_(store), expectedAuth_("Bearer " + apiKey), clock_(std::move(clock)),
      http_(std::make_unique<httplib::Server>()) {
  http_->set_payload_max_length(kMaxBodyBytes);
  // Replies go out at once rather than waiting for the peer's ACK, and
  // enough workers and a long accept queue keep many concurrent clients from
  // being reset or left retrying their SYN.
  http_->set_tcp_nodelay(true);
  http_->set_socket_options([this](socket_t sock) {
    httplib::default_socket_options(sock);
    listenSocket_ = sock;
  });
  http_->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  http_->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    requestStart = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  http_->set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) sendError(res, res.status, defaultMessage(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  http_->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    sendError(res, 500, "internal error");
  });
  http_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
    double ms = 0;
    if (requestStart != std::chrono::steady_clock::time_point{}) {
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - requestStart).count();
    }
    requestStart = {};
    char buf[48];
    std::snprintf(buf, sizeof buf, " %d %.1fms", res.status, ms);
    LogLine(printable(req.method) + " " + printable(req.path) + buf);
  });
  routes();
}

Server::~Server() { Stop(); }

bool Server::authorized(const httplib::Request& req) const {
  return constantTimeEquals(req.get_header_value("Authorization"), expectedAuth_);
}

void Server::widenBacklog() {
  // The HTTP library listens with a backlog of 5; listening again on the
  // same socket only raises it.
  if (listenSocket_ >= 0) ::listen(listenSocket_, SOMAXCONN);
}

Result<int> Server::Bind(const std::string& host, int port) {
  if (port == 0) {
    int p = http_->bind_to_any_port(host);
    if (p <= 0) return Fail("cannot listen on " + host + ": no free port");
    widenBacklog();
    return p;
  }
  if (!http_->bind_to_port(host, port)) return Fail("cannot listen on " + host + ":" + std::to_string(port));
  widenBacklog();
  return port;
}

void Server::Listen() {
  listening_ = true;
  if (!stopped_) http_->listen_after_bind();
  listening_ = false;
}

void Server::Stop() {
  stopped_ = true;
  // The library ignores a stop that comes before its loop is running.
  while (listening_) {
    http_->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Server::routes() {
  auto authed = [this](Handler h) {
    return [this, h = std::move(h)](const httplib::Request& req, httplib::Response& res) {
      if (!authorized(req)) return sendError(res, 401, "missing or invalid API key");
      h(req, res);
    };
  };
  auto now = [this] { return std::chrono::floor<std::chrono::microseconds>(clock_()); };

  http_->Post("/schedules/one-time", authed([this, now](const httplib::Request& req, httplib::Response& res) {
    auto body = client::DecodeOneTimeScheduleCreate(req.body);
    if (!body) return sendError(res, 400, "invalid JSON body: " + body.error().message);
    for (auto st : {requireText(body->AgentID, "agent_id"), requireText(body->Message, "message"),
                    requireText(body->ExecuteAt, "execute_at")}) {
      if (!st) return sendError(res, 400, st.error().message);
    }
    auto at = ParseRFC3339(body->ExecuteAt);
    if (!at) return sendError(res, 400, "invalid execute_at: " + at.error().message);
    // Rounded up so a run never starts before the instant asked for.
    auto created = store_.CreateOneTime(*body, std::chrono::ceil<std::chrono::seconds>(*at), now());
    if (!created) return sendInternal(res, created.error());
    auto json = client::EncodeJSON(*created);
    if (!json) return sendInternal(res, json.error());
    sendJSON(res, 201, std::move(*json));
  }));

  http_->Get("/schedules/one-time", authed([this](const httplib::Request&, httplib::Response& res) {
    auto json = store_.ListOneTimeJSON();
    if (!json) return sendInternal(res, json.error());
    sendJSON(res, 200, std::move(*json));
  }));

  http_->Get("/schedules/one-time/(.*)", authed([this](const httplib::Request& req, httplib::Response& res) {
    auto found = store_.GetOneTime(req.matches[1].str());
    if (!found) return sendInternal(res, found.error());
    if (!*found) return sendError(res, 404, "one-time schedule not found");
    auto json = client::EncodeJSON(**found);
    if (!json) return sendInternal(res, json.error());
    sendJSON(res, 200, std::move(*json));
  }));

  http_->Delete("/schedules/one-time/(.*)", authed([this](const httplib::Request& req, httplib::Response& res) {
    auto deleted = store_.DeleteOneTime(req.matches[1].str());
    if (!deleted) return sendInternal(res, deleted.error());
    if (!*deleted) return sendError(res, 404, "one-time schedule not found");
    res.status = 204;
  }));

  http_->Post("/schedules/recurring", authed([this, now](const httplib::Request& req, httplib::Response& res) {
    auto body = client::DecodeRecurringScheduleCreate(req.body);
    if (!body) return sendError(res, 400, "invalid JSON body: " + body.error().message);
    for (auto st : {requireText(body->AgentID, "agent_id"), requireText(body->Message, "message"),
                    requireText(body->CronString, "cron")}) {
      if (!st) return sendError(res, 400, st.error().message);
    }
    if (auto expr = ParseCronExpr(body->CronString); !expr) {
      return sendError(res, 400, "invalid cron: " + expr.error().message);
    }
    auto created = store_.CreateRecurring(*body, now());
    if (!created) return sendInternal(res, created.error());
    auto json = client::EncodeJSON(*created);
    if (!json) return sendInternal(res, json.error());
    sendJSON(res, 201, std::move(*json));
  }));

  http_->Get("/schedules/recurring", authed([this](const httplib::Request&, httplib::Response& res) {
    auto json = store_.ListRecurringJSON();
    if (!json) return sendInternal(res, json.error());
    sendJSON(res, 200, std::move(*json));
  }));

  http_->Get("/schedules/recurring/(.*)", authed([this](const httplib::Request& req, httplib::Response& res) {
    auto found = store_.GetRecurring(req.matches[1].str());
    if (!found) return sendInternal(res, found.error());
    if (!*found) return sendError(res, 404, "recurring schedule not found");
    auto json = client::EncodeJSON(**found);
    if (!json) return sendInternal(res, json.error());
    sendJSON(res, 200, std::move(*json));
  }));

  http_->Delete("/schedules/recurring/(.*)", authed([this](const httplib::Request& req, httplib::Response& res) {
    auto deleted = store_.DeleteRecurring(req.matches[1].str());
    if (!deleted) return sendInternal(res, deleted.error());
    if (!*deleted) return sendError(res, 404, "recurring schedule not found");
    res.status = 204;
  }));

  http_->Get("/results", authed([this](const httplib::Request&, httplib::Response& res) {
    auto json = store_.ListResultsJSON();
    if (!json) return sendInternal(res, json.error());
    sendJSON(res, 200, std::move(*json));
  }));

  http_->Get("/results/(.*)", authed([this](const httplib::Request& req, httplib::Response& res) {
    auto found = store_.LatestResult(req.matches[1].str());
    if (!found) return sendInternal(res, found.error());
    if (!*found) return sendError(res, 404, "no result for this schedule");
    sendJSON(res, 200, client::EncodeJSON(**found));
  }));

  // Everything else: the key is still checked first, so unknown paths reveal nothing.
  auto unknown = authed([](const httplib::Request&, httplib::Response& res) { sendError(res, 404, "not found"); });
  http_->Get(".*", unknown);
  http_->Post(".*", unknown);
  http_->Delete(".*", unknown);
  http_->Put(".*", unknown);
  http_->Patch(".*", unknown);
}

}  // namespace quarn::service
