#include "runner.h"

#include "cron.h"
#include "log.h"

namespace quarn::service {

Runner::Runner(Store& store, Clock clock, Deliverer* deliverer)
    : store_(store), clock_(std::move(clock)), deliverer_(deliverer) {}

Runner::~Runner() { Stop(); }

void Runner::handOver(const Run& run) {
  LogLine("run " + run.result.RunID + " " + run.result.ScheduleType + " " + run.result.ScheduleID);
  if (!deliverer_) return;
  // One attempt only: a dead endpoint must not hold up the other schedules.
  auto st = deliverer_->Deliver(run);
  std::string outcome = st ? "delivered" : st.error().message;
  if (!st) LogLine("run " + run.result.RunID + ": " + outcome);
  if (auto rec = store_.RecordDelivery(run.result.RunID, outcome); !rec) LogLine(rec.error().message);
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

  // Only the current minute: minutes missed while the service was down are not made up.
  const int64_t minute = floor<minutes>(now).time_since_epoch().count();
  if (auto candidates = store_.NotRunInMinute(minute); !candidates) {
    LogLine("runner: " + candidates.error().message);
  } else {
    for (const auto& c : *candidates) {
      auto expr = ParseCronExpr(c.cron);
      if (!expr || !expr->Matches(nowSecs)) continue;
      auto run = store_.RecordRecurringRun(c.id, minute, nowUs);
      if (!run) {
        LogLine("runner: " + run.error().message);
      } else if (*run) {
        handOver(**run);
        runs.push_back(std::move(**run));
      }
    }
  }
  return runs;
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
