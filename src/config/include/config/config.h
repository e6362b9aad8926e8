// The per-user configuration: ~/.quarn-tolvane/config.yaml and the
// process-wide store (override, file and default layers) behind it.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace quarn::config {

// The hosted scheduling service; the only default setting.
inline constexpr std::string_view kDefaultBaseURL = "https://schedules.quarn.ai";

struct Config {
  std::string APIKey;
  std::string BaseURL;

  // Service commands call this right after Load.
  Status Validate() const;
};

// HOME joined with ".quarn-tolvane", cleaned. Touches no file.
Result<std::string> GetConfigDir();

// Creates the directory, prepares the store and reads the file found by the
// search, if any. Called once per process, by the start-up hook.
Status InitConfig();

// Decodes the merged settings into a new Config.
Result<Config> Load();

// Set one key in the override layer and save the whole configuration.
Status SetAPIKey(std::string_view apiKey);
Status SetBaseURL(std::string_view baseURL);

// Drops every layer, as at program start. For tests that run several
// "processes" in one.
void ResetStoreForTesting();

}  // namespace quarn::config
