#include "client/client.h"

#include <utility>

#include "http/status.h"

namespace quarn::client {

using namespace records;
using http::HTTPRequest;

namespace {

constexpr std::string_view kOneTime = "/schedules/one-time";
constexpr std::string_view kRecurring = "/schedules/recurring";
constexpr std::string_view kResults = "/results";

// An id is one path segment whatever it holds: a "/", "?" or "#" in it must
// not reach another resource, and "." or ".." must not climb the path.
std::string pathSegment(std::string_view id) {
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (unsigned char c : id) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
  return out;
}

std::string withID(std::string_view prefix, std::string_view id) {
  std::string path(prefix);
  path.push_back('/');
  path += pathSegment(id);
  return path;
}

// "API error (status N): " and the whole body, put before the body where
// it lies (LeadRoom).
std::string apiError(long status, std::string body) {
  LeadRoom::Put(body, "API error (status " + std::to_string(status) + "): ");
  return body;
}

template <class T>
constexpr bool kStreams = false;
template <class R>
constexpr bool kStreams<RecordStream<R>> = true;

// Hands a successful body from the transport to the records' decoder.
template <class T>
class DecodingSink final : public http::BodySink {
 public:
  explicit DecodingSink(ReplySink<T>& decoder) : decoder_(decoder) {}
  void Take(ReplyBuffer body, std::size_t length, BodySource& source, std::size_t limit) override {
    decoder_.Take(std::move(body), length, source, limit);
  }
  bool KeepsBody() const override { return !kStreams<T>; }

 private:
  ReplySink<T>& decoder_;
};

}  // namespace

Result<std::string> Client::doRequest(std::string_view method, std::string_view path, const std::string* body,
                                     http::BodySink* sink) {
  HTTPRequest req;
  req.method = std::string(method);
  req.url = BaseURL + std::string(path);
  req.headers.emplace_back("Content-Type", "application/json");
  if (!APIKey.empty()) req.headers.emplace_back("Authorization", "Bearer " + APIKey);
  if (body) req.body = *body;
  req.sink = sink;

  if (!HTTPClient) HTTPClient = http::NewHTTPTransport();
  auto resp = HTTPClient->Do(req);
  if (!resp) return std::unexpected(std::move(resp).error());
  if (http::IsSuccess(resp->status)) return std::move(resp->body);
  return Fail(apiError(resp->status, std::move(resp->body)));
}

// The reply is decoded as it arrives.
template <class T>
Result<T> Client::decoded(std::string_view method, std::string_view path, const std::string* body,
                          const typename EachOf<T>::type& each) {
  ReplySink<T> sink(each);
  DecodingSink<T> transportSink(sink);
  auto returned = doRequest(method, path, body, &transportSink);
  if (!returned) return std::unexpected(std::move(returned).error());
  auto value = std::move(sink).Get(*returned, http::kMaxResponseBody);
  if (!value) return FailWrap("failed to parse response", std::move(value).error());
  return value;
}

Result<OneTimeScheduleReply> Client::CreateOneTimeSchedule(const OneTimeScheduleCreate& schedule) {
  const std::string body = EncodeJSON(schedule);
  return decoded<OneTimeScheduleReply>("POST", kOneTime, &body);
}

Result<OneTimeScheduleList> Client::ListOneTimeSchedules(const EachRecord<OneTimeScheduleList::value_type>& each) {
  return decoded<OneTimeScheduleList>("GET", kOneTime, nullptr, each);
}

Result<OneTimeScheduleStream> Client::StreamOneTimeSchedules(
    const TakeRecord<OneTimeScheduleStream::value_type>& take) {
  return decoded<OneTimeScheduleStream>("GET", kOneTime, nullptr, take);
}

Result<OneTimeScheduleReply> Client::GetOneTimeSchedule(std::string_view scheduleID) {
  return decoded<OneTimeScheduleReply>("GET", withID(kOneTime, scheduleID), nullptr);
}

Status Client::DeleteOneTimeSchedule(std::string_view scheduleID) {
  auto body = doRequest("DELETE", withID(kOneTime, scheduleID), nullptr);
  if (!body) return std::unexpected(std::move(body).error());
  return {};
}

Result<RecurringScheduleReply> Client::CreateRecurringSchedule(const RecurringScheduleCreate& schedule) {
  const std::string body = EncodeJSON(schedule);
  return decoded<RecurringScheduleReply>("POST", kRecurring, &body);
}

Result<RecurringScheduleList> Client::ListRecurringSchedules(
    const EachRecord<RecurringScheduleList::value_type>& each) {
  return decoded<RecurringScheduleList>("GET", kRecurring, nullptr, each);
}

Result<RecurringScheduleStream> Client::StreamRecurringSchedules(
    const TakeRecord<RecurringScheduleStream::value_type>& take) {
  return decoded<RecurringScheduleStream>("GET", kRecurring, nullptr, take);
}

Result<RecurringScheduleReply> Client::GetRecurringSchedule(std::string_view scheduleID) {
  return decoded<RecurringScheduleReply>("GET", withID(kRecurring, scheduleID), nullptr);
}

Status Client::DeleteRecurringSchedule(std::string_view scheduleID) {
  auto body = doRequest("DELETE", withID(kRecurring, scheduleID), nullptr);
  if (!body) return std::unexpected(std::move(body).error());
  return {};
}

Result<ExecutionResultList> Client::ListResults(const EachRecord<ExecutionResultList::value_type>& each) {
  return decoded<ExecutionResultList>("GET", kResults, nullptr, each);
}

Result<ExecutionResultStream> Client::StreamResults(const TakeRecord<ExecutionResultStream::value_type>& take) {
  return decoded<ExecutionResultStream>("GET", kResults, nullptr, take);
}

Result<ExecutionResultReply> Client::GetResult(std::string_view scheduleID) {
  return decoded<ExecutionResultReply>("GET", withID(kResults, scheduleID), nullptr);
}

Client NewClient(std::string baseURL, std::string apiKey) {
  return Client{std::move(baseURL), std::move(apiKey), http::NewHTTPTransport(std::chrono::seconds(60))};
}

}  // namespace quarn::client
