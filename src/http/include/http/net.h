// TCP connections for the HTTP/1.1 code: name lookup (with a seam for
// tests), connecting within the deadline, and the plain byte stream over
// the socket.
#pragma once

#include <signal.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/stream.h"

namespace quarn::http {

struct Address {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// Looks a host name up. The default asks the system's resolver within the
// deadline; "localhost" and names under ".localhost" never reach it.
using Resolver =
    std::function<Result<std::vector<Address>>(const std::string& host, const std::string& port, const Deadline&)>;

Result<std::vector<Address>> SystemResolver(const std::string& host, const std::string& port, const Deadline& deadline);

// An open socket, closed when dropped.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Waits until fd is ready for `events` (poll flags) or the deadline passes.
Status Await(int fd, short events, const Deadline& deadline);

// A non-blocking connection to host:port, trying each address in turn.
// `resolver` may be empty (the system's); literal addresses and the
// loopback names need none. `authority` names the peer in messages.
Result<Socket> Connect(const std::string& host, const std::string& port, const std::string& authority,
                       const Deadline& deadline, const Resolver& resolver);

// Keeps a write to a connection the peer has closed from killing the
// process with SIGPIPE, for code that writes to sockets without
// MSG_NOSIGNAL (OpenSSL): the signal is blocked for the scope, and one it
// raised is taken off the pending set before the old mask returns.
class NoSigpipe {
 public:
  NoSigpipe();
  ~NoSigpipe();
  NoSigpipe(const NoSigpipe&) = delete;
  NoSigpipe& operator=(const NoSigpipe&) = delete;

 private:
  sigset_t old_;
  bool pendingBefore_ = false;
};

// The plain stream over a socket that stays the caller's.
class SocketStream : public Stream {
 public:
  SocketStream(int fd, const Deadline& deadline) : fd_(fd), deadline_(deadline) {}
  Result<std::size_t> Read(char* p, std::size_t n) override;
  Status Write(std::string_view data) override;

 private:
  int fd_;
  const Deadline& deadline_;
};

}  // namespace quarn::http
