// The built service as a user runs it, for the tests that start it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace quarn::service::testing {

inline std::string ServiceBinary() {
  if (const char* dir = std::getenv("QUARN_BUILD_DIR"); dir && *dir) {
    return std::string(dir) + "/quarn-tolvane-service";
  }
  return QUARN_SERVICE_BINARY;
}

// A running service with HOME and `env` as its environment; stderr goes to
// a file, the first stdout line is its address.
class Service {
 public:
  Service(const std::vector<std::string>& args, const std::string& home, const std::string& errPath,
          const std::map<std::string, std::string>& env = {}) {
    // Everything the child needs is built before fork: it only execs.
    std::vector<std::string> all = {ServiceBinary()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars = {"HOME=" + home};
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int out[2];
    if (err < 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(err);
    close(out[1]);
    out_ = out[0];
    line_ = readLine();
  }
  ~Service() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const std::string& firstLine() const { return line_; }
  pid_t pid() const { return pid_; }
  int port() const {
    std::smatch m;
    return std::regex_match(line_, m, std::regex(R"(listening on http://127\.0\.0\.1:(\d+))")) ? std::stoi(m[1])
                                                                                              : -1;
  }
  // Sends `sig` (none for 0) and waits for the exit status, or 128 + the
  // signal that ended it.
  int stop(int sig) {
    if (status_ >= 0) return status_;
    if (sig != 0) kill(pid_, sig);
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }

 private:
  std::string readLine() {
    std::string s;
    char c;
    pollfd p{out_, POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(out_, &c, 1) == 1 && c != '\n') s.push_back(c);
    return s;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string line_;
};

}  // namespace quarn::service::testing
