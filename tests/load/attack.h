// Hostile peers for the load driver's attack phase, all on loopback and
// bounded by the caller: connections that trickle a header byte at a time,
// connections that send nothing at all, connections that flood endless
// header lines or chunked bodies, and a delivery endpoint whose answers
// never end or inflate a thousandfold.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quarn::load {

struct AttackOptions {
  int port = 0;
  std::string key;  // the chunked floods carry it, so the body limit is what stops them
  int slow = 1000;
  int idle = 0;
  int floods = 4;
  std::chrono::milliseconds trickle{2000};  // between two bytes of a slow connection
};

struct AttackTally {
  long slowConnects = 0;
  long slowCut = 0;       // closed by the service
  long slowAnswered = 0;  // got bytes back: a request was taken as complete
  long slowRefused = 0;   // connect failed
  long idleConnects = 0;
  long idleCut = 0;
  long idleAnswered = 0;
  long floodRounds = 0;
  long floodAnswers[600] = {};  // by status
  long floodUnanswered = 0;     // closed without a status line
  unsigned long long floodBytes = 0;

  void add(const AttackTally& o);
};

class Attack {
 public:
  explicit Attack(AttackOptions o) : o_(std::move(o)) {}
  ~Attack() { stop(); }
  void start();
  // Ends every attacking connection; the tally of what they saw.
  AttackTally stop();

 private:
  // Holds `slow` trickling and `idle` silent connections, reconnecting each
  // one the service closes.
  void holdLoop(int slow, int idle, AttackTally& t);
  void floodLoop(AttackTally& t, int id);

  AttackOptions o_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
  std::vector<AttackTally> tallies_;
};

// A delivery endpoint on a free loopback port that reads each POST and then
// answers, in turn, with a 200 whose chunked body never ends and with a
// 200 whose gzip body of about 1 MiB inflates to 1 GiB.
class HostileEndpoint {
 public:
  HostileEndpoint();
  ~HostileEndpoint();
  int port() const { return port_; }
  long connections() const { return connections_; }
  unsigned long long bytesSent() const { return bytes_; }

 private:
  void acceptLoop();
  void serve(int fd, bool endless);

  int listen_ = -1;
  int port_ = 0;
  std::string bomb_;
  std::atomic<bool> stopping_{false};
  std::atomic<long> connections_{0};
  std::atomic<unsigned long long> bytes_{0};
  std::thread acceptor_;
  struct Served {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Served> served_;
};

// Sends all of `data`, without SIGPIPE; false when the peer stopped taking it.
bool SendAll(int fd, std::string_view data);

}  // namespace quarn::load
