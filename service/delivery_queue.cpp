/*
 * Passes runs from Push to worker threads, which deliver them and record each outcome in the
 * store. The queue, the in-flight count and the stop flag are shared under mu_, which is released
 * during delivery and recording. Stop takes over what still waits.
 */
#include "service/delivery_queue.h"

#include "service/log.h"

namespace quarn::service {

DeliveryQueue::DeliveryQueue(const Deliverer& deliverer, Store& store, size_t workers, size_t capacity)
    : deliverer_(deliverer), store_(store), capacity_(capacity) {
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

DeliveryQueue::~DeliveryQueue() { Stop(); }

void DeliveryQueue::record(const Run& run, const std::string& outcome) {
  if (outcome != "delivered") LogLine("run " + run.result.RunID + ": " + outcome);
  if (auto st = store_.RecordDelivery(run.result.RunID, outcome); !st) LogLine(st.error().message);
}

void DeliveryQueue::Push(Run run) {
  {
    std::lock_guard lock(mu_);
    if (!stopping_ && waiting_.size() < capacity_) {
      waiting_.push_back(std::move(run));
      wake_.notify_one();
      return;
    }
  }
  record(run, "not delivered: delivery queue full");
}

void DeliveryQueue::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    Run run = std::move(waiting_.front());
    waiting_.pop_front();
    // Raised under the same lock as the pop, so Drain never sees a run that is in neither count.
    ++inFlight_;
    lock.unlock();
    // One attempt only: a dead endpoint must not pile up retries.
    auto st = deliverer_.Deliver(run);
    record(run, st ? "delivered" : st.error().message);
    lock.lock();
    // Lowered only after the outcome is recorded, so Drain does not return before that.
    --inFlight_;
    if (waiting_.empty() && inFlight_ == 0) idle_.notify_all();
  }
}

void DeliveryQueue::Drain() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return stopping_ || (waiting_.empty() && inFlight_ == 0); });
}

void DeliveryQueue::Stop() {
  std::deque<Run> dropped;
  {
    std::lock_guard lock(mu_);
    // Lets the destructor run after an explicit Stop.
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
    dropped.swap(waiting_);
  }
  wake_.notify_all();
  idle_.notify_all();
  // Joined without the lock, which a finishing worker needs again.
  for (auto& w : workers_) w.join();
  workers_.clear();
  for (const auto& run : dropped) record(run, "not delivered: service stopped");
}

}  // namespace quarn::service
