// Test servers on 127.0.0.1 for the client tests: scripted HTTP and HTTPS
// servers that record what they were sent, and a raw socket server for
// answers no HTTP library would write.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "common/error.h"

namespace quarn::client {

using namespace std::chrono_literals;

struct Seen {
  std::string method, target, body;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "<none>" : it->second;
  }
};

// An HTTP server whose handler a test writes, recording each request as it
// arrived; with `tls`, an HTTPS server whose context the function sets up.
class Server {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  using TLSSetup = std::function<bool(SSL_CTX&)>;
  explicit Server(Handler h, TLSSetup tls = {}) : handler_(std::move(h)), tls_(bool(tls)) {
    if (tls) {
      server_ = std::make_unique<httplib::SSLServer>(tls);
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back({req.method, req.target, req.body, req.headers});
      }
      handler_(req, res);
    };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    server_->Delete(".*", handle);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::yield();
  }
  ~Server() {
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& host = "127.0.0.1") const {
    return (tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_);
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  Handler handler_;
  bool tls_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<Seen> seen_;
};

inline Server::Handler answer(int status, std::string body, std::string type = "application/json") {
  return [=](const httplib::Request&, httplib::Response& res) {
    res.status = status;
    if (!body.empty()) res.set_content(body, type.c_str());
  };
}

// A TCP socket bound to a free port on 127.0.0.1.
inline int bindLoopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// A socket server that reads a request head and writes fixed bytes; then
// it closes, keeps the connection open without a word, or sends zeros
// until the client goes away.
class RawServer {
 public:
  enum class Then { Close, Hang, Endless };
  // Endless: after the reply, `filler` again and again (64 KiB of '0' by
  // default), or only `times` times and then `last`.
  RawServer(std::string reply, Then then, std::string filler = std::string(64 << 10, '0'),
            std::size_t times = SIZE_MAX, std::string last = "")
      : reply_(std::move(reply)), then_(then), filler_(std::move(filler)), times_(times), last_(std::move(last)) {
    fd_ = bindLoopback(port_);
    listen(fd_, 4);
    thread_ = std::thread([this] { run(); });
  }
  RawServer(std::string reply, bool hang) : RawServer(std::move(reply), hang ? Then::Hang : Then::Close) {}
  ~RawServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string authority() const { return "127.0.0.1:" + std::to_string(port_); }
  // The request heads received so far.
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
  }

 private:
  bool wait(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void run() {
    while (wait(fd_)) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos && wait(c)) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, n);
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        heads_.push_back(head);
      }
      if (!reply_.empty()) (void)!send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      if (then_ == Then::Hang) {
        while (!stop_) std::this_thread::sleep_for(10ms);
      } else if (then_ == Then::Endless) {
        std::size_t sent = 0;
        while (sent < times_ && !stop_ && send(c, filler_.data(), filler_.size(), MSG_NOSIGNAL) > 0) ++sent;
        if (sent == times_ && !last_.empty()) (void)!send(c, last_.data(), last_.size(), MSG_NOSIGNAL);
      }
      close(c);
    }
  }

  std::string reply_;
  Then then_;
  std::string filler_;
  std::size_t times_;
  std::string last_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> heads_;
};

// A port nothing listens on.
inline int closedPort() {
  int port = 0;
  close(bindLoopback(port));
  return port;
}

inline std::string errorOf(const Status& s) { return s ? "<ok>" : s.error().message; }
template <class T>
std::string errorOf(const Result<T>& r) {
  return r ? "<ok>" : r.error().message;
}

// Sets environment variables for a scope and restores them after.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace quarn::client
