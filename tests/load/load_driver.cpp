// Load and crash driver for the local scheduling service, on loopback only.
//
// Starts the built service on a free port with a temporary database and key
// file, runs concurrent clients for a bounded time doing a mix of create,
// list, get and delete, and then checks what the service holds against what
// it acknowledged. The crash phase does the same while the service is killed
// with SIGKILL halfway and started again on the same files and port. The
// attack phase runs a few honest clients (--honest) while --slow connections
// trickle a header byte every 2 s, --idle ones send nothing, and four more
// flood endless headers and chunked bodies; with --hostile-delivery the
// service delivers every run to an endpoint whose answers never end or are
// gzip bombs; with --big-records N it first stores N schedules with 1 MiB
// messages of "<" (each six times that as JSON) and N more with 60 KiB ones,
// and keeps three list requests open whose answers are never read. Every
// honest request must be answered.
//
// With --crowd KIND the honest clients run instead against a crowd of
// --crowd-count connections of one kind (trickle, linger, unread, slow-body,
// slow-reader; see crowd.cpp), held from --crowd-members processes; --fill N
// first stores N schedules of --fill-bytes long messages. The share of honest
// requests answered, their p50 and p99 (unanswered ones counted at the time
// they took to fail) and the service's peak RSS are reported.
//
//   load_driver [--service PATH] [--seconds N] [--clients N] [--honest N] [--slow N] [--idle N]
//               [--hostile-delivery] [--big-records N] [--phase normal|crash|both|attack|all]
//               [--max-p99-ms X] [--max-rss-mib N]
//   load_driver --crowd KIND --crowd-count N [--crowd-members N] [--fill N [--fill-bytes N]
//               [--fill-char C]] [--max-unanswered-pct X] [--max-p99-ms X] [--max-rss-mib N]
//
// The two --max flags turn the attack phase's figures into checks, for the
// long run; ctest's short form only reports them. Exit status 0 when every
// check held.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "attack.h"
#include "crowd.h"
#include "../records/pieces.h"
#include "records/types.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace records = quarn::records;

// One key serves the whole run: runPhase() writes it to the api-key file the service is started
// with, the workers, fetch(), storeBig() and unreadList() send it as a bearer token, and the
// attack phase hands it to the floods through AttackOptions.
constexpr std::string_view kKey = "load-test-key-0123456789abcdef";

struct Options {
  std::string service;
  int seconds = 20;
  int clients = 32;
  int honest = 8;
  int slow = 1000;
  int idle = 0;
  bool hostileDelivery = false;
  int bigRecords = 0;
  std::string phase = "both";
  double maxP99Ms = 0;  // 0: reported only
  long maxRSSMiB = 0;
  std::string crowd;  // a kind of crowd past the cap instead of the mixed attack
  int crowdCount = 0;
  int crowdMembers = 4;
  int fill = 0;  // schedules stored first, each with a message of fillBytes fillChar
  size_t fillBytes = 100;
  char fillChar = 'm';
  double maxUnansweredPct = -1;  // below 0: none may go unanswered
};

// Selects what runPhase() adds to the common course of start, load, merge and verify: Crash a kill
// and restart halfway, Attack the hostile peers and their checks.
enum class Mode { Normal, Crash, Attack };

// ---------------------------------------------------------------- the service

class Service {
 public:
  // An empty deliverURL leaves --deliver-url off the command line. `dir` must already hold the
  // api-key file, and the database and log are placed beside it.
  Service(std::string binary, std::string dir, std::string deliverURL = {})
      : binary_(std::move(binary)), dir_(std::move(dir)), deliverURL_(std::move(deliverURL)) {}
  // Covers the early returns of runPhase(). After an explicit kill() pid_ is -1 and this does
  // nothing.
  ~Service() { kill(SIGKILL); }

