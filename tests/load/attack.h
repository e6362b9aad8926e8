// Hostile peers for the load driver's attack phase, all on loopback and
// bounded by the caller: connections that trickle a header byte at a time,
// and connections that flood endless header lines or chunked bodies.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quarn::load {

struct AttackOptions {
  int port = 0;
  std::string key;  // the chunked floods carry it, so the body limit is what stops them
  int slow = 1000;
  int floods = 4;
  std::chrono::milliseconds trickle{2000};  // between two bytes of a slow connection
};

struct AttackTally {
  long slowConnects = 0;
  long slowCut = 0;       // closed by the service
  long slowAnswered = 0;  // got bytes back: a request was taken as complete
  long slowRefused = 0;   // connect failed
  long floodRounds = 0;
  long floodAnswers[600] = {};  // by status
  long floodUnanswered = 0;     // closed without a status line
  unsigned long long floodBytes = 0;
};

class Attack {
 public:
  explicit Attack(AttackOptions o) : o_(std::move(o)) {}
  ~Attack() { stop(); }
  void start();
  // Ends every attacking connection; the tally of what they saw.
  AttackTally stop();

 private:
  void slowLoop();
  void floodLoop(int id);

  AttackOptions o_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
  AttackTally slow_;
  std::vector<AttackTally> floods_;
};

}  // namespace quarn::load
