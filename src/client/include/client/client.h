// The scheduling service's protocol: one request routine and ten operations.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "http/transport.h"
#include "records/types.h"

namespace quarn::client {

// Every reply comes back as one object that holds its body, which its
// records point into (types.h).
class Client {
 public:
  std::string BaseURL;
  std::string APIKey;
  std::unique_ptr<http::Transport> HTTPClient;

  Result<records::OneTimeScheduleReply> CreateOneTimeSchedule(const records::OneTimeScheduleCreate& schedule);
  // A list's `each` sees every record as soon as it is decoded (EachRecord).
  Result<records::OneTimeScheduleList> ListOneTimeSchedules(
      const records::EachRecord<records::OneTimeScheduleList::value_type>& each = {});
  // The same list, each record lent to `take` and none kept (RecordStream).
  Result<records::OneTimeScheduleStream> StreamOneTimeSchedules(
      const records::TakeRecord<records::OneTimeScheduleStream::value_type>& take);
  Result<records::OneTimeScheduleReply> GetOneTimeSchedule(std::string_view scheduleID);
  Status DeleteOneTimeSchedule(std::string_view scheduleID);
  Result<records::RecurringScheduleReply> CreateRecurringSchedule(const records::RecurringScheduleCreate& schedule);
  Result<records::RecurringScheduleList> ListRecurringSchedules(
      const records::EachRecord<records::RecurringScheduleList::value_type>& each = {});
  Result<records::RecurringScheduleStream> StreamRecurringSchedules(
      const records::TakeRecord<records::RecurringScheduleStream::value_type>& take);
  Result<records::RecurringScheduleReply> GetRecurringSchedule(std::string_view scheduleID);
  Status DeleteRecurringSchedule(std::string_view scheduleID);
  Result<records::ExecutionResultList> ListResults(
      const records::EachRecord<records::ExecutionResultList::value_type>& each = {});
  Result<records::ExecutionResultStream> StreamResults(
      const records::TakeRecord<records::ExecutionResultStream::value_type>& take);
  Result<records::ExecutionResultReply> GetResult(std::string_view scheduleID);

 private:
  // body: an encoded request record, or nullptr for none. A successful
  // reply's body goes to `sink` when there is one (then "" is returned),
  // unless the transport returns it.
  Result<std::string> doRequest(std::string_view method, std::string_view path, const std::string* body,
                   http::BodySink* sink = nullptr);
  template <class T>
  Result<T> decoded(std::string_view method, std::string_view path, const std::string* body,
                    const typename records::EachOf<T>::type& each = {});
};

// A client with the default transport (NewHTTPTransport) and an overall
// time-out of 60 seconds per request.
Client NewClient(std::string baseURL, std::string apiKey);

}  // namespace quarn::client
