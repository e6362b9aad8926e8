#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quarn::testing {
namespace {

// argv and envp for a new process, made before it starts: a child of a
// process with threads may not allocate.
struct Exec {
  Exec(const std::string& program, const std::vector<std::string>& args,
       const std::map<std::string, std::string>& env) {
    argvStore.push_back(program);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    // Pointers are taken only once the store is complete, since a later push_back could move the
    // strings and leave them dangling. The closing nullptr is how exec finds the end of the array.
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  // These own the text that argv and envp point into, so they must stay unchanged for as long as
  // the pointers are used.
  std::vector<std::string> argvStore, envStore;
  std::vector<char*> argv, envp;
};

// Retries when a signal interrupts the wait. An exit with 3 gives 3; death by SIGKILL, signal 9,
// gives 128 + 9 = 137.
int waitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // File actions run in the order added, so these closes come after the dup2 calls and leave the
  // child only descriptors 1 and 2 for the pipes.
  for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }

  Exec exec(program, args, env);
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, exec.argv.data(), exec.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go before reading starts, or the reads below would never see end
  // of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot start " + program);
  }

  ProcessResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    // Waiting on both pipes at once keeps the child from stalling on one while the parent reads
    // the other.
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors and sets their revents to 0, so the finished pipe drops
        // out while the other goes on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  result.status = waitStatus(pid);
  return result;
}

ProcessResult RunWithStdout(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env, StdoutState state,
                            bool ignoreSigpipe) {
  const bool piped = state != StdoutState::Full && state != StdoutState::Closed;
  int outPipe[2] = {-1, -1}, errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0 || (piped && pipe2(outPipe, O_CLOEXEC) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  if (state == StdoutState::Broken) {
    close(outPipe[0]);
    outPipe[0] = -1;
  }
  if (state == StdoutState::SlowNonBlocking) fcntl(outPipe[1], F_SETFL, O_NONBLOCK);

  Exec exec(program, args, env);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    struct sigaction action {};
    action.sa_handler = ignoreSigpipe ? SIG_IGN : SIG_DFL;
    sigaction(SIGPIPE, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(in, 0);
    if (state == StdoutState::Full) {
      dup2(open("/dev/full", O_WRONLY | O_CLOEXEC), 1);
    } else if (state == StdoutState::Closed) {
      close(1);
    } else {
      dup2(outPipe[1], 1);
    }
    dup2(errPipe[1], 2);
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  close(errPipe[1]);
  if (piped) close(outPipe[1]);

  ProcessResult result;
  pollfd fds[2] = {{errPipe[0], POLLIN, 0}, {outPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.err, &result.out};
  int live = outPipe[0] >= 0 ? 2 : 1;
  char buf[65536];
  while (live > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // The slow reader takes 4 KiB at a time and pauses in between.
      const ssize_t n = read(fds[i].fd, buf, i == 1 ? 4096 : sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
        if (i == 1) usleep(1000);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --live;
      }
    }
  }
  result.status = waitStatus(pid);
  return result;
}

ProcessResult RunInTerminal(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env) {
  Exec exec(program, args, env);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  std::string shown;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) {
      shown.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has exited and closed its side
    }
  }
  close(master);
  ProcessResult result;
  result.status = waitStatus(pid);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Only a CR directly before an LF is dropped: "a\r\r\n" becomes "a\r\n", and a CR at the very
    // end stays.
    if (shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n') continue;
    result.out.push_back(shown[i]);
  }
  return result;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quarn-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so `tmpl` holds the real path
  // afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may drop write permission on a subdirectory; restore it first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Done before the iterator steps into the entry, so a directory made unreadable can still be
    // walked. Errors land in `ec` and are dropped.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

// The directories are tried in order, and the first executable match wins.
std::string FindTool(const std::string& name) {
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // A final LF adds no empty line: "a\n\nb\n" gives "a", "" and "b", and empty text gives no
  // lines.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A file that can't be opened reads as empty text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace quarn::testing
