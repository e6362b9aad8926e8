#include "group.h"

#include <memory>
#include <utility>

#include "term/output.h"

namespace quarn::cmd {

cli::Command& addGroup(cli::Command& parent, Node node) {
  auto cmd = std::make_unique<cli::Command>(std::move(node.use), std::move(node.shortHelp),
                                            std::move(node.longHelp));
  cmd->aliases = std::move(node.aliases);
  cmd->args = std::move(node.args);
  cmd->effect = node.effect;
  return parent.AddCommand(std::move(cmd));
}

cli::Command& addNode(cli::Command& parent, Env& env, Node node, HandlerFn run) {
  cli::Command& cmd = addGroup(parent, std::move(node));
  cmd.run = [&env, run](cli::Command&, const Args& args) { return run(env, args); };
  return cmd;
}

cli::Command& addScheduleIDNode(cli::Command& group, Env& env, std::string name, std::string shortHelp,
                                HandlerFn run, cli::Effect effect, IDSource ids) {
  cli::Command& cmd = addNode(group, env, {
      .use = std::move(name) + " [schedule-id]",
      .shortHelp = std::move(shortHelp),
      .args = cli::ExactArgs(1),
      .effect = effect,
  }, run);
  cmd.completeArgs = completeScheduleIDs(env, ids);
  return cmd;
}

CreateFlags addCreateFlags(cli::FlagSet& flags) {
  return {
      flags.String("agent-id", "", "Agent ID (required)"),
      flags.String("message", "", "Message to send (required)"),
      flags.String("role", "user", "Message role (default: user)"),
  };
}

std::string createdAt(const records::FlexTime& t) { return term::DisplayTimestamp(t.Local()); }

Result<client::Client> connect(Env& env) {
  auto cfg = env.config.Load();
  if (!cfg) return std::unexpected(cfg.error());
  if (auto valid = cfg->Validate(); !valid) return std::unexpected(valid.error());
  return env.newClient(cfg->BaseURL, cfg->APIKey);
}

}  // namespace quarn::cmd
