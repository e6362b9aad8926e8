#include "http/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quarn::http {

int Deadline::millisLeft() const {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) close(fd_);
}

Status Await(int fd, short events, const Deadline& deadline) {
  for (;;) {
    const int left = deadline.millisLeft();
    if (left == 0) return Fail(deadline.cause);
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, left);
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return Fail(std::string("poll: ") + std::strerror(errno));
  }
}

namespace {

std::vector<Address> fromList(const addrinfo* list) {
  std::vector<Address> out;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address addr;
    std::memcpy(&addr.addr, a->ai_addr, a->ai_addrlen);
    addr.len = a->ai_addrlen;
    out.push_back(addr);
  }
  return out;
}

// A name lookup in flight. It lives on the heap because a lookup that
// outlasts the time-out cannot be stopped: the resolver's thread may still
// write into it, so it is then left to the end of the process.
struct Lookup {
  std::string host, port;
  addrinfo hints{};
  gaicb request{};
};

// "localhost" and its subdomains are the loopback addresses by definition
// (RFC 6761), also where /etc/hosts does not say so.
bool isLoopbackName(const std::string& host) { return host == "localhost" || host.ends_with(".localhost"); }

std::vector<Address> loopback(const std::string& port) {
  const auto n = static_cast<std::uint16_t>(std::stoul(port));
  Address v4, v6;
  auto* a = reinterpret_cast<sockaddr_in*>(&v4.addr);
  a->sin_family = AF_INET;
  a->sin_port = htons(n);
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  v4.len = sizeof(sockaddr_in);
  auto* b = reinterpret_cast<sockaddr_in6*>(&v6.addr);
  b->sin6_family = AF_INET6;
  b->sin6_port = htons(n);
  b->sin6_addr = in6addr_loopback;
  v6.len = sizeof(sockaddr_in6);
  return {v4, v6};
}

}  // namespace

Result<std::vector<Address>> SystemResolver(const std::string& host, const std::string& port,
                                            const Deadline& deadline) {
  auto failed = [&](int rc) {
    std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return Fail("lookup " + host + ": " + why);
  };
  auto* lookup = new Lookup{host, port, {}, {}};
  lookup->hints.ai_family = AF_UNSPEC;
  lookup->hints.ai_socktype = SOCK_STREAM;
  lookup->hints.ai_flags = AI_NUMERICSERV;
  lookup->request.ar_name = lookup->host.c_str();
  lookup->request.ar_service = lookup->port.c_str();
  lookup->request.ar_request = &lookup->hints;
  gaicb* list[] = {&lookup->request};
  if (int rc = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr); rc != 0) {
    delete lookup;
    return failed(rc);
  }
  while (gai_error(&lookup->request) == EAI_INPROGRESS) {
    const int left = deadline.millisLeft();
    if (left == 0) {
      const int cancelled = gai_cancel(&lookup->request);
      if (cancelled == EAI_ALLDONE && lookup->request.ar_result) freeaddrinfo(lookup->request.ar_result);
      if (cancelled != EAI_NOTCANCELED) delete lookup;
      return Fail(deadline.cause);
    }
    const timespec wait{left / 1000, (left % 1000) * 1000000L};
    gai_suspend(list, 1, &wait);
  }
  const int rc = gai_error(&lookup->request);
  addrinfo* found = lookup->request.ar_result;
  delete lookup;
  if (rc != 0) return failed(rc);
  std::vector<Address> out = fromList(found);
  freeaddrinfo(found);
  return out;
}

Result<Socket> Connect(const std::string& host, const std::string& port, const std::string& authority,
                       const Deadline& deadline, const Resolver& resolver) {
  std::vector<Address> addresses;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  if (addrinfo* found = nullptr; getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0) {
    addresses = fromList(found);  // an address needs no resolver
    freeaddrinfo(found);
  } else if (isLoopbackName(host)) {
    addresses = loopback(port);
  } else {
    auto resolved = resolver ? resolver(host, port, deadline) : SystemResolver(host, port, deadline);
    if (!resolved) return std::unexpected(resolved.error());
    addresses = std::move(*resolved);
  }

  std::string cause = "lookup " + host + ": no addresses";
  for (const Address& a : addresses) {
    Socket s(socket(a.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.fd() < 0) {
      cause = std::string("socket: ") + std::strerror(errno);
      continue;
    }
    int err = 0;
    if (connect(s.fd(), reinterpret_cast<const sockaddr*>(&a.addr), a.len) != 0) {
      if (errno != EINPROGRESS) {
        err = errno;
      } else if (auto ready = Await(s.fd(), POLLOUT, deadline); !ready) {
        return std::unexpected(ready.error());
      } else {
        socklen_t len = sizeof err;
        if (getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    if (err == 0) {
      const int one = 1;
      setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return s;
    }
    cause = "connect to " + authority + ": " + std::strerror(err);
  }
  return Fail(cause);
}

NoSigpipe::NoSigpipe() {
  sigset_t pipe, pending;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigpending(&pending);
  pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe, &old_);
}

NoSigpipe::~NoSigpipe() {
  sigset_t pipe, pending;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigpending(&pending);
  if (!pendingBefore_ && sigismember(&pending, SIGPIPE) == 1) {
    const timespec none{0, 0};
    while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

Result<std::size_t> SocketStream::Read(char* p, std::size_t n) {
  for (;;) {
    const ssize_t got = recv(fd_, p, n, 0);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto ready = Await(fd_, POLLIN, deadline_); !ready) return std::unexpected(ready.error());
    } else if (errno != EINTR) {
      return Fail(std::string("read: ") + std::strerror(errno));
    }
  }
}

Status SocketStream::Write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto ready = Await(fd_, POLLOUT, deadline_); !ready) return ready;
    } else if (errno != EINTR) {
      return Fail(std::string("write: ") + std::strerror(errno));
    }
  }
  return {};
}

}  // namespace quarn::http
