#include "service/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "service/random.h"
#include "service/whole_file.h"

namespace quarn::service {
namespace {

std::string errnoText() { return std::strerror(errno); }

// Takes HOST:PORT or [HOST]:PORT and writes to `s` only once both parts are valid. "[::1]:80" is
// split at the bracket into "::1" and "80".
Status parseListen(const std::string& v, Settings& s) {
  auto bad = [&] { return Fail("invalid --listen \"" + v + "\": want HOST:PORT, e.g. 127.0.0.1:8080"); };
  std::string host;
  std::string port;
  if (!v.empty() && v.front() == '[') {
    size_t close = v.find(']');
    if (close == std::string::npos || close + 1 >= v.size() || v[close + 1] != ':') return bad();
    host = v.substr(1, close - 1);
    port = v.substr(close + 2);
  } else {
    size_t colon = v.rfind(':');
    // More than one colon, as in "::1:80", leaves the port unclear, so IPv6 addresses need
    // brackets.
    if (colon == std::string::npos || v.find(':') != colon) return bad();
    host = v.substr(0, colon);
    port = v.substr(colon + 1);
  }
  // ":8080" therefore serves on loopback only.
  if (host.empty()) host = "127.0.0.1";
  int p = -1;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  // The end pointer must reach the end of the text, or "80x" would pass as 80.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p < 0 || p > 65535) return bad();
  s.listenHost = host;
  s.listenPort = p;
  return {};
}

}  // namespace

std::string Usage() {
  return "Usage: quarn-tolvane-service [flags]\n"
         "\n"
         "A local scheduling service: stores one-time and recurring schedules, runs them when due\n"
         "and keeps their execution results.\n"
         "\n"
         "Flags:\n"
         "  --listen HOST:PORT    address to serve on (default 127.0.0.1:8080); port 0 picks a free\n"
         "                        port. The address is printed on stdout as \"listening on http://...\"\n"
         "  --db PATH             SQLite database (default $XDG_DATA_HOME/quarn-tolvane-service/service.db,\n"
         "                        or ~/.local/share/quarn-tolvane-service/service.db)\n"
         "  --api-key-file PATH   file whose first line is the accepted API key (default: the file\n"
         "                        api-key beside the database, generated with a random key on first start)\n"
         "  --deliver-url URL     POST each execution as JSON to this http(s) URL (default: only record it)\n"
         "  --version             print the version and exit\n"
         "  -h, --help            show this help\n"
         "\n"
         "Every request needs the header \"Authorization: Bearer <key>\".\n"
         "\n"
         "Recurring schedules run in each UTC minute their cron text selects. If the clock is put back\n"
         "by up to three hours, minutes already run are not run again; put back further, each schedule\n"
         "runs again from its next selected minute. If the clock jumps ahead, a schedule runs once for\n"
         "the minute it lands in, not for the minutes skipped. Cron texts that select no minute at all\n"
         "(30 February) are refused.\n";
}

std::string VersionLine() { return std::string("quarn-tolvane-service ") + QUARN_VERSION + "\n"; }

Result<Settings> ParseArgs(const std::vector<std::string>& args) {
  Settings s;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    if (name == "-h" || name == "--help") {
      s.help = true;
      continue;
    }
    if (name == "--version") {
      s.version = true;
      continue;
    }
    // Split at the first "=", so "--db=a=b" has the value "a=b".
    if (size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name != "--listen" && name != "--db" && name != "--api-key-file" && name != "--deliver-url") {
      return Fail("unknown flag \"" + name + "\" (see --help)");
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return Fail("flag " + name + " needs a value");
      // Taken as it stands, even if it starts with dashes; the index moves past it.
      value = args[++i];
    }
    if (name == "--listen") {
      if (auto st = parseListen(value, s); !st) return std::unexpected(st.error());
    } else if (value.empty()) {
      // An empty setting means the default, so an explicit empty value is refused here instead of
      // silently selecting it.
      return Fail("flag " + name + " needs a non-empty value");
    } else if (name == "--db") {
      s.dbPath = value;
    } else if (name == "--api-key-file") {
      s.apiKeyFile = value;
    } else {
      s.deliverURL = value;
    }
  }
  return s;
}

Result<std::string> DefaultDBPath(const Getenv& getenv) {
  std::string base;
  // Relative values are invalid for XDG_DATA_HOME and are ignored.
  if (const char* x = getenv("XDG_DATA_HOME"); x && x[0] == '/') {
    base = x;
  } else if (const char* home = getenv("HOME"); home && home[0] != '\0') {
    base = std::string(home) + "/.local/share";
  } else {
    return Fail("cannot find a data directory: neither XDG_DATA_HOME nor HOME is set (use --db)");
  }
  return base + "/quarn-tolvane-service/service.db";
}

Result<APIKey> LoadAPIKey(const std::string& file, const std::string& dbPath) {
  APIKey out;
  out.path = file.empty() ? DirName(dbPath) + "/api-key" : file;

  int fd = open(out.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && file.empty()) {
    auto key = RandomHex(32);
    if (!key) return std::unexpected(key.error());
    auto made = CreateWholeFile(out.path, *key + "\n");
    if (!made) return FailWrap("failed to create API key file " + out.path, made.error());
    if (*made == Made::Created) {
      out.key = *key;
      out.generated = true;
      return out;
    }
    // Another start made it first: its key is the one.
    fd = open(out.path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return Fail("failed to read API key file " + out.path + ": " + errnoText());

  std::string content;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) content.append(buf, static_cast<size_t>(n));
  close(fd);
  if (n < 0) return Fail("failed to read API key file " + out.path + ": " + errnoText());

  std::string key = content.substr(0, content.find('\n'));
  if (!key.empty() && key.back() == '\r') key.pop_back();
  if (key.empty()) {
    // Older versions killed while writing the generated key left it empty.
    const bool leftover = file.empty() && content.empty();
    return Fail("API key file " + out.path + " has an empty first line" +
                (leftover ? " (left by an interrupted first start: remove it and a new key is generated)" : ""));
  }
  // Header values lose their surrounding white space, so no request could carry such a key.
  if (key.find_first_not_of(" \t\f\v") == std::string::npos) {
    return Fail("API key file " + out.path + " has only white space on its first line");
  }
  out.key = key;
  return out;
}

}  // namespace quarn::service
