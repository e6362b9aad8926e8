#include "client/client.h"

#include <utility>

namespace quarn::client {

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

// The body moves on to the decoder: a list keeps it for its records.
template <class T, class Body>
Result<T> parsed(Result<std::string> body, Result<T> (*decode)(Body)) {
  if (!body) return std::unexpected(body.error());
  auto value = decode(std::move(*body));
  if (!value) return FailWrap("failed to parse response", value.error());
  return value;
}

}  // namespace

Result<std::string> Client::doRequest(std::string_view method, std::string_view path, const std::string* body,
                                     BodySink* sink) {
  HTTPRequest req;
  req.method = std::string(method);
  req.url = BaseURL + std::string(path);
  req.headers.emplace_back("Content-Type", "application/json");
  if (!APIKey.empty()) req.headers.emplace_back("Authorization", "Bearer " + APIKey);
  if (body) req.body = *body;
  req.sink = sink;

  if (!HTTPClient) HTTPClient = NewHTTPTransport();
  auto resp = HTTPClient->Do(req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 200 && resp->status <= 299) return std::move(resp->body);
  return Fail("API error (status " + std::to_string(resp->status) + "): " + resp->body);
}

// The list is decoded as the reply arrives when the transport can hand it
// over that way, else from the whole body.
template <class L>
Result<L> Client::list(std::string_view path, const EachRecord<typename L::value_type>& each) {
  ListSink<L> sink(each);
  auto body = doRequest("GET", path, nullptr, &sink);
  if (!body) return std::unexpected(body.error());
  auto value = sink.Taken() ? std::move(sink).Get() : DecodeList<L>(std::move(*body), each);
  if (!value) return FailWrap("failed to parse response", value.error());
  return value;
}

Result<OneTimeSchedule> Client::CreateOneTimeSchedule(const OneTimeScheduleCreate& schedule) {
  const std::string body = EncodeJSON(schedule);
  return parsed(doRequest("POST", kOneTime, &body), DecodeOneTimeSchedule);
}

Result<OneTimeScheduleList> Client::ListOneTimeSchedules(const EachRecord<OneTimeScheduleList::value_type>& each) {
  return list<OneTimeScheduleList>(kOneTime, each);
}

Result<OneTimeSchedule> Client::GetOneTimeSchedule(std::string_view scheduleID) {
  return parsed(doRequest("GET", withID(kOneTime, scheduleID), nullptr), DecodeOneTimeSchedule);
}

Status Client::DeleteOneTimeSchedule(std::string_view scheduleID) {
  auto body = doRequest("DELETE", withID(kOneTime, scheduleID), nullptr);
  if (!body) return std::unexpected(body.error());
  return {};
}

Result<RecurringSchedule> Client::CreateRecurringSchedule(const RecurringScheduleCreate& schedule) {
  const std::string body = EncodeJSON(schedule);
  return parsed(doRequest("POST", kRecurring, &body), DecodeRecurringSchedule);
}

Result<RecurringScheduleList> Client::ListRecurringSchedules(
    const EachRecord<RecurringScheduleList::value_type>& each) {
  return list<RecurringScheduleList>(kRecurring, each);
}

Result<RecurringSchedule> Client::GetRecurringSchedule(std::string_view scheduleID) {
  return parsed(doRequest("GET", withID(kRecurring, scheduleID), nullptr), DecodeRecurringSchedule);
}

Status Client::DeleteRecurringSchedule(std::string_view scheduleID) {
  auto body = doRequest("DELETE", withID(kRecurring, scheduleID), nullptr);
  if (!body) return std::unexpected(body.error());
  return {};
}

Result<ExecutionResultList> Client::ListResults(const EachRecord<ExecutionResultList::value_type>& each) {
  return list<ExecutionResultList>(kResults, each);
}

Result<ExecutionResult> Client::GetResult(std::string_view scheduleID) {
  return parsed(doRequest("GET", withID(kResults, scheduleID), nullptr), DecodeExecutionResult);
}

Client NewClient(std::string baseURL, std::string apiKey) {
  return Client{std::move(baseURL), std::move(apiKey), NewHTTPTransport(std::chrono::seconds(60))};
}

}  // namespace quarn::client
