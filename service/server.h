// The service's HTTP side: bearer-key check, the ten endpoints, request log.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "common/error.h"
#include "runner.h"
#include "store.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quarn::service {

inline constexpr size_t kMaxBodyBytes = 1 << 20;

class Server {
 public:
  Server(Store& store, std::string apiKey, Clock clock);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port; port 0 picks a free one. Returns the bound port.
  Result<int> Bind(const std::string& host, int port);
  // Serves on the bound socket until Stop().
  void Listen();
  // Safe from any thread, also before Listen() has begun; returns once
  // Listen() has returned. Requests in progress are finished.
  void Stop();

 private:
  void routes();
  bool authorized(const httplib::Request& req) const;
  void widenBacklog();

  Store& store_;
  std::string expectedAuth_;
  Clock clock_;
  std::unique_ptr<httplib::Server> http_;
  int listenSocket_ = -1;  // set while binding
  std::atomic<bool> listening_{false};
  std::atomic<bool> stopped_{false};
};

}  // namespace quarn::service
