#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/concat.h"
#include "common/utf8.h"
#include "yaml.h"

namespace quarn::config {

struct Store::Layers {
  Node overrides = Node::Map();
  Node file = Node::Map();
  Node defaults = Node::Map();
  std::string searchDir;
};

namespace {

using Layers = Store::Layers;

// The keys Load decodes, and into what.
struct Field {
  std::string_view key;
  std::string Config::*field;
};
constexpr Field kFields[] = {{"api_key", &Config::APIKey}, {"base_url", &Config::BaseURL}};

// The operating system's error in its usual lower-case form, naming the path.
std::string osError(std::string_view op, std::string_view path, int err) {
  std::string msg = std::strerror(err);
  if (!msg.empty() && ascii::IsUpper(msg[0]) && !(msg.size() > 1 && ascii::IsUpper(msg[1]))) {
    msg[0] = ascii::Lower(msg[0]);
  }
  std::string out(op);
  out.append(" ").append(path).append(": ").append(msg);
  return out;
}

// Lexical cleaning: duplicate separators, "." and ".." elements and a
// trailing separator go; a relative path stays relative.
std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return cleanPath(path);
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return cleanPath(path);
  return cleanPath(std::string(buf) + "/" + path);
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Status mkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(osError("mkdir", path, ENOTDIR));
  }
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto s = mkdirAll(path.substr(0, slash), mode); !s) return s;
  }
  if (mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(osError("mkdir", path, err));
  }
  return {};
}

// The first candidate that exists and is not a directory; a candidate whose
// status cannot be read counts as absent.
std::string findConfigFile(const std::string& dir) {
  static constexpr std::string_view kNames[] = {
      "config.json", "config.toml",   "config.yaml", "config.yml", "config.properties", "config.props", "config.prop",
      "config.hcl",  "config.tfvars", "config.dotenv", "config.env", "config.ini", "config",
  };
  for (auto name : kNames) {
    std::string path = dir + "/" + std::string(name);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return path;
  }
  return {};
}

// A configuration is a few lines; anything bigger is not one.
constexpr std::size_t kMaxConfigBytes = 1u << 20;

// Only a regular file of at most kMaxConfigBytes is read. The checks are on
// the descriptor that is read, so nothing can be swapped in between, and the
// open does not wait for a writer should the name be a FIFO.
Result<std::string> readAll(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Fail(osError("open", path, errno));
  auto fail = [&](std::string msg) -> Result<std::string> {
    close(fd);
    return Fail(std::move(msg));
  };
  auto tooBig = [&] {
    return fail("read " + path + ": larger than " + std::to_string(kMaxConfigBytes >> 20) + " MiB");
  };
  struct stat st;
  if (fstat(fd, &st) != 0) return fail(osError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return fail("read " + path + ": not a regular file");
  if (st.st_size > static_cast<off_t>(kMaxConfigBytes)) return tooBig();
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[8192];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(osError("read", path, errno));
    }
    if (n == 0) break;
    // The file may have grown since fstat.
    if (static_cast<std::size_t>(n) > kMaxConfigBytes - out.size()) return tooBig();
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

Node lowerKeys(Node n) {
  if (n.kind == Node::Kind::Map) {
    Node out = Node::Map();
    for (auto& [k, v] : n.entries) out.entries.insert_or_assign(utf8::ToLower(k), lowerKeys(std::move(v)));
    return out;
  }
  for (auto& item : n.items) item = lowerKeys(std::move(item));
  return n;
}

// Every key of every layer, each from the first layer where it is not null.
// The values stay in their layers: a large file is not copied to read two keys.
std::map<std::string_view, const Node*> mergedSettings(const Layers& st) {
  std::map<std::string_view, const Node*> out;
  for (const Node* layer : {&st.overrides, &st.file, &st.defaults}) {
    for (const auto& [k, v] : layer->entries) {
      if (!v.isNull()) out.emplace(k, &v);
    }
  }
  return out;
}

Result<std::string> looseText(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Text:
    case Node::Kind::Int: return n.text;
    case Node::Kind::Bool: return std::string(n.boolean ? "1" : "0");
    case Node::Kind::Float: return floatText(n.number);
    default: return Fail("");
  }
}

void flatten(const std::string& path, const Node& n, std::vector<std::pair<std::string, Node>>& out) {
  if (n.kind == Node::Kind::Map && !n.entries.empty()) {
    for (const auto& [k, v] : n.entries) {
      if (!v.isNull()) flatten(path + "." + k, v, out);
    }
    return;
  }
  out.emplace_back(path, n);
}

