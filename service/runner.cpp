#include "service/runner.h"

#include <algorithm>

#include "service/cron.h"
#include "service/log.h"

namespace quarn::service {

Runner::Runner(Store& store, Clock clock, const Deliverer* deliverer)
    : store_(store),
      clock_(std::move(clock)),
      deliveries_(deliverer ? std::make_unique<DeliveryQueue>(*deliverer, store) : nullptr) {}

Runner::~Runner() {
  Stop();
  if (deliveries_) deliveries_->Stop();
}

void Runner::handOver(const Run& run) {
  LogLine("run " + run.result.RunID + " " + run.result.ScheduleType + " " + run.result.ScheduleID);
  if (deliveries_) deliveries_->Push(run);
}

void Runner::WaitForDeliveries() {
  if (deliveries_) deliveries_->Drain();
}

std::vector<Run> Runner::Tick() {
  using namespace std::chrono;
  const auto now = clock_();
  const auto nowUs = floor<microseconds>(now);
  const auto nowSecs = floor<seconds>(now);
  std::vector<Run> runs;

  if (auto due = store_.DueOneTime(nowSecs); !due) {
    LogLine("runner: " + due.error().message);
  } else {
    for (const auto& id : *due) {
      auto run = store_.RecordOneTimeRun(id, nowUs);
      if (!run) {
        LogLine("runner: " + run.error().message);
      } else if (*run) {
        handOver(**run);
        runs.push_back(std::move(**run));
      }
    }
  }

  // Minutes missed while the service was down are not made up.
  const int64_t minute = floor<minutes>(now).time_since_epoch().count();
  const ClockStep step = StepOf(seenMinute_, minute);
  const int64_t first = step.first;
  if (step.forgetFrom) {
    if (auto st = store_.ForgetRecurringRunsFrom(*step.forgetFrom); !st) {
      // Tried again on the next pass, which sees the same step.
      LogLine("runner: " + st.error().message);
      return runs;
    }
    checkedMinute_ = -1;
  }
  seenMinute_ = step.seen;
  // A pass that catches up on earlier minutes looks at every schedule again.
  if (checkedMinute_ != minute || first != minute) checkedSeq_ = 0;
  if (auto candidates = store_.NotRunInMinute(minute, checkedSeq_); !candidates) {
    LogLine("runner: " + candidates.error().message);
  } else {
    bool failed = false;
    for (const auto& c : *candidates) {
      auto expr = ParseCronExpr(c.cron);
      if (!expr) continue;
      // Not for a minute before it was created, unless it was created
      // while the clock was ahead of where it is now.
      for (int64_t m = std::max(first, std::min(c.createdMinute, minute)); m <= minute; ++m) {
        if (!expr->Matches(sys_seconds{minutes{m}})) continue;
        auto run = store_.RecordRecurringRun(c.id, m, nowUs);
        if (!run) {
          // Tried again on the next pass.
          failed = true;
          LogLine("runner: " + run.error().message);
        } else if (*run) {
          handOver(**run);
          runs.push_back(std::move(**run));
        }
      }
    }
    checkedMinute_ = failed ? -1 : minute;
    if (!failed && !candidates->empty()) checkedSeq_ = candidates->back().seq;
  }
  return runs;
}

Runner::ClockStep Runner::StepOf(std::optional<int64_t> seen, int64_t minute) {
  if (!seen) return {minute, minute + kSmallStepBackMinutes + 1, minute};
  if (minute >= *seen) {
    const bool slowPass = minute > *seen && minute - *seen <= kCatchUpMinutes;
    return {slowPass ? *seen + 1 : minute, std::nullopt, minute};
  }
  if (*seen - minute <= kSmallStepBackMinutes) return {minute, std::nullopt, *seen};
  return {minute, minute, minute};
}

void Runner::Start(std::chrono::milliseconds interval) {
  {
    std::lock_guard lock(mu_);
    stopping_ = false;
  }
  thread_ = std::thread([this, interval] {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      lock.unlock();
      Tick();
      lock.lock();
      wake_.wait_for(lock, interval, [this] { return stopping_; });
    }
  });
}

void Runner::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace quarn::service