  // port 0: any free port. A port just released by a killed process may take
  // a moment to bind again, so a fixed port is retried.
  bool start(int port) {
    // Fifty tries with 100 ms between them give about 5 s of waiting, plus the time each attempt
    // takes.
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (startOnce(port)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  int port() const { return port_; }
  // The service's peak resident memory so far, in KiB (0 if unknown).
  long peakRSSKiB() const {
    // The figure belongs to the current process, so a restart begins a new one, and it has to be
    // read before kill(): without a live pid there is no status file to open and the result is 0.
    FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
    if (!f) return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    }
    std::fclose(f);
    return kib;
  }
  // Waits for the process to be gone before returning, so its port and files can be used again or
  // removed afterwards. The wait has no time limit, so with SIGTERM it lasts as long as the
  // service takes to shut down. Clearing pid_ makes a second call harmless.
  void kill(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // One attempt: forks the service with its stdout on a pipe and waits for the line that names the
  // address it listens on. That line both signals readiness and tells which port was chosen when
  // `port` is 0. pid_ and port_ change only on success.
  bool startOnce(int port) {
    int out[2];
    if (pipe(out) != 0) return false;
    std::vector<std::string> args = {binary_,
                                     "--listen",
                                     "127.0.0.1:" + std::to_string(port),
                                     "--db",
                                     dir_ + "/service.db",
                                     "--api-key-file",
                                     dir_ + "/api-key"};
    if (!deliverURL_.empty()) {
      args.push_back("--deliver-url");
      args.push_back(deliverURL_);
    }
    // argv, home and log are all built before fork(). The crash phase restarts the service while
    // worker threads run, and a child forked from a threaded process may call only
    // async-signal-safe functions until it execs, which rules out allocating strings there. The
    // pointers lead into args, so args must not change after this loop.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string home = "HOME=" + dir_;
    std::string log = dir_ + "/service.log";
    pid_t pid = fork();
    if (pid == 0) {
      // Appending keeps the output from before a kill when the crash phase starts the service a
      // second time on the same directory.
      int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(out[1], 1);
      dup2(err, 2);
      close(out[0]);
      // HOME is the entire environment, pointed at the temporary directory, so settings in the
      // caller's environment do not reach the service.
      char* envp[] = {home.data(), nullptr};
      execve(argv[0], argv.data(), envp);
      // _exit() skips the exit handlers and stdio buffers copied from the driver. The closed pipe
      // then tells the parent that this attempt failed.
      _exit(127);
    }
    // The parent has to drop its own write end, or read() below would not see end of file when the
    // child exits early and each failed attempt would last until the poll timeout.
    close(out[1]);
    std::string line;
    char c;
    // Reading one byte at a time stops right at the newline. The 10 s limit applies to each wait
    // for more output, not to the line as a whole; a timeout, end of file or error leaves `line`
    // as far as it got, and the prefix test below decides.
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    const std::string lead = "listening on http://127.0.0.1:";
    if (line.rfind(lead, 0) != 0) {
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return false;
    }
    pid_ = pid;
    port_ = std::stoi(line.substr(lead.size()));
    return true;
  }

  std::string binary_;
  std::string dir_;
  std::string deliverURL_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// ---------------------------------------------------------------- the clients

enum Op { CreateOneTime, CreateRecurring, ListOneTime, ListRecurring, ListResults, GetOneTime, GetRecurring,
          DeleteOneTime, DeleteRecurring, kOps };
constexpr const char* kOpNames[kOps] = {"create one-time", "create recurring", "list one-time",
                                        "list recurring",  "list results",     "get one-time",
                                        "get recurring",   "delete one-time",  "delete recurring"};
// Percent of all operations; creates dominate so the store keeps growing.
constexpr int kWeights[kOps] = {34, 10, 2, 2, 2, 20, 10, 14, 6};

// What one client saw.
struct Tally {
  std::vector<std::string> liveOneTime, liveRecurring;  // acknowledged, not deleted
  std::set<std::string> dueOneTime;                     // acknowledged with a time already past
  std::set<std::string> deleted;                        // deletion acknowledged
  std::set<std::string> maybeDeleted;                   // deletion sent, no answer
  long ambiguousCreates = 0;                            // create sent, no answer
  long requests = 0, transportErrors = 0, serverErrors = 0;
  std::vector<double> latencyMs[kOps];
  std::vector<double> failedMs;  // how long the requests without an answer took to fail
  std::vector<std::string> problems, notes;

  // Keeps the first 20 per client, so a service that fails every request does not flood the
  // report. serverErrors still counts every 5xx.
  void problem(std::string p) {
    if (problems.size() < 20) problems.push_back(std::move(p));
  }
};

// The port all workers of a phase connect to, set before their threads start. It is atomic because
// the workers read it for every request while the main thread also uses it to restart the service.
struct Target {
  std::atomic<int> port{0};
};

std::string jsonString(std::string_view s) {
  std::string out;
  records::AppendJSONString(out, s);
  return out;
}

class Worker {
 public:
  // The seed comes from random_device, so two runs differ in their order of operations; adding the
  // id keeps the workers apart even if the device returned equal values. outagesExpected, true in
  // the crash phase, suppresses the notes on unanswered requests.
  Worker(int id, const Target& target, bool outagesExpected)
      : id_(id), target_(target), outagesExpected_(outagesExpected), rng_(std::random_device{}() + id) {}

  void run(Clock::time_point until) {
    std::discrete_distribution<int> pick(std::begin(kWeights), std::end(kWeights));
    // The time is checked between operations, so a request begun just before `until` is still
    // finished. The phase can therefore last longer than its seconds, by up to the client's
    // timeouts.
    while (Clock::now() < until) {
      int op = pick(rng_);
      step(static_cast<Op>(op));
    }
  }

  Tally tally;

 private:
  httplib::Client& conn() {
    int port = target_.port.load();
    // A new client is made on the first request, after send() has dropped the old one, and if the
    // target port has changed. port_ here is the port cli_ was built for.
    if (!cli_ || port != port_) {
      cli_ = std::make_unique<httplib::Client>("127.0.0.1", port);
      // Like the program itself: one connection per request, no Nagle delay,
      // and patience for SYN retries when the listen queue is full.
      cli_->set_keep_alive(false);
      cli_->set_tcp_nodelay(true);
      cli_->set_connection_timeout(15s);
      cli_->set_read_timeout(30s);
      cli_->set_default_headers({{"Authorization", "Bearer " + std::string(kKey)}});
      port_ = port;
    }
    return *cli_;
  }

  // One request; nullopt when no answer came.
  std::optional<httplib::Response> send(Op op, const std::string& method, const std::string& path,
                                        const std::string& body = {}) {
    auto t0 = Clock::now();
    httplib::Result r = method == "POST"   ? conn().Post(path, body, "application/json")
                        : method == "GET"  ? conn().Get(path)
                                           : conn().Delete(path);
    ++tally.requests;
    if (!r) {
      ++tally.transportErrors;
      // Not a failure by itself (the checks treat the request as maybe done),
      // but worth seeing when the service was not being killed.
      if (!outagesExpected_ && tally.notes.size() < 5) {
        char at[48];
        std::snprintf(at, sizeof at, " after %.3f s", std::chrono::duration<double>(Clock::now() - t0).count());
        tally.notes.push_back(method + " " + path + ": " + httplib::to_string(r.error()) + at);
      }
      tally.failedMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      cli_.reset();  // a fresh connection next time
      std::this_thread::sleep_for(5ms);
      return std::nullopt;
    }
    tally.latencyMs[op].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (r->status >= 500) {
      ++tally.serverErrors;
      tally.problem(method + " " + path + ": status " + std::to_string(r->status) + " " + r->body);
    }
    return *r;
  }

  // Removes and returns a random element in constant time by swapping it with the last one; the
  // order of the vector carries no meaning. DELETE uses it so that the id leaves the live list
  // before the request is sent and cannot be picked again whatever the answer.
  template <class T>
  std::optional<std::string> takeRandom(std::vector<T>& v) {
    if (v.empty()) return std::nullopt;
    size_t i = std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng_);
    std::swap(v[i], v.back());
    std::string id = std::move(v.back());
    v.pop_back();
    return id;
  }

  // The pointer leads into the vector and holds until the vector changes. The GET case may use it
  // after send(), which does not touch the live lists.
  const std::string* peekRandom(const std::vector<std::string>& v) {
    if (v.empty()) return nullptr;
    return &v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng_)];
  }

