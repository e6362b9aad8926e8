// Executes due schedules: one-time ones once their time has come, recurring
// ones in every UTC minute their cron expression selects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "deliver.h"
#include "store.h"

namespace quarn::service {

using Clock = std::function<std::chrono::system_clock::time_point()>;

class Runner {
 public:
  // `deliverer` may be null: runs are then only recorded.
  Runner(Store& store, Clock clock, Deliverer* deliverer = nullptr);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // One pass at the clock's current time; the runs it made, in order.
  std::vector<Run> Tick();

  // Ticks at once and then every `interval` on a thread of its own.
  void Start(std::chrono::milliseconds interval = std::chrono::seconds(1));
  // Finishes the pass in progress, if any, and joins the thread.
  void Stop();

 private:
  void handOver(const Run& run);

  Store& store_;
  Clock clock_;
  Deliverer* deliverer_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

}  // namespace quarn::service
