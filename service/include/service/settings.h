// Command-line settings of the service, its default paths and its API key.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"

namespace quarn::service {

struct Settings {
  std::string listenHost = "127.0.0.1";
  int listenPort = 8080;
  std::string dbPath;      // empty: the default under the user's data directory
  std::string apiKeyFile;  // empty: the generated key file beside the database
  std::string deliverURL;  // empty: runs are only recorded
  bool help = false;
  bool version = false;
};

// args excludes the program name.
Result<Settings> ParseArgs(const std::vector<std::string>& args);
std::string Usage();
// "quarn-tolvane-service VERSION", the version of the project's build.
std::string VersionLine();

using Getenv = std::function<const char*(const char*)>;
// $XDG_DATA_HOME/quarn-tolvane-service/service.db, else under ~/.local/share.
Result<std::string> DefaultDBPath(const Getenv& getenv);

struct APIKey {
  std::string key;
  std::string path;
  bool generated = false;
};
// The first line of `file`, or, when `file` is empty, the key stored beside
// the database, generated on first start (whole or not at all, mode 0600).
Result<APIKey> LoadAPIKey(const std::string& file, const std::string& dbPath);

}  // namespace quarn::service