  void step(Op op) {
    switch (op) {
      case CreateOneTime: {
        // Half are due at once, so the runner records results while the load runs.
        bool due = rng_() % 2 == 0;
        std::string message = "load " + std::to_string(id_) + "-" + std::to_string(++seq_);
        std::string body = "{\"agent_id\":" + jsonString("agent-" + std::to_string(id_)) +
                           ",\"message\":" + jsonString(message) + ",\"role\":\"user\",\"execute_at\":\"" +
                           (due ? "2020-01-01T00:00:00Z" : "2099-01-01T00:00:00Z") + "\"}";
        auto r = send(op, "POST", "/schedules/one-time", body);
        if (!r) return void(++tally.ambiguousCreates);
        if (r->status != 201) return tally.problem("create one-time: status " + std::to_string(r->status));
        auto s = records::DecodeWhole<records::OneTimeScheduleReply>(r->body);
        if (!s || (*s)->ID.empty() || (*s)->Message != message) return tally.problem("create one-time: body " + r->body);
        tally.liveOneTime.emplace_back((*s)->ID);
        if (due) tally.dueOneTime.emplace((*s)->ID);
        return;
      }
      case CreateRecurring: {
        std::string message = "load " + std::to_string(id_) + "-" + std::to_string(++seq_);
        std::string body = "{\"agent_id\":\"agent\",\"message\":" + jsonString(message) +
                           ",\"role\":\"user\",\"cron\":\"0 0 1 1 *\"}";
        auto r = send(op, "POST", "/schedules/recurring", body);
        if (!r) return void(++tally.ambiguousCreates);
        if (r->status != 201) return tally.problem("create recurring: status " + std::to_string(r->status));
        auto s = records::DecodeWhole<records::RecurringScheduleReply>(r->body);
        if (!s || (*s)->ID.empty() || (*s)->Message != message) return tally.problem("create recurring: body " + r->body);
        tally.liveRecurring.emplace_back((*s)->ID);
        return;
      }
      case ListOneTime:
      case ListRecurring:
      case ListResults: {
        const char* path = op == ListOneTime ? "/schedules/one-time" : op == ListRecurring ? "/schedules/recurring" : "/results";
        auto r = send(op, "GET", path);
        if (r && (r->status != 200 || r->body.empty() || r->body.front() != '[')) {
          tally.problem(std::string("list ") + path + ": status " + std::to_string(r->status));
        }
        return;
      }
      case GetOneTime:
      case GetRecurring: {
        const std::string* id = peekRandom(op == GetOneTime ? tally.liveOneTime : tally.liveRecurring);
        if (!id) return;
        std::string path = (op == GetOneTime ? "/schedules/one-time/" : "/schedules/recurring/") + *id;
        auto r = send(op, "GET", path);
        if (!r) return;
        std::string gotID;
        if (op == GetOneTime) {
          if (auto s = records::DecodeWhole<records::OneTimeScheduleReply>(r->body)) gotID = (*s)->ID;
        } else if (auto s = records::DecodeWhole<records::RecurringScheduleReply>(r->body)) {
          gotID = (*s)->ID;
        }
        if (r->status != 200 || gotID != *id) tally.problem("GET " + path + ": status " + std::to_string(r->status) + " " + r->body);
        return;
      }
      case DeleteOneTime:
      case DeleteRecurring: {
        auto id = takeRandom(op == DeleteOneTime ? tally.liveOneTime : tally.liveRecurring);
        if (!id) return;
        std::string path = (op == DeleteOneTime ? "/schedules/one-time/" : "/schedules/recurring/") + *id;
        auto r = send(op, "DELETE", path);
        if (!r) return void(tally.maybeDeleted.insert(*id));
        if (r->status != 204) return tally.problem("DELETE " + path + ": status " + std::to_string(r->status));
        tally.deleted.insert(*id);
        return;
      }
      case kOps:
        return;
    }
  }

  int id_;
  const Target& target_;
  bool outagesExpected_;
  std::mt19937_64 rng_;
  std::unique_ptr<httplib::Client> cli_;
  int port_ = 0;
  long seq_ = 0;
};

// ---------------------------------------------------------------- checks

struct Snapshot {
  records::OneTimeScheduleList oneTime;
  records::RecurringScheduleList recurring;
  records::ExecutionResultList results;
};