// Puts `value` at `path`, a full stop opening a nested mapping, except
// where that mapping would take the place of a value that is not one: the
// rest of the key then stays whole at that level, so a hand-written
// 'api_key.x' beside `api_key` (or 'base_url.z' where the program's key is
// still to come) never turns the program's setting into a mapping, and
// neither value is lost. Reading the file back gives the same keys.
void insertPath(Node& root, std::string_view path, Node value, const std::vector<std::string_view>& scalarsAtTop) {
  Node* cur = &root;
  size_t start = 0;
  for (;;) {
    const size_t dot = path.find('.', start);
    const std::string_view segment = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const auto child = cur->entries.find(std::string(segment));
    const bool keepsScalar = (child != cur->entries.end() && child->second.kind != Node::Kind::Map) ||
                             (cur == &root && std::ranges::find(scalarsAtTop, segment) != scalarsAtTop.end());
    if (dot == std::string_view::npos || keepsScalar) {
      cur->entries.insert_or_assign(std::string(path.substr(start)), std::move(value));
      return;
    }
    if (child == cur->entries.end()) cur = &cur->entries.emplace(std::string(segment), Node::Map()).first->second;
    else cur = &child->second;
    start = dot + 1;
  }
}

size_t depthOf(std::string_view path) { return static_cast<size_t>(std::ranges::count(path, '.')); }

// The merged settings as one tree, a key with full stops split into nested
// mappings where that loses nothing (insertPath). The program's own keys
// stay texts: the value just set, or the one read. A file mapping under a
// key the setter has just replaced is kept beside it, key by key.
Node settingsTree(const Layers& st) {
  std::vector<std::pair<std::string, Node>> leaves;
  for (const auto& [k, v] : mergedSettings(st)) flatten(std::string(k), *v, leaves);
  std::vector<std::string_view> scalarsAtTop;
  for (const auto& f : kFields) {
    const Node* set = nullptr;
    for (const Node* layer : {&st.overrides, &st.file, &st.defaults}) {
      if (auto it = layer->entries.find(std::string(f.key)); it != layer->entries.end() && !it->second.isNull()) {
        set = &it->second;
        break;
      }
    }
    // A mapping read from the file and not replaced stays what it was.
    if (set && set->kind == Node::Kind::Map) continue;
    scalarsAtTop.push_back(f.key);
    if (auto shadowed = st.file.entries.find(std::string(f.key));
        set && shadowed != st.file.entries.end() && shadowed->second.kind == Node::Kind::Map) {
      for (const auto& [k, v] : shadowed->second.entries)
        if (!v.isNull()) flatten(Concat({f.key, ".", k}), v, leaves);
    }
  }
  // Shallow keys first, so a deeper key meets the value it would displace.
  std::ranges::stable_sort(leaves, {}, [](const auto& leaf) { return depthOf(leaf.first); });
  Node root = Node::Map();
  for (auto& [path, value] : leaves) insertPath(root, path, std::move(value), scalarsAtTop);
  return root;
}

// The file a save replaces: a symlinked configuration stays a symlink, and
// what it points to is rewritten.
std::string saveTarget(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      std::string target = real;
      std::free(real);
      return target;
    }
  }
  return path;
}

std::string octalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Whoever else may change the file or the directory it lives in could read
// the key a setter writes, or point every later command at a service of
// their own. Such a place is refused before anything is written, as is one
// owned by another user. Root's own are trusted; group-writable is allowed
// (with per-user groups it is the usual setup).
Status checkPrivate(const std::string& path, std::string_view what) {
  struct stat st;
  // Something missing or unreadable is reported by the write itself.
  if (stat(path.c_str(), &st) != 0) return {};
  const uid_t me = geteuid();
  if (st.st_uid != me && st.st_uid != 0) {
    return Fail("unsafe configuration " + std::string(what) + " " + path + ": owned by another user (uid " +
                std::to_string(st.st_uid) + ", not " + std::to_string(me) + ")");
  }
  if ((st.st_mode & S_IWOTH) != 0) {
    return Fail("unsafe configuration " + std::string(what) + " " + path + ": writable by every user (mode " +
                octalMode(st.st_mode) + ")");
  }
  return {};
}

Status checkSaveTarget(const std::string& dir, const std::string& path) {
  if (auto s = checkPrivate(dir, "directory"); !s) return s;
  const std::string target = saveTarget(path);
  if (const std::string targetDir = parentOf(target); target != path && targetDir != dir) {
    if (auto s = checkPrivate(targetDir, "directory"); !s) return s;
  }
  return checkPrivate(target, "file");
}

