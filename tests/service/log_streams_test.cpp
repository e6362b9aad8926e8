// Every state the service's stdout and stderr can be in: it goes on
// answering, and reports the log lines it lost where a reader can see it.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "service_process.h"
#include "support/process.h"

namespace quarn::service {
namespace {

using namespace std::chrono_literals;
using quarn::testing::ReadFile;
using quarn::testing::TempDir;
using testing::ServiceBinary;

// A loopback port free at the time of asking.
inline int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// A service on 127.0.0.1:port() with the key "k" and a database in `dir`.
// `out` and `err` become its stdout and stderr (-1: closed); `wrapper`, if
// given, is the program that runs it (its arguments first).
class ServiceProcess {
 public:
  ServiceProcess(const std::string& dir, int out, int err, std::vector<std::string> wrapper = {},
                 const std::vector<std::string>& env = {})
      : port_(FreePort()) {
    std::vector<std::string> all = std::move(wrapper);
    for (std::string a : {ServiceBinary(), std::string("--db"), dir + "/s.db", std::string("--api-key-file"),
                          dir + "/key", std::string("--listen"), "127.0.0.1:" + std::to_string(port_)}) {
      all.push_back(std::move(a));
    }
    int key = open((dir + "/key").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (key >= 0) {
      (void)!write(key, "k\n", 2);
      close(key);
    }
    // Everything the child needs is built before fork: it only execs.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars = {"HOME=" + dir, "PATH=/usr/bin:/bin"};
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      // Moved above 2 first, so closing one stream cannot close the other.
      int o = out >= 0 ? fcntl(out, F_DUPFD, 3) : -1;
      int e = err >= 0 ? fcntl(err, F_DUPFD, 3) : -1;
      for (auto [from, to] : {std::pair{o, 1}, std::pair{e, 2}}) {
        if (from >= 0) {
          dup2(from, to);
        } else {
          close(to);
        }
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~ServiceProcess() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::seconds(5));
    return c;
  }
  // Whether it answers within `wait`.
  bool Answers(std::chrono::milliseconds wait = std::chrono::seconds(10)) const {
    const auto until = std::chrono::steady_clock::now() + wait;
    auto c = client();
    do {
      if (auto r = c.Get("/results", {{"Authorization", "Bearer k"}}); r && r->status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }
  // Sends `sig` and waits for the exit status (128 + signal when killed).
  int Stop(int sig = SIGTERM) {
    kill(pid_, sig);
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }

 private:
  int port_;
  pid_t pid_ = -1;
  int status_ = -1;
};


// Reads what `fd` has until `wanted` is among it or `wait` has passed.
std::string readUntil(int fd, const std::string& wanted, std::chrono::milliseconds wait, std::string got = "") {
  const auto until = std::chrono::steady_clock::now() + wait;
  char buf[65536];
  while (got.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    if (n == 0) std::this_thread::sleep_for(10ms);  // a FIFO without a writer yet
  }
  return got;
}

// Creates a recurring schedule and finds it listed.
void createAndList(const ServiceProcess& svc, int round) {
  auto cli = svc.client();
  const httplib::Headers auth = {{"Authorization", "Bearer k"}};
  const std::string message = "m" + std::to_string(round);
  auto made = cli.Post("/schedules/recurring", auth,
                       R"({"agent_id":"a","message":")" + message + R"(","cron":"0 0 1 1 *"})", "application/json");
  ASSERT_TRUE(made) << httplib::to_string(made.error());
  EXPECT_EQ(made->status, 201) << made->body;
  auto list = cli.Get("/schedules/recurring", auth);
  ASSERT_TRUE(list) << httplib::to_string(list.error());
  ASSERT_EQ(list->status, 200);
  auto listed = nlohmann::json::parse(list->body);
  ASSERT_EQ(listed.size(), static_cast<size_t>(round));
  EXPECT_EQ(listed.back().at("message"), message);
}

// Requests whose log lines add up to more than the log holds back.
void logAbout(const ServiceProcess& svc, size_t bytes) {
  auto cli = svc.client();
  const std::string path = "/results/" + std::string(180, 'x');
  for (size_t done = 0; done < bytes; done += path.size() + 20) {
    auto r = cli.Get(path, {{"Authorization", "Bearer k"}});
    ASSERT_TRUE(r && r->status == 404);
  }
}

enum class Stream {
  Closed,
  File,
  DiskFull,       // /dev/full
  Unread,         // a pipe nobody reads, drained at the end
  ReaderGoes,     // a pipe whose reader exits after "listening on"
  ReaderReturns,  // a FIFO whose reader goes and later opens it again
};

TEST(LogStreams, TheServiceAnswersWhateverItsOutputStreamsDo) {
  struct Case {
    const char* name;
    Stream out;
    Stream err;
    const char* reported;  // on stderr at the end, if anything
  } cases[] = {
      {"both closed", Stream::Closed, Stream::Closed, nullptr},
      {"stdout closed", Stream::Closed, Stream::File, nullptr},
      {"stderr closed", Stream::File, Stream::Closed, nullptr},
      {"a full disk", Stream::DiskFull, Stream::DiskFull, nullptr},
      {"stderr a pipe nobody reads", Stream::File, Stream::Unread, "log lines dropped: stderr did not keep up\n"},
      {"both a pipe whose reader exits", Stream::ReaderGoes, Stream::ReaderGoes, nullptr},
      {"stderr a pipe whose reader exits and comes back", Stream::File, Stream::ReaderReturns,
       "log lines dropped: writing to stderr failed: Broken pipe\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const std::string fifo = dir.path() + "/stderr.fifo";
    int fifoReader = -1;
    auto open = [&](Stream s, const std::string& file) {
      switch (s) {
        case Stream::Closed: return -1;
        case Stream::File: return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        case Stream::DiskFull: return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        case Stream::Unread:
        case Stream::ReaderGoes: return pipeFds[1];
        case Stream::ReaderReturns:
          mkfifo(fifo.c_str(), 0600);
          fifoReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          return ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      }
      return -1;
    };
    const int out = open(c.out, dir.path() + "/stdout");
    const int err = open(c.err, dir.path() + "/stderr");
    ServiceProcess svc(dir.path(), out, err);
    for (int fd : {out, err, pipeFds[1]}) {
      if (fd >= 0 && fd != pipeFds[1]) close(fd);
    }
    close(pipeFds[1]);
    if (c.out == Stream::ReaderGoes) {
      EXPECT_NE(readUntil(pipeFds[0], "listening on", 10s).find("listening on"), std::string::npos);
      close(pipeFds[0]);
      pipeFds[0] = -1;
    }
    ASSERT_TRUE(svc.Answers());
    createAndList(svc, 1);

    std::string seen;
    if (c.err == Stream::Unread) {
      logAbout(svc, 3 << 19);
      createAndList(svc, 2);
      // Once read again, stderr gets the count of what did not fit.
      std::thread more([&] {
        std::this_thread::sleep_for(200ms);
        createAndList(svc, 3);
      });
      seen = readUntil(pipeFds[0], c.reported, 10s);
      more.join();
    } else if (c.err == Stream::ReaderReturns) {
      readUntil(fifoReader, "API key read from", 10s);
      close(fifoReader);
      createAndList(svc, 2);
      std::this_thread::sleep_for(500ms);  // the lines are written after the answers
      fifoReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      createAndList(svc, 3);
      seen = readUntil(fifoReader, c.reported, 10s);
    } else {
      createAndList(svc, 2);
    }
    if (c.reported) {
      EXPECT_NE(seen.find(c.reported), std::string::npos) << seen.substr(0, 2000);
    }
    EXPECT_EQ(svc.Stop(SIGTERM), 0);

    // Nothing meant for one stream ends up in the other, or in a file the service opened.
    if (c.out == Stream::File) {
      EXPECT_EQ(ReadFile(dir.path() + "/stdout"), "listening on http://127.0.0.1:" + std::to_string(svc.port()) + "\n");
    }
    if (c.err == Stream::File) {
      const std::string log = ReadFile(dir.path() + "/stderr");
      EXPECT_EQ(log.find("listening on"), std::string::npos) << log;
      EXPECT_NE(log.find("POST /schedules/recurring 201"), std::string::npos) << log;
    }
    if (pipeFds[0] >= 0) close(pipeFds[0]);
    if (fifoReader >= 0) close(fifoReader);
  }
}

}  // namespace
}  // namespace quarn::service