// One authorised GET on a client of its own, with a longer read timeout than the workers have
// because the lists can be large by the end. Without a 200 it returns nullopt and leaves the
// reason in `why`.
std::optional<std::string> fetch(int port, const char* path, std::string& why) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(60s);
  auto r = cli.Get(path, {{"Authorization", "Bearer " + std::string(kKey)}});
  if (!r) {
    why = std::string(path) + ": " + httplib::to_string(r.error());
    return std::nullopt;
  }
  if (r->status != 200) {
    why = std::string(path) + ": status " + std::to_string(r->status);
    return std::nullopt;
  }
  return r->body;
}

std::optional<records::ExecutionResultList> fetchResults(int port, std::string& why) {
  auto body = fetch(port, "/results", why);
  if (!body) return std::nullopt;
  auto list = records::DecodeWhole<records::ExecutionResultList>(*body);
  if (!list) {
    why = "/results: " + list.error().message;
    return std::nullopt;
  }
  return std::move(*list);
}

std::optional<Snapshot> snapshot(int port, std::string& why) {
  Snapshot s;
  auto one = fetch(port, "/schedules/one-time", why);
  auto rec = one ? fetch(port, "/schedules/recurring", why) : std::nullopt;
  auto res = rec ? fetchResults(port, why) : std::nullopt;
  if (!res) return std::nullopt;
  auto oneList = records::DecodeWhole<records::OneTimeScheduleList>(*one);
  auto recList = records::DecodeWhole<records::RecurringScheduleList>(*rec);
  if (!oneList || !recList) {
    why = "list does not decode: " + (oneList ? recList.error() : oneList.error()).message;
    return std::nullopt;
  }
  s.oneTime = std::move(*oneList);
  s.recurring = std::move(*recList);
  s.results = std::move(*res);
  return s;
}

// Takes the element at index p * n, rounded down and capped at the last one: with 50 samples p99
// is index 49, the slowest, and with 4 samples p50 is index 2. nth_element reorders `v`, which is
// why it is not const. An empty vector gives 0.
double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

struct Merged {
  std::set<std::string> live, due, deleted, maybeDeleted;
  long ambiguousCreates = 0, requests = 0, transportErrors = 0, serverErrors = 0;
  std::vector<double> latencyMs[kOps];
  std::vector<double> failedMs;
  std::vector<std::string> problems, notes;
};

Merged merge(std::vector<std::unique_ptr<Worker>>& workers) {
  Merged m;
  for (auto& w : workers) {
    Tally& t = w->tally;
    m.live.insert(t.liveOneTime.begin(), t.liveOneTime.end());
    m.live.insert(t.liveRecurring.begin(), t.liveRecurring.end());
    for (const auto& id : t.dueOneTime) {
      if (!t.deleted.count(id) && !t.maybeDeleted.count(id)) m.due.insert(id);
    }
    m.deleted.insert(t.deleted.begin(), t.deleted.end());
    m.maybeDeleted.insert(t.maybeDeleted.begin(), t.maybeDeleted.end());
    m.ambiguousCreates += t.ambiguousCreates;
    m.requests += t.requests;
    m.transportErrors += t.transportErrors;
    m.serverErrors += t.serverErrors;
    for (int op = 0; op < kOps; ++op) {
      m.latencyMs[op].insert(m.latencyMs[op].end(), t.latencyMs[op].begin(), t.latencyMs[op].end());
    }
    m.failedMs.insert(m.failedMs.end(), t.failedMs.begin(), t.failedMs.end());
    for (auto& p : t.problems) m.problems.push_back(p);
    for (auto& n : t.notes) m.notes.push_back(n);
  }
  return m;
}

// Every check of the stored state against what was acknowledged.
void verify(const Merged& m, const Snapshot& s, const std::set<std::string>& mustHaveRuns,
            std::vector<std::string>& failures) {
  // Both lists share one map, so an id that occurs in both a one-time and a recurring schedule
  // also counts as listed more than once.
  std::map<std::string, int> seen;
  for (const auto& r : s.oneTime) ++seen[std::string(r.ID)];
  for (const auto& r : s.recurring) ++seen[std::string(r.ID)];
  long unknown = 0, missing = 0, duplicated = 0, resurrected = 0;
  // Each stored id is judged once. One whose deletion was acknowledged is back, one in `live` or
  // `maybeDeleted` is explained, and the rest are unknown.
  for (const auto& [id, n] : seen) {
    if (n > 1) ++duplicated;
    if (m.deleted.count(id)) ++resurrected;
    else if (!m.live.count(id) && !m.maybeDeleted.count(id)) ++unknown;
  }
  for (const auto& id : m.live) {
    if (!seen.count(id)) ++missing;
  }
  if (missing) failures.push_back(std::to_string(missing) + " acknowledged schedules are missing");
  if (duplicated) failures.push_back(std::to_string(duplicated) + " schedules are listed more than once");
  if (resurrected) failures.push_back(std::to_string(resurrected) + " schedules whose deletion was acknowledged are back");
  // A create whose answer was lost may or may not have been stored.
  if (unknown > m.ambiguousCreates) {
    failures.push_back(std::to_string(unknown) + " schedules nobody created (only " +
                       std::to_string(m.ambiguousCreates) + " creates went unanswered)");
  }

  std::map<std::string, int> runsOf;
  std::set<std::string> runIDs;
  long duplicateRunIDs = 0;
  for (const auto& r : s.results) {
    // Only one-time schedules are limited to a single run; a recurring one may rightly have
    // several. Run ids must be unique across both kinds.
    if (r.ScheduleType == "one-time") ++runsOf[std::string(r.ScheduleID)];
    if (!runIDs.emplace(r.RunID).second) ++duplicateRunIDs;
  }
  long twice = 0, neverRun = 0, lostRuns = 0;
  // Each comparison adds 0 or 1, so these totals count schedules and lost results, not surplus
  // runs. mustHaveRuns is empty outside the crash phase, which leaves lostRuns at 0.
  for (const auto& [id, n] : runsOf) twice += n > 1;
  for (const auto& id : m.due) neverRun += !runsOf.count(id);
  for (const auto& id : mustHaveRuns) lostRuns += !runIDs.count(id);
  if (twice) failures.push_back(std::to_string(twice) + " one-time schedules ran more than once");
  if (neverRun) failures.push_back(std::to_string(neverRun) + " due one-time schedules never ran");
  if (duplicateRunIDs) failures.push_back(std::to_string(duplicateRunIDs) + " run ids occur twice");
  if (lostRuns) failures.push_back(std::to_string(lostRuns) + " recorded results were lost");
  if (m.serverErrors) failures.push_back(std::to_string(m.serverErrors) + " answers were 5xx");
  for (const auto& p : m.problems) failures.push_back(p);
}

