// A crowd of hostile connections of one kind, past the service's connection
// cap: held from several processes (one descriptor table could not hold
// them), each from its own loopback source address (one address has too few
// ports), every connection the service closes opened again at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::load {

// What one kind of attacker sends, and when.
struct CrowdKind {
  std::string_view name;
  std::string_view about;  // for the report
  bool keyed;              // sends the key
  std::chrono::milliseconds period;
};

// Headless trickle, answered and lingering, answers unread, slow body, slow reader.
std::optional<CrowdKind> FindCrowdKind(std::string_view name);
std::string CrowdKindNames();

struct CrowdTally {
  long connects = 0;
  long cut = 0;       // closed by the service
  long answered = 0;  // got a status line back
  long refused = 0;   // connect failed

  void add(const CrowdTally& o) {
    connects += o.connects;
    cut += o.cut;
    answered += o.answered;
    refused += o.refused;
  }
};

// The child's side: holds `count` connections of `kind` from `source` until
// SIGTERM, then prints its tally as one line on standard output.
int RunCrowdMember(const CrowdKind& kind, int port, int count, const std::string& source, const std::string& key,
                   const std::string& path);

// The parent's side: `members` processes of `self` (this driver) run with
// --crowd-member, sharing `count` connections.
class Crowd {
 public:
  Crowd(std::string self, const CrowdKind& kind, int port, int count, int members, std::string key,
        std::string path);
  ~Crowd();
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  bool start();
  CrowdTally stop();

 private:
  struct Member {
    pid_t pid = -1;
    int out = -1;
  };
  std::string self_;
  CrowdKind kind_;
  int port_, count_, members_;
  std::string key_, path_;
  std::vector<Member> running_;
};

}  // namespace quarn::load
