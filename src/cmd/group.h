// What the command groups share: their wiring into the root, the binding of
// handlers to nodes, the one way a service handler reaches the service, and
// the flags and output pieces more than one group uses.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cli/command.h"
#include "client/client.h"
#include "client/types.h"
#include "cmd/env.h"
#include "cmd/schedule_ids.h"
#include "common/error.h"

namespace quarn::cmd {

// One per group's file; NewRootCmd calls them in the order of the tree.
void addConfigCmds(cli::Command& root, Env& env);
void addOnetimeCmds(cli::Command& root, Env& env);
void addRecurringCmds(cli::Command& root, Env& env);
void addResultsCmds(cli::Command& root, Env& env);

using Args = std::vector<std::string>;
// A handler receives the executing command (its flags are read by long name
// from it) and the positional arguments.
using HandlerFn = Status (*)(Env& env, cli::Command& cmd, const Args& args);

struct Node {
  std::string use{};
  std::string shortHelp{};
  std::string longHelp{};
  std::vector<std::string> aliases{};
  cli::ArgsRule args{};      // empty: any positional words are accepted
  HandlerFn run = nullptr;   // nullptr: a group, which only shows its help
  // Changes for the handlers that create, delete or set something.
  cli::Effect effect = cli::Effect::Prints;
};

// Adds `node` as a child of `parent`, its handler bound to `env`.
cli::Command& addNode(cli::Command& parent, Env& env, Node node);

// A child named `name` that takes exactly one schedule id ("get
// [schedule-id]", "delete [schedule-id]"): the one place such nodes are made.
// Completion offers the ids of `ids`.
cli::Command& addScheduleIDNode(cli::Command& group, Env& env, std::string name, std::string shortHelp,
                                HandlerFn run, cli::Effect effect, IDSource ids);

// --agent-id, --message and --role, the flags both create commands start with.
void addCreateFlags(cli::FlagSet& flags);

// The Message column of the schedule lists is cut to this many bytes.
inline constexpr std::size_t kListMessageBytes = 50;

// "Created At" of a record: the wall clock the service wrote it in.
std::string createdAt(const client::FlexTime& t);

// Load and Validate, then a client from the loaded settings.
Result<client::Client> connect(Env& env);

// What every service handler does once its own input is checked: connect,
// then make its request with the client.
template <class Request>
Status withClient(Env& env, Request&& request) {
  auto c = connect(env);
  if (!c) return std::unexpected(c.error());
  return request(*c);
}

}  // namespace quarn::cmd