// Takes `m` non-const because percentile() reorders the latency vectors. The rate divides by the
// time from the start of the load until the last worker was joined, not by the requested seconds.
void report(const char* phase, Merged& m, const Snapshot& s, double seconds) {
  std::vector<double> all;
  for (auto& v : m.latencyMs) all.insert(all.end(), v.begin(), v.end());
  std::printf("%s: %ld requests in %.1f s (%.0f/s), %ld without answer; stored %zu one-time, %zu recurring, %zu results\n",
              phase, m.requests, seconds, static_cast<double>(m.requests) / seconds, m.transportErrors,
              s.oneTime.size(), s.recurring.size(), s.results.size());
  std::printf("%s: latency all p50 %.2f ms p99 %.2f ms\n", phase, percentile(all, 0.50), percentile(all, 0.99));
  for (int op = 0; op < kOps; ++op) {
    auto& v = m.latencyMs[op];
    std::printf("  %-17s n %-8zu p50 %8.2f ms  p99 %8.2f ms\n", kOpNames[op], v.size(), percentile(v, 0.50),
                percentile(v, 0.99));
  }
}

// The runner ticks once a second; give it a few to catch up with the due schedules.
std::optional<Snapshot> settled(int port, const Merged& m, std::string& why) {
  std::optional<Snapshot> s;
  // Up to 30 snapshots with 500 ms between them, so about 15 s plus the reading. When time runs
  // out the last snapshot is returned all the same, and verify() reports the due schedules without
  // a run. A failed read ends the wait at once.
  for (int i = 0; i < 30; ++i) {
    s = snapshot(port, why);
    if (!s) return s;
    std::set<std::string> ran;
    for (const auto& r : s->results) ran.emplace(r.ScheduleID);
    if (std::all_of(m.due.begin(), m.due.end(), [&](const std::string& id) { return ran.count(id) > 0; })) break;
    std::this_thread::sleep_for(500ms);
  }
  return s;
}

// Stores n schedules with a message of `bytes` "<" each; the ids of those
// the service took.
std::vector<std::string> storeBig(int port, int n, size_t bytes, std::string& lastRefusal) {
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(30s);
  const std::string body = R"({"agent_id":"big","message":")" + std::string(bytes, '<') +
                           R"(","role":"user","execute_at":"2099-01-01T00:00:00Z"})";
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) {
    auto r = cli.Post("/schedules/one-time", {{"Authorization", "Bearer " + std::string(kKey)}}, body,
                      "application/json");
    if (!r) continue;
    if (r->status != 201) {
      lastRefusal = std::to_string(r->status) + " " + r->body;
      continue;
    }
    if (auto s = records::DecodeWhole<records::OneTimeScheduleReply>(r->body)) ids.emplace_back((*s)->ID);
  }
  return ids;
}

// A list request whose answer is never read, from a socket with a small receive window.
int unreadList(int port, const char* path) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  // Set before connect(), because the receive window is first announced during the handshake. With
  // so little room here, most of a large answer has to wait on the service's side.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  const std::string req = std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                          std::string(kKey) + "\r\n\r\n";
  if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// A fresh data directory holding the key every request of the run uses.
std::optional<std::string> keyedDataDir() {
  std::string dir = std::filesystem::temp_directory_path().string() + "/quarn-load-XXXXXX";
  if (!mkdtemp(dir.data())) {
    std::perror("mkdtemp");
    return std::nullopt;
  }
  FILE* f = std::fopen((dir + "/api-key").c_str(), "w");
  if (f == nullptr || std::fprintf(f, "%s\n", std::string(kKey).c_str()) < 0 || std::fclose(f) != 0) {
    std::perror("api-key");
    return std::nullopt;
  }
  return dir;
}

