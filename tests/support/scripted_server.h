// A real HTTP server on 127.0.0.1 whose answers a test chooses, recording
// every request it receives.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace quarn::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  httplib::Headers headers;
  std::string body;

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool HasHeader(const std::string& name) const { return headers.count(name) != 0; }
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

class ScriptedServer {
 public:
  // `reply` chooses the answer for every request.
  explicit ScriptedServer(std::function<Reply(const RecordedRequest&)> reply);
  // The same answer for every request.
  ScriptedServer(int status, std::string body);
  ~ScriptedServer();

  std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RecordedRequest> Requests();

 private:
  void Start();

  std::function<Reply(const RecordedRequest&)> reply_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace quarn::testing
