// Executes due schedules: one-time ones once their time has come, recurring
// ones in every UTC minute their cron expression selects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "service/deliver.h"
#include "service/delivery_queue.h"
#include "service/store.h"

namespace quarn::service {

using Clock = std::function<std::chrono::system_clock::time_point()>;

class Runner {
 public:
  // `deliverer` may be null: runs are then only recorded. Otherwise each run
  // is handed to it on threads of its own once it is recorded.
  Runner(Store& store, Clock clock, const Deliverer* deliverer = nullptr);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // One pass at the clock's current time; the runs it made, in order. A
  // recurring schedule also runs for the minutes since the previous pass
  // that it matched, when that pass was at most kCatchUpMinutes ago (a
  // longer gap is a clock jump or a suspended machine, not a slow pass).
  // A clock put back is handled as StepOf says.
  std::vector<Run> Tick();
  static constexpr int64_t kCatchUpMinutes = 5;
  // How far the clock may be put back with the minutes already run kept.
  static constexpr int64_t kSmallStepBackMinutes = 3 * 60;

  // What a pass in `minute` makes of the clock's move since the passes
  // before it, whose latest minute was `seen` (none before the first pass).
  struct ClockStep {
    int64_t first;                      // the earliest minute the pass runs
    std::optional<int64_t> forgetFrom;  // runs recorded in it or later are forgotten
    int64_t seen;                       // the latest minute seen once the pass is made
  };
  // Ahead: the minutes since the previous pass, if only a slow pass came
  // between, else just this one (never a burst). Put back by at most
  // kSmallStepBackMinutes: no minute already run runs again, so the
  // latest minute seen stays. Put back further: every schedule starts
  // afresh at its next selected minute. Runs recorded more than that far
  // ahead of the clock at the first pass are from a clock put back while
  // the service was down.
  static ClockStep StepOf(std::optional<int64_t> seen, int64_t minute);

  // Returns once every run so far has been delivered or given up on.
  void WaitForDeliveries();

  // Ticks at once and then every `interval` on a thread of its own.
  void Start(std::chrono::milliseconds interval = std::chrono::seconds(1));
  // Finishes the pass in progress, if any, and joins the thread.
  void Stop();

 private:
  void handOver(const Run& run);
  // A run recorded is handed over and added to `runs`; false when recording
  // it failed (logged).
  bool takeRecorded(Result<std::optional<Run>> run, std::vector<Run>& runs);
  // Runs the one-time schedules whose time has come.
  void runDueOneTime(std::chrono::sys_seconds now, Micros nowUs, std::vector<Run>& runs);
  // Applies the clock's move since the last pass (StepOf): the earliest
  // minute this pass runs, none when the pass must wait for the next one.
  std::optional<int64_t> firstMinuteToRun(int64_t minute);
  // Runs the recurring schedules in the minutes from `first` to `minute`.
  void runRecurring(int64_t first, int64_t minute, Micros nowUs, std::vector<Run>& runs);
  // Runs one schedule in each of those minutes its cron text selects; false
  // when a run could not be recorded.
  bool runSelectedMinutes(const RecurringCandidate& c, int64_t first, int64_t minute, Micros nowUs,
                          std::vector<Run>& runs);

  Store& store_;
  Clock clock_;
  std::unique_ptr<DeliveryQueue> deliveries_;
  std::optional<int64_t> seenMinute_;  // the latest minute passes have run
  // Recurring schedules up to this one have been seen in the minute
  // `checkedMinute_` and need no second look in it (a cron text selects a
  // minute or not): a pass in the same minute reads only those created since.
  int64_t checkedMinute_ = -1;
  int64_t checkedSeq_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

}  // namespace quarn::service
