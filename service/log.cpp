#include "service/log.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace quarn::service {
namespace {

// What may wait for stderr; past it a line is dropped.
constexpr size_t kBacklogBytes = 1 << 20;
// What one write takes from the backlog.
constexpr size_t kBatchBytes = 64 * 1024;

// Writes all of `data` to `fd`, waiting while a non-blocking descriptor is
// full; the bytes written, and the error that stopped it short (0 if none).
std::pair<size_t, int> writeAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else {
      return {done, n < 0 ? errno : EIO};
    }
  }
  return {done, 0};
}

class Log {
 public:
  Log() {
    // Detached: at exit a writer stuck on stderr must not hold the process.
    std::thread([this] { write(); }).detach();
  }

  void add(std::string_view line) {
    std::lock_guard lock(mu_);
    if (bytes_ + line.size() + 1 > kBacklogBytes) {
      ++dropped_;
      return;
    }
    std::string s;
    s.reserve(line.size() + 1);
    s.append(line);
    s.push_back('\n');
    bytes_ += s.size();
    lines_.push_back(std::move(s));
    ++queued_;
    wake_.notify_one();
  }

  void flush(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    const unsigned long long target = queued_;
    written_.wait_for(lock, wait, [&] { return done_ >= target; });
  }

 private:
  // The lines lost since the last report, each cause on a line of its own.
  std::string report() const {
    std::string out;
    if (dropped_ > 0) out += std::to_string(dropped_) + " log lines dropped: stderr did not keep up\n";
    if (failed_ > 0) {
      out += std::to_string(failed_) + " log lines dropped: writing to stderr failed: " +
             std::system_category().message(failedErrno_) + "\n";
    }
    return out;
  }

  void write() {
    std::unique_lock lock(mu_);
    for (;;) {
      // After a failed write only a new line is worth another try.
      wake_.wait(lock, [this] { return !lines_.empty() || (dropped_ > 0 && !broken_); });
      // A line cut short by a failed write is ended before anything else.
      std::string out = cutShort_ ? "\n" : "";
      out += report();
      const size_t head = out.size();
      std::vector<size_t> ends;  // where each line taken ends in `out`
      while (!lines_.empty() && out.size() < kBatchBytes) {
        out += lines_.front();
        ends.push_back(out.size());
        bytes_ -= lines_.front().size();
        lines_.pop_front();
      }
      const unsigned long long dropped = dropped_;
      const unsigned long long failed = failed_;
      // Written outside the lock, so loggers never wait for stderr.
      lock.unlock();
      auto [wrote, err] = writeAll(STDERR_FILENO, out);
      lock.lock();
      if (wrote >= head) {
        // Reported: only what was lost since counts from now on.
        dropped_ -= dropped;
        failed_ -= failed;
      }
      size_t whole = 0;
      while (whole < ends.size() && ends[whole] <= wrote) ++whole;
      if (err != 0) {
        failed_ += ends.size() - whole;
        failedErrno_ = err;
      }
      if (wrote > 0) cutShort_ = out[wrote - 1] != '\n';
      broken_ = err != 0;
      done_ += ends.size();
      written_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::deque<std::string> lines_;
  size_t bytes_ = 0;
  unsigned long long dropped_ = 0;  // no room in the backlog
  unsigned long long failed_ = 0;   // stderr refused them
  int failedErrno_ = 0;
  bool cutShort_ = false;  // stderr holds part of a line
  bool broken_ = false;    // the last write failed
  unsigned long long queued_ = 0;
  unsigned long long done_ = 0;
};

Log& theLog() {
  // Never destroyed: the writer thread may outlive main.
  static Log* log = new Log();
  return *log;
}

}  // namespace

void LogLine(std::string_view line) { theLog().add(line); }

void FlushLog(std::chrono::milliseconds wait) { theLog().flush(wait); }

void OpenStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // Opened at the lowest free number, which is `fd` itself.
      int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) close(null);
    }
  }
}

}  // namespace quarn::service