// Written beside the old file and renamed over it, so a failed write never
// leaves a truncated configuration behind. The result is private to its
// owner whatever the old file allowed: it holds the key.
Status replaceFile(const std::string& path, std::string_view data) {
  const std::string target = saveTarget(path);
  struct stat st;
  const std::string dir = parentOf(target);
  std::string tmp = dir + "/." + target.substr(target.find_last_of('/') + 1) + ".tmp-XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(osError("open", path, errno));

  auto fail = [&](std::string msg) -> Status {
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    return Fail(std::move(msg));
  };

  if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && fchmod(fd, st.st_mode & S_IRWXU) != 0) {
    return fail(osError("chmod", path, errno));
  }
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("While marshaling config: " + osError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (fsync(fd) != 0) return fail(osError("sync", path, errno));
  const int closed = close(fd);
  fd = -1;
  if (closed != 0) return fail(osError("close", path, errno));
  if (rename(tmp.c_str(), target.c_str()) != 0) return fail(osError("rename", path, errno));

  // The new file is in place; syncing the directory only makes the rename
  // durable sooner, so its failure is not the caller's concern.
  if (const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return {};
}

}  // namespace

Status Store::saveConfig() const {
  auto dir = GetConfigDir();
  if (!dir) return std::unexpected(dir.error());
  const std::string path = *dir + "/config.yaml";
  if (auto s = checkSaveTarget(*dir, path); !s) return FailWrap("failed to write config", s.error());
  auto doc = emitYAML(settingsTree(*layers_));
  if (!doc) return FailWrap("failed to write config", Error{"While marshaling config: " + doc.error().message});
  if (auto s = replaceFile(path, *doc); !s) return FailWrap("failed to write config", s.error());
  return {};
}

Status Config::Validate() const {
  if (APIKey.empty()) return Fail("API key not set. Run 'quarn-tolvane config set-api-key <key>'");
  if (BaseURL.empty()) return Fail("base URL not set. Run 'quarn-tolvane config set-url <url>'");
  return {};
}

Store::Store(const char* home) : home_(home != nullptr ? home : ""), layers_(std::make_unique<Layers>()) {}

Store::~Store() = default;

Result<std::string> Store::GetConfigDir() const {
  if (home_.empty()) return FailWrap("failed to get home directory", Error{"$HOME is not defined"});
  return cleanPath(home_ + "/.quarn-tolvane");
}

Status Store::InitConfig() {
  auto dir = GetConfigDir();
  if (!dir) return std::unexpected(dir.error());
  if (auto s = mkdirAll(*dir, 0755); !s) return FailWrap("failed to create config directory", s.error());

  Layers& st = *layers_;
  st.searchDir = absolutePath(*dir);
  st.defaults = Node::Map();
  st.defaults.entries.emplace("base_url", Node::Text(std::string(kDefaultBaseURL)));
  st.file = Node::Map();

  const std::string path = findConfigFile(st.searchDir);
  if (path.empty()) return {};
  auto content = readAll(path);
  if (!content) return FailWrap("failed to read config", content.error());
  auto root = parseYAML(*content);
  if (!root) return FailWrap("failed to read config", Error{"While parsing config: " + root.error().message});
  if (root->isNull()) return {};
  if (root->kind != Node::Kind::Map) {
    return FailWrap("failed to read config",
                    Error{"While parsing config: the top level is a " + std::string(kindName(root->kind)) +
                          ", not a mapping"});
  }
  st.file = lowerKeys(std::move(*root));
  return {};
}

Result<Config> Store::Load() const {
  const auto settings = mergedSettings(*layers_);

  Config cfg;
  std::vector<std::string> problems;
  for (const auto& f : kFields) {
    auto it = settings.find(f.key);
    if (it == settings.end()) continue;
    const Node& value = *it->second;
    if (auto t = looseText(value)) {
      cfg.*f.field = std::move(*t);
    } else {
      problems.push_back(Concat({"'", f.key, "' expected type 'string', got unconvertible type '",
                                 kindName(value.kind), "', value: '", describe(value), "'"}));
    }
  }
  if (!problems.empty()) {
    std::sort(problems.begin(), problems.end());
    std::string msg = std::to_string(problems.size()) + " error(s) decoding:\n\n";
    for (size_t i = 0; i < problems.size(); ++i) msg += (i ? "\n* " : "* ") + problems[i];
    return FailWrap("failed to unmarshal config", Error{std::move(msg)});
  }
  return cfg;
}

Status Store::SetAPIKey(std::string_view apiKey) {
  layers_->overrides.entries.insert_or_assign("api_key", Node::Text(std::string(apiKey)));
  return saveConfig();
}

Status Store::SetBaseURL(std::string_view baseURL) {
  layers_->overrides.entries.insert_or_assign("base_url", Node::Text(std::string(baseURL)));
  return saveConfig();
}

}  // namespace quarn::config
