#include "service/log.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace quarn::service {
namespace {

// What may wait for stderr; past it a line is dropped.
constexpr size_t kBacklogBytes = 1 << 20;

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
  void write() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return !lines_.empty() || dropped_ > 0; });
      std::string out;
      size_t n = 0;
      if (dropped_ > 0) {
        out = std::to_string(dropped_) + " log lines dropped: stderr did not keep up\n";
        dropped_ = 0;
      }
      while (!lines_.empty() && out.size() < 64 * 1024) {
        out += lines_.front();
        bytes_ -= lines_.front().size();
        lines_.pop_front();
        ++n;
      }
      // Written outside the lock, so loggers never wait for stderr.
      lock.unlock();
      std::fwrite(out.data(), 1, out.size(), stderr);
      std::fflush(stderr);
      lock.lock();
      done_ += n;
      written_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::deque<std::string> lines_;
  size_t bytes_ = 0;
  unsigned long long dropped_ = 0;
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

}  // namespace quarn::service
