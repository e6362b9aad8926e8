#include "crowd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <thread>

#include "attack.h"

namespace quarn::load {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr CrowdKind kKinds[] = {
    {"trickle", "a head that never ends, a byte every 2 s", false, 2000ms},
    {"linger", "a keyless POST head declaring 64 KiB, then a byte every 250 ms, on after the 401", false, 250ms},
    {"unread", "a keyless head every 0.9 s on keep-alive, no answer ever read", false, 900ms},
    {"slow-body", "a keyed POST head declaring 64 KiB, then a byte of body a second", true, 1000ms},
    {"slow-reader", "a keyed list request, its answer read a byte a second", true, 1000ms},
};

std::atomic<bool> stopping{false};

// A connection from `source` (any port) to the service, or -1.
int connectFrom(const std::string& source, int port, int rcvbuf) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  int one = 1;
  // The port is chosen at connect, per destination, not at bind.
  setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}


// The bytes of one kind: what opens a connection, what follows each period.
struct Script {
  std::string lead;
  std::string each;    // empty: a byte is read instead
  int rcvbuf = 0;      // a small window, so that unread answers back up at once
  bool reads = false;  // reads what comes (else leaves it unread)
  bool stays = false;  // keeps sending after the answer and the service's FIN
};

Script scriptOf(const CrowdKind& kind, const std::string& key, const std::string& path) {
  const std::string auth = "Authorization: Bearer " + key + "\r\n";
  const std::string keylessHead = "GET /schedules/one-time HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string_view n = kind.name;
  if (n == "trickle") return {"GET /schedules/one-time HTTP/1.1\r\nHost: x\r\nX-Slow: ", "a", 0, true, false};
  if (n == "linger") {
    return {"POST /schedules/one-time HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 65536\r\n\r\n",
            "a", 0, true, true};
  }
  if (n == "unread") return {keylessHead, keylessHead, 4096, false, false};
  if (n == "slow-body") {
    return {"POST /schedules/one-time HTTP/1.1\r\nHost: x\r\n" + auth +
                "Content-Type: application/json\r\nContent-Length: 65536\r\n\r\n",
            "a", 0, true, false};
  }
  return {"GET " + path + " HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", "", 4096, false, false};
}

void holdLoop(const CrowdKind& kind, const Script& s, int port, int count, const std::string& source,
              CrowdTally& t, unsigned seed) {
  struct Conn {
    int fd = -1;
    bool answered = false;
    bool ended = false;  // the service sent its FIN
    int dry = 0;         // periods in a row a reader found nothing
    Clock::time_point next;
  };
  std::vector<Conn> conns(static_cast<size_t>(count));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> spread(0, kind.period.count());
  std::vector<pollfd> polls;
  std::vector<size_t> owner;
  auto cut = [&](Conn& c) {
    if (!c.answered && !s.reads) {
      int pending = 0;
      if (ioctl(c.fd, FIONREAD, &pending) == 0 && pending > 0) c.answered = true;
    }
    t.answered += c.answered;
    ++t.cut;
    close(c.fd);
    c = Conn{};
  };
  while (!stopping) {
    for (auto& c : conns) {
      if (stopping) break;
      const auto now = Clock::now();
      if (c.fd < 0) {
        c.fd = connectFrom(source, port, s.rcvbuf);
        if (c.fd < 0) {
          ++t.refused;
          continue;
        }
        ++t.connects;
        if (!SendAll(c.fd, s.lead)) {
          cut(c);
          continue;
        }
        c.next = now + std::chrono::milliseconds(spread(rng));
      } else if (now >= c.next) {
        c.next += kind.period;
        if (s.each.empty()) {
          char b;
          ssize_t n = recv(c.fd, &b, 1, MSG_DONTWAIT);
          // Nothing for five periods: the service has given up on it.
          if (n == 1) {
            c.answered = true;
            c.dry = 0;
          } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || ++c.dry >= 5) {
            cut(c);
          }
        } else if (send(c.fd, s.each.data(), s.each.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN &&
                   errno != EWOULDBLOCK) {
          cut(c);
        }
      }
    }
    polls.clear();
    owner.clear();
    for (size_t i = 0; i < conns.size(); ++i) {
      if (conns[i].fd < 0) continue;
      // Readers see the answer and the close; the others only the close.
      const short events = s.reads && !conns[i].ended ? POLLIN : s.each.empty() ? 0 : POLLRDHUP;
      polls.push_back(pollfd{conns[i].fd, events, 0});
      owner.push_back(i);
    }
    if (poll(polls.data(), polls.size(), 50) <= 0) continue;
    for (size_t k = 0; k < polls.size(); ++k) {
      const short got = polls[k].revents;
      if (!got) continue;
      Conn& c = conns[owner[k]];
      if (got & (POLLERR | POLLHUP)) {
        cut(c);
        continue;
      }
      if (got & POLLRDHUP) {
        if (!s.stays) cut(c);
        continue;
      }
      char buf[4096];
      ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        c.answered = true;
        if (!s.stays) cut(c);
      } else if (n == 0 && s.stays) {
        c.ended = true;
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        cut(c);
      }
    }
  }
  for (auto& c : conns) {
    if (c.fd < 0) continue;
    t.answered += c.answered;
    close(c.fd);
  }
}

}  // namespace

