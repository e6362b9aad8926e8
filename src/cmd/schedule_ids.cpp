#include "schedule_ids.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "client/client.h"
#include "records/types.h"
#include "group.h"
#include "common/concat.h"
#include "term/visible.h"

namespace quarn::cmd {
namespace {

struct Entry {
  std::string_view id;
  std::string_view message;
  records::FlexTime when;
  std::size_t order;  // place in the list
};

// Newest first; lists come oldest first, so of two records written in the
// same instant the later one is the newer.
bool newer(const Entry& a, const Entry& b) {
  if (a.when.seconds != b.when.seconds) return a.when.seconds > b.when.seconds;
  if (a.when.nanos != b.when.nanos) return a.when.nanos > b.when.nanos;
  return a.order > b.order;
}

// A description fits beside the id where a list's Message cell would: cut
// at a character boundary, and nothing in it may steer the terminal.
std::string describe(std::string_view message) {
  if (message.size() > kListMessageBytes) {
    size_t cut = kListMessageBytes - 3;
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    return term::Visible(message.substr(0, cut)) + "...";
  }
  return term::Visible(message);
}

// The newest ids of a list, each once, no more than are offered: fed one
// record at a time as the list arrives, in time linear in its length and
// memory bounded whatever its length. A record is dropped once a newer one
// has its id, or once there are enough newer ids than its own.
class NewestIDs {
 public:
  void add(std::string_view id, std::string_view message, records::FlexTime when) {
    buffer_.push_back({id, message, when, added_++});
    if (buffer_.size() == kBuffer) prune();
  }

  std::vector<cli::Candidate> take() {
    prune();
    std::vector<cli::Candidate> out;
    out.reserve(buffer_.size());
    for (const Entry& e : buffer_) out.push_back({std::string(e.id), describe(e.message)});
    return out;
  }

 private:
  static constexpr std::size_t kBuffer = 64 * cli::kMaxArgCandidates;

  void prune() {
    std::sort(buffer_.begin(), buffer_.end(), newer);
    seen_.clear();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < buffer_.size() && kept < cli::kMaxArgCandidates; ++i) {
      // Results repeat a schedule's id once per run; the newest run speaks for it.
      if (seen_.insert(buffer_[i].id).second) buffer_[kept++] = buffer_[i];
    }
    buffer_.resize(kept);
  }

  std::vector<Entry> buffer_;
  std::unordered_set<std::string_view> seen_;
  std::size_t added_ = 0;
};

// An executed_at text as an instant; one that does not read as a time sorts last.
records::FlexTime executedAt(std::string_view text) {
  auto t = records::FlexTime::UnmarshalJSON(Concat({"\"", text, "\""}));
  return t ? *t : records::FlexTime{};
}

}  // namespace

std::vector<cli::Candidate> scheduleIDCandidates(Env& env, IDSource source, std::string_view toComplete) {
  auto cfg = env.config.Load();
  if (!cfg || !cfg->Validate()) return {};
  client::Client c = env.newClientWithin ? env.newClientWithin(cfg->BaseURL, cfg->APIKey, kCompletionTimeout)
                                         : env.newClient(cfg->BaseURL, cfg->APIKey);
  // Only what could be offered is kept: typing a few characters of an old
  // id finds it however many newer ones there are.
  NewestIDs newest;
  auto offer = [&](std::string_view id, std::string_view message, auto when) {
    if (cli::OffersArg(id, toComplete)) newest.add(id, message, when());
  };
  // The records' texts live in their list, so each list lives until the end.
  switch (source) {
    case IDSource::OneTime: {
      auto list = c.ListOneTimeSchedules([&](const auto& s) { offer(s.ID, s.Message, [&] { return s.CreatedAt; }); });
      if (!list) return {};
      return newest.take();
    }
    case IDSource::Recurring: {
      auto list = c.ListRecurringSchedules([&](const auto& s) { offer(s.ID, s.Message, [&] { return s.CreatedAt; }); });
      if (!list) return {};
      return newest.take();
    }
    case IDSource::Results: {
      auto list =
          c.ListResults([&](const auto& r) { offer(r.ScheduleID, r.Message, [&] { return executedAt(r.ExecutedAt); }); });
      if (!list) return {};
      return newest.take();
    }
  }
  return {};
}

cli::ArgsCompletion completeScheduleIDs(Env& env, IDSource source) {
  return [&env, source](cli::Command&, const std::vector<std::string>& positional,
                        std::string_view toComplete) -> std::vector<cli::Candidate> {
    // The commands take exactly one id.
    if (!positional.empty()) return {};
    return scheduleIDCandidates(env, source, toComplete);
  };
}

}  // namespace quarn::cmd