bool runPhase(const Options& o, Mode mode) {
  const bool crash = mode == Mode::Crash;
  const bool attack = mode == Mode::Attack;
  const char* phase = crash ? "crash" : attack ? "attack" : "normal";
  const std::optional<std::string> made = keyedDataDir();
  if (!made) return false;
  const std::string& dir = *made;

  std::optional<quarn::load::HostileEndpoint> endpoint;
  if (attack && o.hostileDelivery) endpoint.emplace();
  Service svc(o.service, dir,
              endpoint ? "http://127.0.0.1:" + std::to_string(endpoint->port()) + "/deliver" : std::string());
  if (!svc.start(0)) {
    std::fprintf(stderr, "%s: the service did not start (log in %s)\n", phase, dir.c_str());
    return false;
  }
  Target target;
  target.port = svc.port();

  std::vector<std::string> bigIDs;
  std::vector<int> unread;
  if (attack && o.bigRecords > 0) {
    std::string refusal;
    auto huge = storeBig(svc.port(), o.bigRecords, (1 << 20) - 1024, refusal);
    auto large = storeBig(svc.port(), o.bigRecords, 60 * 1024, refusal);
    std::printf("attack: big records: %zu of %d with 1 MiB messages stored, %zu of %d with 60 KiB%s%s\n", huge.size(),
                o.bigRecords, large.size(), o.bigRecords, refusal.empty() ? "" : "; refused with ", refusal.c_str());
    std::printf("attack: service RSS after storing them %.1f MiB (peak so far)\n",
                static_cast<double>(svc.peakRSSKiB()) / 1024);
    bigIDs = std::move(huge);
    bigIDs.insert(bigIDs.end(), large.begin(), large.end());
    for (int i = 0; i < 3; ++i) unread.push_back(unreadList(svc.port(), "/schedules/one-time"));
  }

  std::optional<quarn::load::Attack> attacker;
  if (attack) {
    attacker.emplace(quarn::load::AttackOptions{svc.port(), std::string(kKey), o.slow, o.idle, 4, 2000ms});
    attacker->start();
    // The slow and idle connections are all in place before the honest clients start.
    std::this_thread::sleep_for(o.slow + o.idle > 2000 ? 3000ms : 1500ms);
  }
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < (attack ? o.honest : o.clients); ++i) workers.push_back(std::make_unique<Worker>(i, target, crash));
  const auto t0 = Clock::now();
  const auto until = t0 + std::chrono::seconds(o.seconds);
  std::vector<std::thread> threads;
  for (auto& w : workers) threads.emplace_back([&w, until] { w->run(until); });

  std::set<std::string> recordedBeforeKill;
  std::vector<std::string> failures;
  if (crash) {
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(o.seconds * 500));
    std::string why;
    // Every result the service has shown must outlive the kill.
    if (auto res = fetchResults(svc.port(), why)) {
      for (const auto& r : *res) recordedBeforeKill.emplace(r.RunID);
    } else {
      failures.push_back("before the kill: " + why);
    }
    svc.kill(SIGKILL);
    if (!svc.start(target.port)) {
      failures.push_back("the service did not start again after SIGKILL");
    }
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::optional<quarn::load::AttackTally> attacked;
  if (attacker) attacked = attacker->stop();

  Merged m = merge(workers);
  m.live.insert(bigIDs.begin(), bigIDs.end());
  for (int fd : unread) {
    if (fd >= 0) close(fd);
  }
  std::string why;
  auto s = settled(svc.port(), m, why);
  if (!s) {
    failures.push_back("reading the final state: " + why);
  } else {
    verify(m, *s, recordedBeforeKill, failures);
    report(phase, m, *s, seconds);
    for (const auto& n : m.notes) std::printf("%s: no answer: %s\n", phase, n.c_str());
    if (crash) std::printf("crash: %zu results recorded before the kill, %ld creates unanswered around it\n",
                           recordedBeforeKill.size(), m.ambiguousCreates);
  }
  if (attacked) {
    const auto& a = *attacked;
    const long rssKiB = svc.peakRSSKiB();
    std::vector<double> all;
    for (auto& v : m.latencyMs) all.insert(all.end(), v.begin(), v.end());
    const double p50 = percentile(all, 0.50);
    const double p99 = percentile(all, 0.99);
    std::printf("attack: %d slow connections: %ld connects, %ld cut off by the service, %ld answered, %ld refused\n",
                o.slow, a.slowConnects, a.slowCut, a.slowAnswered, a.slowRefused);
    std::printf("attack: %d idle connections: %ld connects, %ld cut off by the service, %ld answered\n", o.idle,
                a.idleConnects, a.idleCut, a.idleAnswered);
    if (endpoint) {
      std::printf("attack: hostile delivery endpoint: %ld deliveries taken, %.1f MiB offered\n",
                  endpoint->connections(), static_cast<double>(endpoint->bytesSent()) / (1 << 20));
    }
    std::printf("attack: 4 floods: %ld rounds, %.1f MiB sent, answers 431 x%ld, 413 x%ld, 401 x%ld, none x%ld\n",
                a.floodRounds, static_cast<double>(a.floodBytes) / (1 << 20), a.floodAnswers[431], a.floodAnswers[413],
                a.floodAnswers[401], a.floodUnanswered);
    std::printf("attack: honest %ld requests, p50 %.2f ms, p99 %.2f ms, %ld without answer; service peak RSS %.1f MiB\n",
                m.requests, p50, p99, m.transportErrors, static_cast<double>(rssKiB) / 1024);
    if (m.transportErrors) failures.push_back(std::to_string(m.transportErrors) + " honest requests got no answer");
    if (a.slowAnswered) failures.push_back("an unfinished request head was answered");
    if (a.idleAnswered) failures.push_back("a connection that sent nothing was answered");
    if (endpoint && endpoint->connections() == 0) failures.push_back("nothing was delivered to the hostile endpoint");
    long other = 0;
    for (int st = 0; st < 600; ++st) other += st != 431 && st != 413 ? a.floodAnswers[st] : 0;
    if (other) failures.push_back(std::to_string(other) + " floods got an answer other than 431 or 413");
    if (a.floodAnswers[431] == 0 || a.floodAnswers[413] == 0) failures.push_back("the floods were not refused as such");
    if (o.maxP99Ms > 0 && p99 > o.maxP99Ms) failures.push_back("honest p99 above the limit");
    if (o.maxRSSMiB > 0 && rssKiB > o.maxRSSMiB * 1024) failures.push_back("service peak RSS above the limit");
  }
  svc.kill(SIGTERM);
  if (!failures.empty()) {
    for (const auto& f : failures) std::printf("%s: FAIL %s\n", phase, f.c_str());
    std::printf("%s: service files kept in %s\n", phase, dir.c_str());
    return false;
  }
  std::filesystem::remove_all(dir);
  std::printf("%s: ok\n", phase);
  return true;
}

