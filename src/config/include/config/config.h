// The per-user configuration: ~/.quarn-tolvane/config.yaml and the store
// (override, file and default layers) behind it.
#pragma once

#include <memory>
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

// The configuration store: the override, file and default layers of the
// settings, and where their file lives. main makes the one of the process
// and hands it to the handlers; a test makes one of its own per "process".
class Store {
 public:
  // `home`: the value of HOME, null when it is unset.
  explicit Store(const char* home);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // HOME joined with ".quarn-tolvane", cleaned. Touches no file.
  Result<std::string> GetConfigDir() const;

  // Creates the directory, prepares the layers and reads the file found by
  // the search, if any. Called once per process, by the start-up hook.
  Status InitConfig();

  // Decodes the merged settings into a new Config.
  Result<Config> Load() const;

  // Set one key in the override layer and save the whole configuration.
  Status SetAPIKey(std::string_view apiKey);
  Status SetBaseURL(std::string_view baseURL);

  // Defined, and read, only inside the store's own file.
  struct Layers;

 private:
  Status saveConfig() const;

  std::string home_;  // empty when HOME is unset or empty: both mean "not defined"
  std::unique_ptr<Layers> layers_;
};

}  // namespace quarn::config