std::optional<CrowdKind> FindCrowdKind(std::string_view name) {
  for (const auto& k : kKinds) {
    if (k.name == name) return k;
  }
  return std::nullopt;
}

std::string CrowdKindNames() {
  std::string out;
  for (const auto& k : kKinds) out += (out.empty() ? "" : ", ") + std::string(k.name);
  return out;
}

int RunCrowdMember(const CrowdKind& kind, int port, int count, const std::string& source, const std::string& key,
                   const std::string& path) {
  signal(SIGTERM, [](int) { stopping = true; });
  if (rlimit fds{}; getrlimit(RLIMIT_NOFILE, &fds) == 0 && fds.rlim_cur < static_cast<rlim_t>(count) + 64) {
    fds.rlim_cur = std::min(static_cast<rlim_t>(count) + 64, fds.rlim_max);
    setrlimit(RLIMIT_NOFILE, &fds);
  }
  signal(SIGPIPE, SIG_IGN);
  const Script script = scriptOf(kind, key, path);
  // A thread per 500 connections, so reconnecting some never starves the
  // others' bytes for long.
  constexpr int kPerThread = 500;
  std::vector<CrowdTally> tallies(static_cast<size_t>((count + kPerThread - 1) / kPerThread));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < tallies.size(); ++i) {
    const int n = std::min(kPerThread, count - static_cast<int>(i) * kPerThread);
    threads.emplace_back([&, i, n] { holdLoop(kind, script, port, n, source, tallies[i], 7 + static_cast<unsigned>(i)); });
  }
  for (auto& t : threads) t.join();
  CrowdTally total;
  for (const auto& t : tallies) total.add(t);
  std::printf("%ld %ld %ld %ld\n", total.connects, total.cut, total.answered, total.refused);
  return 0;
}

Crowd::Crowd(std::string self, const CrowdKind& kind, int port, int count, int members, std::string key,
             std::string path)
    : self_(std::move(self)),
      kind_(kind),
      port_(port),
      count_(count),
      members_(std::max(1, members)),
      key_(std::move(key)),
      path_(std::move(path)) {}

Crowd::~Crowd() {
  for (auto& m : running_) {
    kill(m.pid, SIGKILL);
    waitpid(m.pid, nullptr, 0);
    close(m.out);
  }
}

bool Crowd::start() {
  for (int i = 0; i < members_; ++i) {
    const int share = count_ / members_ + (i < count_ % members_ ? 1 : 0);
    std::vector<std::string> args = {self_, "--crowd-member", std::string(kind_.name), "--port",
                                     std::to_string(port_), "--count", std::to_string(share), "--source",
                                     "127.0.0." + std::to_string(20 + i), "--key", key_, "--path", path_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return false;
    pid_t pid = fork();
    if (pid == 0) {
      // A crowd never outlives the driver that raised it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
      close(out[0]);
      return false;
    }
    running_.push_back(Member{pid, out[0]});
  }
  return true;
}

CrowdTally Crowd::stop() {
  CrowdTally total;
  for (auto& m : running_) kill(m.pid, SIGTERM);
  for (auto& m : running_) {
    std::string line;
    char buf[256];
    for (ssize_t n; (n = read(m.out, buf, sizeof buf)) > 0;) line.append(buf, static_cast<size_t>(n));
    waitpid(m.pid, nullptr, 0);
    close(m.out);
    CrowdTally t;
    if (std::sscanf(line.c_str(), "%ld %ld %ld %ld", &t.connects, &t.cut, &t.answered, &t.refused) == 4) total.add(t);
  }
  running_.clear();
  return total;
}

}  // namespace quarn::load