// Stores n schedules of `bytes`-long messages from eight keep-alive clients;
// how many the service took.
long fillStore(int port, int n, size_t bytes, char c) {
  const std::string body = R"({"agent_id":"fill","message":")" + std::string(bytes, c) +
                           R"(","role":"user","execute_at":"2099-01-01T00:00:00Z"})";
  std::atomic<int> next{0};
  std::atomic<long> stored{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      cli.set_tcp_nodelay(true);  // else each body waits out a delayed acknowledgement
      cli.set_read_timeout(30s);
      while (next++ < n) {
        auto r = cli.Post("/schedules/one-time", {{"Authorization", "Bearer " + std::string(kKey)}}, body,
                          "application/json");
        if (r && r->status == 201) ++stored;
      }
    });
  }
  for (auto& t : threads) t.join();
  return stored;
}

// Honest clients while a crowd of one kind, past the connection cap, holds
// on: what share of their requests was answered, how fast, and what the
// service held at its peak.
bool runCrowd(const Options& o, const std::string& self) {
  const auto kind = quarn::load::FindCrowdKind(o.crowd);
  if (!kind) {
    std::fprintf(stderr, "unknown crowd %s (%s)\n", o.crowd.c_str(), quarn::load::CrowdKindNames().c_str());
    return false;
  }
  const std::string phase = "crowd " + o.crowd;
  const std::optional<std::string> made = keyedDataDir();
  if (!made) return false;
  const std::string& dir = *made;
  Service svc(o.service, dir);
  if (!svc.start(0)) {
    std::fprintf(stderr, "%s: the service did not start (log in %s)\n", phase.c_str(), dir.c_str());
    return false;
  }
  if (o.fill > 0) {
    const long stored = fillStore(svc.port(), o.fill, o.fillBytes, o.fillChar);
    std::printf("%s: %ld of %d schedules with %zu-byte messages stored; service RSS %.1f MiB\n", phase.c_str(),
                stored, o.fill, o.fillBytes, static_cast<double>(svc.peakRSSKiB()) / 1024);
  }
  quarn::load::Crowd crowd(self, *kind, svc.port(), o.crowdCount, o.crowdMembers, std::string(kKey),
                           "/schedules/one-time");
  if (!crowd.start()) {
    std::fprintf(stderr, "%s: the crowd did not start\n", phase.c_str());
    return false;
  }
  // The crowd is in place (and the cap reached) before the honest clients start.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(o.crowdCount / 4, 1000, 6000)));
  Target target;
  target.port = svc.port();
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < o.honest; ++i) workers.push_back(std::make_unique<Worker>(i, target, false));
  const auto t0 = Clock::now();
  const auto until = t0 + std::chrono::seconds(o.seconds);
  std::vector<std::thread> threads;
  for (auto& w : workers) threads.emplace_back([&w, until] { w->run(until); });
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const long rssKiB = svc.peakRSSKiB();
  const auto a = crowd.stop();

  Merged m = merge(workers);
  // Requests without an answer count at the time they took to fail.
  std::vector<double> all = m.failedMs, creates;
  for (auto& v : m.latencyMs) all.insert(all.end(), v.begin(), v.end());
  for (int op : {CreateOneTime, CreateRecurring}) {
    creates.insert(creates.end(), m.latencyMs[op].begin(), m.latencyMs[op].end());
  }
  // A 5xx (a 503 when the room for answers is taken) is no answer either.
  const long unanswered = m.transportErrors + m.serverErrors;
  const double answeredPct =
      m.requests ? 100.0 * static_cast<double>(m.requests - unanswered) / static_cast<double>(m.requests) : 0;
  std::printf("%s: %d connections (%s) from %d processes: %ld connects, %ld cut off by the service, %ld answered, "
              "%ld connects failed\n",
              phase.c_str(), o.crowdCount, std::string(kind->about).c_str(), o.crowdMembers, a.connects, a.cut,
              a.answered, a.refused);
  std::printf("%s: honest %ld requests in %.1f s (%.0f/s), %.2f %% answered, %ld without answer, %ld 5xx; p50 %.2f ms, "
              "p99 %.2f ms; creates p99 %.2f ms; service peak RSS %.1f MiB\n",
              phase.c_str(), m.requests, seconds, static_cast<double>(m.requests) / seconds, answeredPct,
              m.transportErrors, m.serverErrors, percentile(all, 0.50), percentile(all, 0.99),
              percentile(creates, 0.99), static_cast<double>(rssKiB) / 1024);
  for (const auto& n : m.notes) std::printf("%s: no answer: %s\n", phase.c_str(), n.c_str());
  std::vector<std::string> failures;
  for (const auto& p : m.problems) {
    if (p.find(": status 5") == std::string::npos) failures.push_back(p);
  }
  if (o.maxUnansweredPct < 0 ? unanswered > 0 : 100.0 - answeredPct > o.maxUnansweredPct) {
    failures.push_back(std::to_string(unanswered) + " honest requests got no answer or a 5xx");
  }
  if (!kind->keyed && a.answered && o.crowd == "trickle") failures.push_back("an unfinished request head was answered");
  if (o.maxP99Ms > 0 && percentile(all, 0.99) > o.maxP99Ms) failures.push_back("honest p99 above the limit");
  if (o.maxRSSMiB > 0 && rssKiB > o.maxRSSMiB * 1024) failures.push_back("service peak RSS above the limit");
  svc.kill(SIGTERM);
  if (!failures.empty()) {
    for (const auto& f : failures) std::printf("%s: FAIL %s\n", phase.c_str(), f.c_str());
    std::printf("%s: service files kept in %s\n", phase.c_str(), dir.c_str());
    return false;
  }
  std::filesystem::remove_all(dir);
  std::printf("%s: ok\n", phase.c_str());
  return true;
}

