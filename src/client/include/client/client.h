// The scheduling service's protocol: one request routine and ten operations.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/transport.h"
#include "records/types.h"
#include "common/error.h"

namespace quarn::client {

// Every reply comes back as one object that holds its body, which its
// records point into (types.h).
class Client {
 public:
  std::string BaseURL;
  std::string APIKey;
  std::unique_ptr<Transport> HTTPClient;

  Result<OneTimeScheduleReply> CreateOneTimeSchedule(const OneTimeScheduleCreate& schedule);
  // A list's `each` sees every record as soon as it is decoded (EachRecord).
  Result<OneTimeScheduleList> ListOneTimeSchedules(const EachRecord<OneTimeScheduleList::value_type>& each = {});
  Result<OneTimeScheduleReply> GetOneTimeSchedule(std::string_view scheduleID);
  Status DeleteOneTimeSchedule(std::string_view scheduleID);
  Result<RecurringScheduleReply> CreateRecurringSchedule(const RecurringScheduleCreate& schedule);
  Result<RecurringScheduleList> ListRecurringSchedules(
      const EachRecord<RecurringScheduleList::value_type>& each = {});
  Result<RecurringScheduleReply> GetRecurringSchedule(std::string_view scheduleID);
  Status DeleteRecurringSchedule(std::string_view scheduleID);
  Result<ExecutionResultList> ListResults(const EachRecord<ExecutionResultList::value_type>& each = {});
  Result<ExecutionResultReply> GetResult(std::string_view scheduleID);

 private:
  // body: an encoded request record, or nullptr for none. A successful
  // reply's body goes to `sink` when there is one (then "" is returned),
  // unless the transport returns it.
  Result<std::string> doRequest(std::string_view method, std::string_view path, const std::string* body,
                   BodySink* sink = nullptr);
  template <class T>
  Result<T> decoded(std::string_view method, std::string_view path, const std::string* body,
                    const EachRecord<typename T::value_type>& each = {});
};

// A client with the default transport (NewHTTPTransport) and an overall
// time-out of 60 seconds per request.
Client NewClient(std::string baseURL, std::string apiKey);

}  // namespace quarn::client
