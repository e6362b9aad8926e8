// The scheduling service's protocol: one request routine and ten operations.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/transport.h"
#include "client/types.h"
#include "common/error.h"

namespace quarn::client {

// Lists come back holding the response body, which their records point
// into; single records own their text.
class Client {
 public:
  std::string BaseURL;
  std::string APIKey;
  std::unique_ptr<Transport> HTTPClient;

  Result<OneTimeSchedule> CreateOneTimeSchedule(const OneTimeScheduleCreate& schedule);
  // A list's `each` sees every record as soon as it is decoded (EachRecord).
  Result<OneTimeScheduleList> ListOneTimeSchedules(const EachRecord<OneTimeScheduleList::value_type>& each = {});
  Result<OneTimeSchedule> GetOneTimeSchedule(std::string_view scheduleID);
  Status DeleteOneTimeSchedule(std::string_view scheduleID);
  Result<RecurringSchedule> CreateRecurringSchedule(const RecurringScheduleCreate& schedule);
  Result<RecurringScheduleList> ListRecurringSchedules(
      const EachRecord<RecurringScheduleList::value_type>& each = {});
  Result<RecurringSchedule> GetRecurringSchedule(std::string_view scheduleID);
  Status DeleteRecurringSchedule(std::string_view scheduleID);
  Result<ExecutionResultList> ListResults(const EachRecord<ExecutionResultList::value_type>& each = {});
  Result<ExecutionResult> GetResult(std::string_view scheduleID);

 private:
  // body: an encoded request record, or nullptr for none. A successful
  // reply's body may go to `sink` instead of being returned (then "").
  Result<std::string> doRequest(std::string_view method, std::string_view path,
                                const std::string* body, BodySink* sink = nullptr);
  template <class L>
  Result<L> list(std::string_view path, const EachRecord<typename L::value_type>& each);
};

// A client with the default transport (NewHTTPTransport) and an overall
// time-out of 60 seconds per request.
Client NewClient(std::string baseURL, std::string apiKey);

}  // namespace quarn::client