// QUARN_BUILD_DIR, if set and not empty, takes precedence over the path compiled in as
// QUARN_SERVICE_BINARY; --service overrides both.
std::string defaultService() {
  if (const char* dir = std::getenv("QUARN_BUILD_DIR"); dir && *dir) return std::string(dir) + "/quarn-tolvane-service";
  return QUARN_SERVICE_BINARY;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--crowd-member") {
    // load_driver --crowd-member KIND --port P --count N --source A --key K --path P, from Crowd::start.
    if (argc != 13) return 2;
    const auto kind = quarn::load::FindCrowdKind(argv[2]);
    if (!kind) return 2;
    return quarn::load::RunCrowdMember(*kind, std::atoi(argv[4]), std::atoi(argv[6]), argv[8], argv[10], argv[12]);
  }
  Options o;
  o.service = defaultService();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--service") o.service = value();
    else if (a == "--seconds") o.seconds = std::max(1, std::atoi(value().c_str()));
    else if (a == "--clients") o.clients = std::max(1, std::atoi(value().c_str()));
    else if (a == "--phase") o.phase = value();
    else if (a == "--honest") o.honest = std::max(1, std::atoi(value().c_str()));
    else if (a == "--slow") o.slow = std::max(0, std::atoi(value().c_str()));
    else if (a == "--idle") o.idle = std::max(0, std::atoi(value().c_str()));
    else if (a == "--hostile-delivery") o.hostileDelivery = true;
    else if (a == "--big-records") o.bigRecords = std::max(0, std::atoi(value().c_str()));
    else if (a == "--max-p99-ms") o.maxP99Ms = std::atof(value().c_str());
    else if (a == "--max-rss-mib") o.maxRSSMiB = std::atol(value().c_str());
    else if (a == "--crowd") o.crowd = value();
    else if (a == "--crowd-count") o.crowdCount = std::max(1, std::atoi(value().c_str()));
    else if (a == "--crowd-members") o.crowdMembers = std::max(1, std::atoi(value().c_str()));
    else if (a == "--fill") o.fill = std::max(0, std::atoi(value().c_str()));
    else if (a == "--fill-bytes") o.fillBytes = static_cast<size_t>(std::max(1, std::atoi(value().c_str())));
    else if (a == "--fill-char") o.fillChar = value().front();
    else if (a == "--max-unanswered-pct") o.maxUnansweredPct = std::atof(value().c_str());
    else {
      std::fprintf(stderr,
                   "usage: %s [--service PATH] [--seconds N] [--clients N] [--honest N] [--slow N] [--idle N]\n"
                   "       [--hostile-delivery] [--big-records N] [--phase normal|crash|both|attack|all] [--max-p99-ms X]\n"
                   "       [--max-rss-mib N] [--crowd KIND --crowd-count N [--crowd-members N] [--fill N\n"
                   "       [--fill-bytes N] [--fill-char C]] [--max-unanswered-pct X]]\n",
                   argv[0]);
      return 2;
    }
  }
  // Writes to a connection the killed service closed must not end the driver.
  signal(SIGPIPE, SIG_IGN);
  // The held connections and the clients need more descriptors than the
  // usual soft limit of 1 024.
  const rlim_t wanted = static_cast<rlim_t>(o.slow + o.idle) + 1024;
  if (rlimit fds{}; getrlimit(RLIMIT_NOFILE, &fds) == 0 && fds.rlim_cur < wanted) {
    fds.rlim_cur = std::min(wanted, fds.rlim_max);
    setrlimit(RLIMIT_NOFILE, &fds);
    if (fds.rlim_cur < wanted) {
      std::fprintf(stderr, "load_driver: only %lu descriptors allowed, %lu wanted (raise ulimit -n)\n",
                   static_cast<unsigned long>(fds.rlim_cur), static_cast<unsigned long>(wanted));
      return 2;
    }
  }
  if (!o.crowd.empty()) return runCrowd(o, std::filesystem::read_symlink("/proc/self/exe").string()) ? 0 : 1;
  const bool all = o.phase == "all";
  bool ok = true;
  if (all || o.phase == "normal" || o.phase == "both") ok = runPhase(o, Mode::Normal) && ok;
  if (all || o.phase == "crash" || o.phase == "both") ok = runPhase(o, Mode::Crash) && ok;
  if (all || o.phase == "attack") ok = runPhase(o, Mode::Attack) && ok;
  return ok ? 0 : 1;
}
