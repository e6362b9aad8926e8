// What the command groups share: their wiring into the root, the binding of
// handlers to nodes, the one way a service handler reaches the service, and
// the flags and output pieces more than one group uses.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "client/client.h"
#include "records/types.h"
#include "cmd/env.h"
#include "schedule_ids.h"
#include "common/error.h"

namespace quarn::cmd {

// One per group's file; NewRootCmd calls them in the order of the tree.
void addConfigCmds(cli::Command& root, Env& env);
void addOnetimeCmds(cli::Command& root, Env& env);
void addRecurringCmds(cli::Command& root, Env& env);
void addResultsCmds(cli::Command& root, Env& env);

using Args = std::vector<std::string>;
// A handler receives the positional arguments; one that reads flags gets
// them as the typed fields its command registered.
using HandlerFn = Status (*)(Env& env, const Args& args);
template <class Flags>
using FlaggedHandlerFn = Status (*)(Env& env, const Flags& flags, const Args& args);

struct Node {
  std::string use{};
  std::string shortHelp{};
  std::string longHelp{};
  std::vector<std::string> aliases{};
  cli::ArgsRule args{};      // empty: any positional words are accepted
  // Changes for the handlers that create, delete or set something.
  cli::Effect effect = cli::Effect::Prints;
};

// Adds `node` as a group of `parent`: it only shows its help.
cli::Command& addGroup(cli::Command& parent, Node node);

// Adds `node` as a command of `parent` that runs `run` with `env`.
cli::Command& addNode(cli::Command& parent, Env& env, Node node, HandlerFn run);

// Adds `node` as a command of `parent` whose flags `registerFlags` adds to
// it; `run` receives the fields it returned.
template <class Flags>
cli::Command& addNode(cli::Command& parent, Env& env, Node node, Flags (*registerFlags)(cli::FlagSet&),
                      FlaggedHandlerFn<Flags> run) {
  // Made without a handler, which it gets once its flags exist.
  cli::Command& cmd = addGroup(parent, std::move(node));
  cmd.run = [&env, run, flags = registerFlags(cmd.Flags())](cli::Command&, const Args& args) {
    return run(env, flags, args);
  };
  return cmd;
}

// A child named `name` that takes exactly one schedule id ("get
// [schedule-id]", "delete [schedule-id]"): the one place such nodes are made.
// Completion offers the ids of `ids`.
cli::Command& addScheduleIDNode(cli::Command& group, Env& env, std::string name, std::string shortHelp,
                                HandlerFn run, cli::Effect effect, IDSource ids);

// --agent-id, --message and --role, the flags both create commands start with.
struct CreateFlags {
  cli::StringFlag agentID, message, role;
};
CreateFlags addCreateFlags(cli::FlagSet& flags);

// The Message column of the schedule lists is cut to this many bytes.
inline constexpr std::size_t kListMessageBytes = 50;

// "Created At" of a record: the wall clock the service wrote it in.
std::string createdAt(const records::FlexTime& t);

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
