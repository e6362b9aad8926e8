// config: the settings file, without contacting the service.
#include <string>

#include "group.h"
#include "term/colour.h"
#include "term/input.h"

namespace quarn::cmd {
namespace {

Status setAPIKey(Env& env, const Args& args) {
  std::string key = args[0];
  // "-" takes the key from standard input, so it stays out of the shell's
  // history and the process list.
  if (key == "-") {
    auto line = term::ReadFirstLine(env.console.in);
    if (!line) return FailWrap("failed to read API key", line.error());
    key = std::move(*line);
  }
  if (auto st = env.config.SetAPIKey(key); !st) return FailWrap("failed to set API key", st.error());
  term::SuccessLine(env.console, "✓ API key set successfully");
  return {};
}

Status setURL(Env& env, const Args& args) {
  if (auto st = env.config.SetBaseURL(args[0]); !st) {
    return FailWrap("failed to set base URL", st.error());
  }
  term::SuccessLine(env.console, "✓ Base URL set successfully");
  return {};
}

// Long keys keep 8 leading and 4 trailing bytes; shorter ones are replaced
// whole, so neither the key nor its length shows.
std::string maskAPIKey(const std::string& key) {
  if (key.size() > 12) return key.substr(0, 8) + "..." + key.substr(key.size() - 4);
  return "********";
}

Status showConfig(Env& env, const Args&) {
  auto cfg = env.config.Load();
  if (!cfg) return FailWrap("failed to load config", cfg.error());
  // The start-up hook has already resolved the directory; asking again
  // before printing keeps a failing command's output empty.
  auto dir = env.config.GetConfigDir();
  if (!dir) return std::unexpected(dir.error());

  TextOutput& out = env.console.out;
  out << "Current configuration:\n";
  out << "  Base URL: " << cfg->BaseURL << "\n";
  if (cfg->APIKey.empty()) {
    out << "  API Key:  (not set)\n";
  } else {
    out << "  API Key:  " << maskAPIKey(cfg->APIKey) << "\n";
  }
  out << "\nConfig file: " << *dir << "/config.yaml\n";
  return {};
}

}  // namespace

void addConfigCmds(cli::Command& root, Env& env) {
  cli::Command& configCmd = addGroup(root, {
      .use = "config",
      .shortHelp = "Manage CLI configuration",
      .longHelp = "Configure API credentials and settings for the Quarn Schedules CLI",
  });
  addNode(configCmd, env, {
      .use = "set-api-key [api-key]",
      .shortHelp = "Set the Quarn API key",
      .args = cli::ExactArgs(1),
      .effect = cli::Effect::Changes,
  }, setAPIKey);
  addNode(configCmd, env, {
      .use = "set-url [url]",
      .shortHelp = "Set the API base URL",
      .args = cli::ExactArgs(1),
      .effect = cli::Effect::Changes,
  }, setURL);
  addNode(configCmd, env, {.use = "show", .shortHelp = "Show current configuration"}, showConfig);
}

}  // namespace quarn::cmd
