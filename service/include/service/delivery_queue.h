// Deliveries off the runner's thread: a bounded queue and a few workers, so
// an endpoint that is slow or never answers holds up no run.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "service/deliver.h"
#include "service/store.h"

namespace quarn::service {

class DeliveryQueue {
 public:
  DeliveryQueue(const Deliverer& deliverer, Store& store, size_t workers = 4, size_t capacity = 1024);
  ~DeliveryQueue();
  DeliveryQueue(const DeliveryQueue&) = delete;
  DeliveryQueue& operator=(const DeliveryQueue&) = delete;

  // Never waits: with the queue full the run is recorded as not delivered.
  void Push(Run run);
  // Returns once nothing waits and no delivery is in progress.
  void Drain();
  // Runs still waiting are recorded as not delivered; deliveries in
  // progress are waited for (each is bounded by the deliverer's time-out).
  void Stop();

 private:
  void work();
  void record(const Run& run, const std::string& outcome);

  const Deliverer& deliverer_;
  Store& store_;
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Run> waiting_;
  size_t inFlight_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quarn::service
