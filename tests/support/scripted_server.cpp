/*
 * Runs an HTTP server on its own thread, where one handler records each GET, POST or DELETE and
 * then asks `reply_` for the answer. Both constructors end in Start, which returns once the server
 * is running, so BaseURL is usable straight away.
 */
#include "support/scripted_server.h"

#include <stdexcept>

namespace quarn::testing {

ScriptedServer::ScriptedServer(std::function<Reply(const RecordedRequest&)> reply)
    : reply_(std::move(reply)) {
  Start();
}

ScriptedServer::ScriptedServer(int status, std::string body)
    : reply_([status, body = std::move(body)](const RecordedRequest&) {
        return Reply{status, body, "application/json"};
      }) {
  Start();
}

void ScriptedServer::Start() {
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec{req.method, req.target, req.headers, req.body};
    {
      // The lock covers only the recording, so `reply_` may itself call Requests without deadlock.
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(rec);
    }
    Reply r = reply_(rec);
    res.status = r.status;
    // An empty 204 gets no content and so no content type.
    if (!r.body.empty() || r.status != 204) res.set_content(r.body, r.contentType.c_str());
  };
  server_.Get(".*", handle);
  server_.Post(".*", handle);
  server_.Delete(".*", handle);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a test server");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::yield();
}

ScriptedServer::~ScriptedServer() {
  // Stopping makes the listening call return, which lets the join finish.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::vector<RecordedRequest> ScriptedServer::Requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

}  // namespace quarn::testing
