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
  // The loop is joined first, so its pass cannot push to a queue that is stopping.
  if (deliveries_) deliveries_->Stop();
}

void Runner::handOver(const Run& run) {
  LogLine("run " + run.result.RunID + " " + run.result.ScheduleType + " " + run.result.ScheduleID);
  if (deliveries_) deliveries_->Push(run);
}

void Runner::WaitForDeliveries() {
  if (deliveries_) deliveries_->Drain();
}

bool Runner::takeRecorded(Result<std::optional<Run>> run, std::vector<Run>& runs) {
  if (!run) {
    LogLine("runner: " + run.error().message);
    return false;
  }
  if (*run) {
    handOver(**run);
    runs.push_back(std::move(**run));
  }
  return true;
}

std::vector<Run> Runner::Tick() {
  using namespace std::chrono;
  const auto now = clock_();
  const auto nowUs = floor<microseconds>(now);
  std::vector<Run> runs;
  runDueOneTime(floor<seconds>(now), nowUs, runs);
  // Minutes missed while the service was down are not made up.
  const int64_t minute = floor<minutes>(now).time_since_epoch().count();
  if (auto first = firstMinuteToRun(minute)) runRecurring(*first, minute, nowUs, runs);
  return runs;
}

void Runner::runDueOneTime(std::chrono::sys_seconds now, Micros nowUs, std::vector<Run>& runs) {
  auto due = store_.DueOneTime(now);
  if (!due) {
    LogLine("runner: " + due.error().message);
    return;
  }
  for (const auto& id : *due) takeRecorded(store_.RecordOneTimeRun(id, nowUs), runs);
}

std::optional<int64_t> Runner::firstMinuteToRun(int64_t minute) {
  const ClockStep step = StepOf(seenMinute_, minute);
  if (step.forgetFrom) {
    if (auto st = store_.ForgetRecurringRunsFrom(*step.forgetFrom); !st) {
      // Tried again on the next pass, which sees the same step.
      LogLine("runner: " + st.error().message);
      return std::nullopt;
    }
    checkedMinute_ = -1;
  }
  seenMinute_ = step.seen;
  return step.first;
}

void Runner::runRecurring(int64_t first, int64_t minute, Micros nowUs, std::vector<Run>& runs) {
  // A pass that catches up on earlier minutes looks at every schedule again.
  if (checkedMinute_ != minute || first != minute) checkedSeq_ = 0;
  auto candidates = store_.NotRunInMinute(minute, checkedSeq_);
  if (!candidates) {
    LogLine("runner: " + candidates.error().message);
    return;
  }
  bool failed = false;
  for (const auto& c : *candidates) {
    if (!runSelectedMinutes(c, first, minute, nowUs, runs)) failed = true;
  }
  // A run that failed is tried again on the next pass.
  checkedMinute_ = failed ? -1 : minute;
  if (!failed && !candidates->empty()) checkedSeq_ = candidates->back().seq;
}

bool Runner::runSelectedMinutes(const RecurringCandidate& c, int64_t first, int64_t minute, Micros nowUs,
                                std::vector<Run>& runs) {
  using namespace std::chrono;
  auto expr = ParseCronExpr(c.cron);
  if (!expr) return true;
  bool recorded = true;
  // Not for a minute before it was created, unless it was created while the
  // clock was ahead of where it is now.
  for (int64_t m = std::max(first, std::min(c.createdMinute, minute)); m <= minute; ++m) {
    if (!expr->Matches(sys_seconds{minutes{m}})) continue;
    if (!takeRecorded(store_.RecordRecurringRun(c.id, m, nowUs), runs)) recorded = false;
  }
  return recorded;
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
      // Released during the pass, so that Stop can set the flag meanwhile.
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
