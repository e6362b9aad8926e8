// The service's endpoints: bearer-key check, the ten operations, errors as JSON.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "service/http_server.h"
#include "service/runner.h"
#include "service/store.h"

namespace quarn::service {

inline constexpr size_t kMaxBodyBytes = HttpLimits{}.maxBodyBytes;

class Server {
 public:
  Server(Store& store, std::string apiKey, Clock clock, HttpLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port; port 0 picks a free one. Returns the bound port.
  Result<int> Bind(const std::string& host, int port);
  // Serves on the bound socket until Stop().
  void Listen();
  // Safe from any thread, also before Listen() has begun; returns once
  // Listen() has returned. Requests being answered are given a moment to finish.
  void Stop();

  size_t OpenConnections() const { return http_.OpenConnections(); }

 private:
  std::optional<HttpResponse> screen(const HttpRequest& head) const;
  HttpResponse handle(const HttpRequest& req);
  HttpResponse createOneTime(const HttpRequest& req);
  HttpResponse createRecurring(const HttpRequest& req);

  Store& store_;
  std::string key_;
  Clock clock_;
  HttpServer http_;
};

}  // namespace quarn::service
