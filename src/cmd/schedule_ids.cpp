#include "cmd/schedule_ids.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "client/client.h"
#include "client/types.h"
#include "cmd/group.h"
#include "common/concat.h"
#include "config/config.h"
#include "term/visible.h"

namespace quarn::cmd {
namespace {

struct Entry {
  std::string_view id;
  std::string_view message;
  client::FlexTime when;  // newest first
};

bool newer(const client::FlexTime& a, const client::FlexTime& b) {
  return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanos > b.nanos;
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

std::vector<cli::Candidate> candidates(std::vector<Entry> entries) {
  // Lists come oldest first; of two records written in the same instant the
  // later one is taken as the newer.
  std::reverse(entries.begin(), entries.end());
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return newer(a.when, b.when); });
  std::vector<cli::Candidate> out;
  std::unordered_set<std::string_view> seen;
  for (const Entry& e : entries) {
    // Results repeat a schedule's id once per run; the newest run speaks for it.
    if (!seen.insert(e.id).second) continue;
    out.push_back({std::string(e.id), describe(e.message)});
  }
  return out;
}

// An executed_at text as an instant; one that does not read as a time sorts last.
client::FlexTime executedAt(std::string_view text) {
  auto t = client::FlexTime::UnmarshalJSON(Concat({"\"", text, "\""}));
  return t ? *t : client::FlexTime{};
}

}  // namespace

std::vector<cli::Candidate> scheduleIDCandidates(Env& env, IDSource source) {
  auto cfg = config::Load();
  if (!cfg || !cfg->Validate()) return {};
  client::Client c = env.newClientWithin ? env.newClientWithin(cfg->BaseURL, cfg->APIKey, kCompletionTimeout)
                                         : env.newClient(cfg->BaseURL, cfg->APIKey);
  std::vector<Entry> entries;
  switch (source) {
    case IDSource::OneTime: {
      auto list = c.ListOneTimeSchedules();
      if (!list) return {};
      for (const auto& s : *list) entries.push_back({s.ID, s.Message, s.CreatedAt});
      return candidates(std::move(entries));
    }
    case IDSource::Recurring: {
      auto list = c.ListRecurringSchedules();
      if (!list) return {};
      for (const auto& s : *list) entries.push_back({s.ID, s.Message, s.CreatedAt});
      return candidates(std::move(entries));
    }
    case IDSource::Results: {
      auto list = c.ListResults();
      if (!list) return {};
      for (const auto& r : *list) entries.push_back({r.ScheduleID, r.Message, executedAt(r.ExecutedAt)});
      return candidates(std::move(entries));
    }
  }
  return {};
}

cli::ArgsCompletion completeScheduleIDs(Env& env, IDSource source) {
  return [&env, source](cli::Command&, const std::vector<std::string>& positional) -> std::vector<cli::Candidate> {
    // The commands take exactly one id.
    if (!positional.empty()) return {};
    return scheduleIDCandidates(env, source);
  };
}

}  // namespace quarn::cmd
