#include "service/server.h"

#include <algorithm>
#include <thread>

#include "common/ascii.h"
#include "service/cron.h"
#include "service/log.h"
#include "service/timefmt.h"

namespace quarn::service {
namespace {

HttpResponse internalError(const Error& e) {
  // The store logged it once, when it found the file gone.
  if (DatabaseGone(e)) return ErrorResponse(503, e.message);
  LogLine("error: " + e.message);
  return ErrorResponse(500, "internal error");
}

HttpResponse jsonAnswer(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// What one schedule may hold: far below the body limit, so what is stored,
// and every list piece and answer made from it, stays small.
constexpr size_t kMaxMessageBytes = 64 * 1024;
constexpr size_t kMaxFieldBytes = 1024;

// Compares every byte of `want` whatever `got` holds, so timing does not
// reveal how much of the key matched.
bool constantTimeEquals(std::string_view got, std::string_view want) {
  unsigned char diff = got.size() == want.size() ? 0 : 1;
  for (size_t i = 0; i < want.size(); ++i) {
    unsigned char g = i < got.size() ? static_cast<unsigned char>(got[i]) : 0;
    diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(want[i]));
  }
  return diff == 0;
}

// "Bearer" in any case, one space, then the key: every byte of the key is
// compared whatever `got` holds, so timing does not reveal how much matched.
bool keyMatches(std::string_view got, std::string_view key) {
  constexpr std::string_view kScheme = "bearer ";
  const bool scheme = got.size() >= kScheme.size() && ascii::Lower(std::string(got.substr(0, kScheme.size()))) == kScheme;
  const std::string_view given = scheme ? got.substr(kScheme.size()) : std::string_view();
  return constantTimeEquals(given, key) && scheme;
}

// A body may come without a type; one that names another type is refused.
bool acceptableType(std::string_view contentType) {
  std::string_view media = contentType.substr(0, contentType.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  return contentType.empty() || ascii::Lower(media) == "application/json";
}

// A decoded create body whose `required` texts are all there.
template <class Body>
struct Field {
  std::string Body::*member;
  std::string_view key;
  bool required;
  size_t most;
};

// A decoded create body whose required texts are all there and whose texts
// are within their limits.
template <class Body>
Result<Body> createBody(Result<Body> decoded, std::initializer_list<Field<Body>> fields) {
  if (!decoded) return FailWrap("invalid JSON body", decoded.error());
  for (const auto& f : fields) {
    const std::string& v = (*decoded).*f.member;
    if (f.required && v.empty()) return Fail(std::string(f.key) + " is required");
    if (v.size() > f.most) return Fail(std::string(f.key) + " longer than " + std::to_string(f.most / 1024) + " KiB");
  }
  return decoded;
}

template <class Record>
HttpResponse created(const Result<Record>& made) {
  if (!made) return internalError(made.error());
  auto json = records::EncodeJSON(*made);
  if (!json) return internalError(json.error());
  return jsonAnswer(201, std::move(*json));
}

// The three collections share one shape: list and create on the path, get
// and delete below it.
struct Collection {
  std::string_view path;
  std::string_view notFound;
  HttpResponse (Server::*create)(const HttpRequest&);
  ListStream (Store::*list)(size_t);
  Result<std::optional<std::string>> (Store::*get)(std::string_view);
  Result<bool> (Store::*remove)(std::string_view);
};

}  // namespace

Server::Server(Store& store, std::string apiKey, Clock clock, HttpLimits limits)
    : store_(store),
      key_(std::move(apiKey)),
      clock_(std::move(clock)),
      http_(limits, [this](const HttpRequest& head) { return screen(head); },
            [this](const HttpRequest& req) { return handle(req); }) {}

Server::~Server() { Stop(); }

Result<int> Server::Bind(const std::string& host, int port) { return http_.Bind(host, port); }

void Server::Listen() { http_.Run(std::clamp(std::thread::hardware_concurrency(), 2u, 4u)); }

void Server::Stop() { http_.Stop(); }

// Every path, known or not, needs the key, so unknown paths reveal nothing;
// the body of a request without it is never read.
std::optional<HttpResponse> Server::screen(const HttpRequest& head) const {
  if (!keyMatches(head.authorization, key_)) return ErrorResponse(401, "missing or invalid API key");
  return std::nullopt;
}

HttpResponse Server::handle(const HttpRequest& req) {
  static constexpr Collection kCollections[] = {
      {"/schedules/one-time", "one-time schedule not found", &Server::createOneTime, &Store::ListOneTime,
       &Store::GetOneTimeJSON, &Store::DeleteOneTime},
      {"/schedules/recurring", "recurring schedule not found", &Server::createRecurring, &Store::ListRecurring,
       &Store::GetRecurringJSON, &Store::DeleteRecurring},
      {"/results", "no result for this schedule", nullptr, &Store::ListResults, &Store::LatestResultJSON,
       nullptr},
  };
  const std::string_view path = req.path;
  auto notAllowed = [](std::string allow) {
    HttpResponse r = ErrorResponse(405, "method not allowed");
    r.allow = std::move(allow);
    return r;
  };
  for (const auto& c : kCollections) {
    if (path == c.path) {
      if (req.method == "GET") {
        // Read and sent a piece at a time: a slow reader holds one piece.
        HttpResponse r;
        r.pieces = [list = std::make_shared<ListStream>((store_.*c.list)(Store::kPieceBytes))](std::string& piece) {
          return list->Next(piece);
        };
        // Each piece is given a quarter more room, for the record that ends it.
        r.pieceBytes = Store::kPieceBytes + Store::kPieceBytes / 4;
        return r;
      }
      if (req.method == "POST" && c.create) {
        if (!acceptableType(req.contentType)) return ErrorResponse(415, "Content-Type must be application/json");
        return (this->*c.create)(req);
      }
      return notAllowed(c.create ? "GET, HEAD, POST" : "GET, HEAD");
    }
    if (path.size() > c.path.size() && path.starts_with(c.path) && path[c.path.size()] == '/') {
      const std::string_view id = path.substr(c.path.size() + 1);
      if (req.method == "GET") {
        auto found = (store_.*c.get)(id);
        if (!found) return internalError(found.error());
        if (!*found) return ErrorResponse(404, c.notFound);
        return jsonAnswer(200, std::move(**found));
      }
      if (req.method == "DELETE" && c.remove) {
        auto deleted = (store_.*c.remove)(id);
        if (!deleted) return internalError(deleted.error());
        if (!*deleted) return ErrorResponse(404, c.notFound);
        return jsonAnswer(204, "");
      }
      return notAllowed(c.remove ? "GET, HEAD, DELETE" : "GET, HEAD");
    }
  }
  return ErrorResponse(404, "not found");
}

HttpResponse Server::createOneTime(const HttpRequest& req) {
  using records::OneTimeScheduleCreate;
  auto body = createBody<OneTimeScheduleCreate>(records::DecodeOneTimeScheduleCreate(req.body),
                                                {{&OneTimeScheduleCreate::AgentID, "agent_id", true, kMaxFieldBytes},
                                                 {&OneTimeScheduleCreate::Message, "message", true, kMaxMessageBytes},
                                                 {&OneTimeScheduleCreate::Role, "role", false, kMaxFieldBytes},
                                                 {&OneTimeScheduleCreate::ExecuteAt, "execute_at", true, kMaxFieldBytes}});
  if (!body) return ErrorResponse(400, body.error().message);
  auto at = ParseRFC3339(body->ExecuteAt);
  if (!at) return ErrorResponse(400, "invalid execute_at: " + at.error().message);
  // Rounded up so a run never starts before the instant asked for.
  return created(store_.CreateOneTime(*body, std::chrono::ceil<std::chrono::seconds>(*at),
                                      std::chrono::floor<std::chrono::microseconds>(clock_())));
}

HttpResponse Server::createRecurring(const HttpRequest& req) {
  using records::RecurringScheduleCreate;
  auto body = createBody<RecurringScheduleCreate>(
      records::DecodeRecurringScheduleCreate(req.body),
      {{&RecurringScheduleCreate::AgentID, "agent_id", true, kMaxFieldBytes},
       {&RecurringScheduleCreate::Message, "message", true, kMaxMessageBytes},
       {&RecurringScheduleCreate::Role, "role", false, kMaxFieldBytes},
       {&RecurringScheduleCreate::CronString, "cron", true, kMaxFieldBytes}});
  if (!body) return ErrorResponse(400, body.error().message);
  if (auto expr = ParseCronExpr(body->CronString); !expr) {
    return ErrorResponse(400, "invalid cron: " + expr.error().message);
  }
  return created(store_.CreateRecurring(*body, std::chrono::floor<std::chrono::microseconds>(clock_())));
}

}  // namespace quarn::service
