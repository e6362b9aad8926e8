#include "config/config.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/memory.h"

namespace quarn::config {
namespace {

namespace fs = std::filesystem;
using quarn::testing::ReadFile;
using quarn::testing::TempDir;
using quarn::testing::WriteFile;

const std::string kDefault(kDefaultBaseURL);

// Keeps the permission bits plus setuid, setgid and sticky, and drops the file type. stat follows
// symbolic links, so a link reports its target's mode. If stat fails, the test is marked failed
// and 0 comes back from the zeroed struct.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Each test is a fresh "process" with its own HOME and its own store.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = umask(022);
    setHome(home_.path().c_str());
  }
  void TearDown() override { umask(old_umask_); }

  // The next "process", with HOME set to `home` (null: unset).
  void setHome(const char* home) {
    homeVar_ = home ? std::optional<std::string>(home) : std::nullopt;
    newProcess();
  }
  void newProcess() { store_.emplace(homeVar_ ? homeVar_->c_str() : nullptr); }
  Store& store() { return *store_; }
  Result<std::string> GetConfigDir() { return store().GetConfigDir(); }
  Status InitConfig() { return store().InitConfig(); }
  Result<Config> Load() { return store().Load(); }
  Status SetAPIKey(std::string_view apiKey) { return store().SetAPIKey(apiKey); }
  Status SetBaseURL(std::string_view baseURL) { return store().SetBaseURL(baseURL); }

  std::string dir() const { return home_.path() + "/.quarn-tolvane"; }
  std::string file() const { return dir() + "/config.yaml"; }
  void put(const std::string& name, const std::string& content) {
    fs::create_directories(dir());
    WriteFile(dir() + "/" + name, content);
  }
  Config init() {
    auto s = InitConfig();
    EXPECT_TRUE(s) << s.error().message;
    auto c = Load();
    EXPECT_TRUE(c) << c.error().message;
    return c.value_or(Config{});
  }
  // What the next process would see.
  Config rerun() {
    newProcess();
    return init();
  }
  size_t entriesInDir() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir())) ++n;
    return n;
  }

  TempDir home_;
  std::optional<std::string> homeVar_;
  std::optional<Store> store_;
  mode_t old_umask_ = 0;
};

// InitConfig creates the directory but no file, and Load still succeeds with the defaults. The
// missing key is reported only by Validate.
TEST_F(ConfigTest, NewInstallHasDefaultsAndNoFile) {
  Config c = init();
  EXPECT_EQ(c.APIKey, "");
  EXPECT_EQ(c.BaseURL, kDefault);
  EXPECT_EQ(modeOf(dir()), 0755u);
  EXPECT_FALSE(fs::exists(file()));
  auto v = c.Validate();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "API key not set. Run 'quarn-tolvane config set-api-key <key>'");
}

TEST_F(ConfigTest, LoadTyping) {
  struct Case {
    const char* yaml;
    const char* key;
    const char* url;
  };
  const Case cases[] = {
      {"api_key: 12345\n", "12345", kDefaultBaseURL.data()},
      {"api_key: 0x1F\n", "31", kDefaultBaseURL.data()},
      {"api_key: true\n", "1", kDefaultBaseURL.data()},
      {"api_key: False\n", "0", kDefaultBaseURL.data()},
      {"api_key: 1e3\n", "1000", kDefaultBaseURL.data()},
      {"api_key: -1.5\n", "-1.5", kDefaultBaseURL.data()},
      {"api_key: yes\n", "yes", kDefaultBaseURL.data()},
      {"api_key: '007'\n", "007", kDefaultBaseURL.data()},
      {"api_key: k\nbase_url:\n", "k", kDefaultBaseURL.data()},
      {"api_key: k\nbase_url: ~\n", "k", kDefaultBaseURL.data()},
      {"api_key: k\nbase_url: ''\n", "k", ""},
      {"API_KEY: K\nBase_Url: http://h:1/\n", "K", "http://h:1/"},
      {"", "", kDefaultBaseURL.data()},
      {"# nothing yet\n", "", kDefaultBaseURL.data()},
      {"{\"api_key\": \"j\", \"base_url\": \"http://j\"}\n", "j", "http://j"},
      {"x: &k secret\napi_key: *k\n", "secret", kDefaultBaseURL.data()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    newProcess();
    put("config.yaml", c.yaml);
    Config got = init();
    EXPECT_EQ(got.APIKey, c.key);
    EXPECT_EQ(got.BaseURL, c.url);
  }
}

TEST_F(ConfigTest, ValidateOrder) {
  // With both fields empty the key is the one reported, so the URL error can only appear once a
  // key is set.
  const Config ok{"k", "u"}, none{"", ""}, noURL{"k", ""};
  EXPECT_TRUE(ok.Validate());
  EXPECT_EQ(none.Validate().error().message, "API key not set. Run 'quarn-tolvane config set-api-key <key>'");
  EXPECT_EQ(noURL.Validate().error().message, "base URL not set. Run 'quarn-tolvane config set-url <url>'");
}

// The file is valid YAML, so InitConfig accepts it and the wrong types surface only in Load. Both
// bad fields are gathered into one error, api_key first although the file lists base_url first,
// and the list under the unrelated key is not reported.
TEST_F(ConfigTest, LoadRejectsListsAndMaps) {
  put("config.yaml", "base_url: {host: h}\napi_key: [a, 1]\nother: [ignored]\n");
  ASSERT_TRUE(InitConfig());
  auto c = Load();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message,
            "failed to unmarshal config: 2 error(s) decoding:\n\n"
            "* 'api_key' expected type 'string', got unconvertible type 'list', value: '[a, 1]'\n"
            "* 'base_url' expected type 'string', got unconvertible type 'map', value: '{host: h}'");
}

TEST_F(ConfigTest, GetConfigDirCleansHome) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u", "/home/u/.quarn-tolvane"},
      {"/home/u/", "/home/u/.quarn-tolvane"},
      {"//home//u/./x/..", "/home/u/.quarn-tolvane"},
      {"/", "/.quarn-tolvane"},
      {"/..", "/.quarn-tolvane"},
      {"rel", "rel/.quarn-tolvane"},
      {".", ".quarn-tolvane"},
      {"../a/", "../a/.quarn-tolvane"},
      {"a/../..", "../.quarn-tolvane"},
  };
  for (const auto& [home, want] : cases) {
    setHome(home);
    auto d = GetConfigDir();
    ASSERT_TRUE(d) << home;
    EXPECT_EQ(*d, want) << home;
  }
  for (bool set : {true, false}) {
    setHome(set ? "" : nullptr);
    const std::string want = "failed to get home directory: $HOME is not defined";
    EXPECT_EQ(GetConfigDir().error().message, want);
    EXPECT_EQ(InitConfig().error().message, want);
    EXPECT_EQ(SetAPIKey("k").error().message, want);
  }
}

TEST_F(ConfigTest, RelativeHome) {
  const fs::path cwd = fs::current_path();
  fs::current_path(home_.path());
  setHome("sub/../user");
  auto s = InitConfig();
  EXPECT_TRUE(s) << s.error().message;
  EXPECT_TRUE(SetAPIKey("k"));
  fs::current_path(cwd);
  EXPECT_TRUE(fs::is_regular_file(home_.path() + "/user/.quarn-tolvane/config.yaml"));
}

TEST_F(ConfigTest, DirectoryInTheWay) {
  WriteFile(dir(), "not a directory");
  auto s = InitConfig();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "failed to create config directory: mkdir " + dir() + ": not a directory");

  setHome((dir() + "/deeper").c_str());
  s = InitConfig();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message.starts_with("failed to create config directory: mkdir " + dir()))
      << s.error().message;
}

TEST_F(ConfigTest, SearchOrder) {
  struct Case {
    std::map<std::string, std::string> files;  // "/" marks a directory
    const char* key;
  };
  const Case cases[] = {
      {{{"config.json", "{\"api_key\": \"json\"}"}, {"config.yaml", "api_key: yaml\n"}}, "json"},
      {{{"config.toml", "api_key: toml\n"}, {"config.yaml", "api_key: yaml\n"}}, "toml"},
      {{{"config.yaml", "api_key: yaml\n"}, {"config.yml", "api_key: yml\n"}}, "yaml"},
      {{{"config.yaml", "/"}, {"config.yml", "api_key: yml\n"}}, "yml"},
      {{{"config.ini", "api_key: ini\n"}, {"config", "api_key: bare\n"}}, "ini"},
      {{{"config.env", "api_key: env\n"}, {"config.dotenv", "api_key: dotenv\n"}}, "dotenv"},
      {{{"config", "api_key: bare\n"}, {"config.txt", "api_key: txt\n"}}, "bare"},
      {{{"config.yaml.bak", "api_key: bak\n"}}, ""},
  };
  for (const auto& c : cases) {
    newProcess();
    fs::remove_all(dir());
    fs::create_directories(dir());
    for (const auto& [name, content] : c.files) {
      if (content == "/") fs::create_directory(dir() + "/" + name);
      else put(name, content);
    }
    EXPECT_EQ(init().APIKey, c.key) << c.key;
  }
}

TEST_F(ConfigTest, SaveGoesToYamlEvenWhenShadowed) {
  put("config.json", "{\"api_key\": \"json\"}");
  init();
  ASSERT_TRUE(SetAPIKey("new"));
  EXPECT_EQ(ReadFile(file()), "api_key: new\nbase_url: " + kDefault + "\n");
  EXPECT_EQ(rerun().APIKey, "json");
}

TEST_F(ConfigTest, MalformedFiles) {
  const char* cases[] = {
      "just a scalar\n",
      "- a\n- b\n",
      "a: b: c\n",
      "api_key: [unclosed\n",
      "api_key = \"toml\"\n",
      "\t- tab\n",
      "a: \xff\n",
  };
  for (const char* content : cases) {
    SCOPED_TRACE(content);
    newProcess();
    put("config.yaml", content);
    auto s = InitConfig();
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with("failed to read config: While parsing config: ")) << s.error().message;
  }
}


// `n` aliases of one text of `bytes` bytes.
std::string aliasedText(std::size_t bytes, int n) {
  std::string out = "api_key: k\nbig: &a " + std::string(bytes, 'x') + "\nl: [";
  for (int i = 0; i < n; ++i) out += i ? ",*a" : "*a";
  return out + "]\n";
}

// Start-up reads only a regular file of at most 1 MiB, and what its aliases
// copy is bounded too: a hostile file is refused quickly, at a small cost in
// memory, and never hangs. Unbounded, the alias cases take gigabytes.
TEST_F(ConfigTest, HostileFilesAreRefusedCheaply) {
  const std::string file = this->file();
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string want;
  } cases[] = {
      {"one text aliased 9 000 times", [&] { put("config.yaml", aliasedText((1u << 20) - 30000, 9000)); },
       "While parsing config: line 3, column 14: anchors and aliases expand to more than 4 MiB of text"},
      {"one text aliased 60 000 times", [&] { put("config.yaml", aliasedText(800u << 10, 60000)); },
       "While parsing config: line 3, column 17: anchors and aliases expand to more than 4 MiB of text"},
      {"a byte over 1 MiB", [&] { put("config.yaml", "api_key: k\n#" + std::string((1u << 20) - 11, '-')); },
       "read " + file + ": larger than 1 MiB"},
      {"3 MiB", [&] { put("config.yaml", "api_key: k\n#" + std::string(3u << 20, '-')); },
       "read " + file + ": larger than 1 MiB"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "read " + file + ": not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, "read " + file + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    newProcess();
    fs::remove_all(dir());
    fs::create_directories(dir());
    c.make();
    const long before = quarn::testing::StatusKiB("VmRSS");
    quarn::testing::ResetPeakRSS();
    const auto start = std::chrono::steady_clock::now();
    alarm(20);  // a read that waits for a writer ends the test here
    auto s = InitConfig();
    alarm(0);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "failed to read config: " + c.want);
    EXPECT_LT(quarn::testing::StatusKiB("VmHWM") - before, 48 << 10);
    EXPECT_LT(took, std::chrono::seconds(5));
  }

  // Exactly 1 MiB is still a configuration, and so are aliases within the budget.
  newProcess();
  fs::remove_all(dir());
  put("config.yaml", "api_key: k\n#" + std::string((1u << 20) - 12, '-'));
  EXPECT_EQ(init().APIKey, "k");
  newProcess();
  put("config.yaml", aliasedText(1u << 20 >> 2, 3));
  EXPECT_EQ(init().APIKey, "k");
}

TEST_F(ConfigTest, UnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  put("config.yaml", "api_key: k\n");
  chmod(file().c_str(), 0);
  auto s = InitConfig();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "failed to read config: open " + file() + ": permission denied");
}

TEST_F(ConfigTest, SavedLayout) {
  struct Case {
    std::string key;
    std::string line;  // what follows "api_key:"
  };
  const Case cases[] = {
      {"KEY", " KEY"},
      {"sk-abc_123/xyz=", " sk-abc_123/xyz="},
      {"12345", " \"12345\""},
      {"", " \"\""},
      {"null", " \"null\""},
      {"~", " \"~\""},
      {"true", " \"true\""},
      {"yes", " \"yes\""},
      {"Off", " \"Off\""},
      {"N", " \"N\""},
      {"1:30", " \"1:30\""},
      {"0x1F", " \"0x1F\""},
      {"1e3", " \"1e3\""},
      {".inf", " \".inf\""},
      {"-.5", " \"-.5\""},
      {" lead", " ' lead'"},
      {"trail ", " 'trail '"},
      {"a: b", " 'a: b'"},
      {"a #b", " 'a #b'"},
      {"*x", " '*x'"},
      {"&x", " '&x'"},
      {"!x", " '!x'"},
      {"it's: x", " 'it''s: x'"},
      {"tab\tin", " \"tab\\tin\""},
      {"a\nb", " |-\n    a\n    b"},
      {"a\nb\n", " |\n    a\n    b"},
      {"ünï ✓", " ünï ✓"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    newProcess();
    fs::remove_all(dir());
    init();
    ASSERT_TRUE(SetAPIKey(c.key));
    EXPECT_EQ(ReadFile(file()), "api_key:" + c.line + "\nbase_url: " + kDefault + "\n");
    EXPECT_EQ(Load()->APIKey, c.key);
    EXPECT_EQ(rerun().APIKey, c.key);
  }
}

TEST_F(ConfigTest, SetBaseURLKeepsFileKey) {
  put("config.yaml", "api_key: from-file\n");
  init();
  // A setter saves the whole configuration, so the key read from the file has to be written out
  // again beside the new URL.
  ASSERT_TRUE(SetBaseURL("http://127.0.0.1:8080/"));
  EXPECT_EQ(ReadFile(file()), "api_key: from-file\nbase_url: http://127.0.0.1:8080/\n");
  ASSERT_TRUE(SetAPIKey("over"));
  Config c = *Load();
  EXPECT_EQ(c.APIKey, "over");
  EXPECT_EQ(c.BaseURL, "http://127.0.0.1:8080/");
}

TEST_F(ConfigTest, ExtraKeysSurviveSave) {
  put("config.yaml",
      "# comments are dropped\n"
      "API_KEY: old\n"
      "Zed: 1\n"
      "ÄRGER: ÖL\n"
      "Nested:\n"
      "  Inner:\n"
      "    Deep: x\n"
      "  flag: true\n"
      "  gone: ~\n"
      "list: [1, Two, {K: v}]\n"
      "ratio: 1.5\n"
      "big: 1e3\n"
      "dotted.key: v\n"
      "empty: {}\n"
      "nothing:\n");
  init();
  ASSERT_TRUE(SetBaseURL("http://h"));
  const std::string want =
      "api_key: old\n"
      "base_url: http://h\n"
      "big: 1000.0\n"
      "dotted:\n"
      "    key: v\n"
      "empty: {}\n"
      "list:\n"
      "- 1\n"
      "- Two\n"
      "-   k: v\n"
      "nested:\n"
      "    flag: true\n"
      "    inner:\n"
      "        deep: x\n"
      "ratio: 1.5\n"
      "zed: 1\n"
      "ärger: ÖL\n";
  EXPECT_EQ(ReadFile(file()), want);
  // A second save of what was read back is stable.
  newProcess();
  init();
  ASSERT_TRUE(SetBaseURL("http://h"));
  EXPECT_EQ(ReadFile(file()), want);
}

// A hand-edited file whose other keys collide with the program's own once
// full stops are split (dotted keys, mappings under the program's keys,
// either in any case): after either setter the program's keys are the
// texts just set and read, every other key is still there, the next process
// reads the file as before, and saving it again changes nothing.
TEST_F(ConfigTest, SettersKeepTheirKeysAgainstCollidingKeys) {
  struct Case {
    const char* what;
    std::string file;
    std::string afterURL, afterKey;  // the file after set-url http://u2, set-api-key k2
    bool loadsBefore = true;         // a mapping under a program's key fails Load, before as after
  } cases[] = {
      {"dotted key under api_key", "api_key: K\n'api_key.x': 1\nbase_url: U\n",
       "api_key: K\napi_key.x: 1\nbase_url: http://u2\n", "api_key: k2\napi_key.x: 1\nbase_url: U\n"},
      {"dotted key under base_url", "api_key: K\nbase_url: U\n'base_url.z': 5\n",
       "api_key: K\nbase_url: http://u2\nbase_url.z: 5\n", "api_key: k2\nbase_url: U\nbase_url.z: 5\n"},
      {"dotted key under an absent api_key", "'api_key.x': 1\n'base_url.z.w': 5\n",
       "api_key.x: 1\nbase_url: http://u2\nbase_url.z.w: 5\n",
       "api_key: k2\napi_key.x: 1\nbase_url: " + kDefault + "\nbase_url.z.w: 5\n"},
      {"keys in other cases", "API_KEY: K\n'Api_Key.X': 1\nBase_URL: U\n'BASE_URL.Z.Deep': 5\n",
       "api_key: K\napi_key.x: 1\nbase_url: http://u2\nbase_url.z.deep: 5\n",
       "api_key: k2\napi_key.x: 1\nbase_url: U\nbase_url.z.deep: 5\n"},
      {"mapping under base_url", "api_key: K\nbase_url:\n    Z: 5\n    'q.w': [1]\n",
       "api_key: K\nbase_url: http://u2\nbase_url.q.w:\n- 1\nbase_url.z: 5\n",
       "api_key: k2\nbase_url:\n    q:\n        w:\n        - 1\n    z: 5\n", false},
      {"mapping under api_key", "api_key:\n    x: 1\nbase_url: U\n",
       "api_key:\n    x: 1\nbase_url: http://u2\n", "api_key: k2\napi_key.x: 1\nbase_url: U\n", false},
      {"other keys collide among themselves", "api_key: K\na: 1\n'a.b': 2\n'a.b.c': 3\nv:\n    m: 1\n'v.m.o': 2\n'v.p': 3\n",
       "a: 1\na.b: 2\na.b.c: 3\napi_key: K\nbase_url: http://u2\nv:\n    m: 1\n    m.o: 2\n    p: 3\n",
       "a: 1\na.b: 2\na.b.c: 3\napi_key: k2\nbase_url: " + kDefault + "\nv:\n    m: 1\n    m.o: 2\n    p: 3\n"},
  };
  struct Setter {
    const char* name;
    Status (Store::*set)(std::string_view);
    std::string Case::*after;
  } setters[] = {{"set-url", &Store::SetBaseURL, &Case::afterURL}, {"set-api-key", &Store::SetAPIKey, &Case::afterKey}};
  // The setter of the current "process".
  auto apply = [this](const Setter& setter, std::string_view value) { return (store().*setter.set)(value); };
  for (const auto& c : cases) {
    for (const auto& setter : setters) {
      SCOPED_TRACE(std::string(c.what) + ", " + setter.name);
      newProcess();
      put("config.yaml", c.file);
      ASSERT_TRUE(InitConfig());
      const auto before = Load();
      ASSERT_EQ(before.has_value(), c.loadsBefore);
      ASSERT_TRUE(apply(setter, setter.set == &Store::SetBaseURL ? "http://u2" : "k2"));
      const std::string saved = ReadFile(file());
      EXPECT_EQ(saved, c.*setter.after);

      newProcess();
      ASSERT_TRUE(InitConfig());
      const auto after = Load();
      const bool replacedTheMapping = !c.loadsBefore && (setter.set == &Store::SetAPIKey) == (c.file.starts_with("api_key:\n"));
      ASSERT_EQ(after.has_value(), c.loadsBefore || replacedTheMapping) << (after ? "" : after.error().message);
      if (after) {
        EXPECT_EQ(after->APIKey, setter.set == &Store::SetAPIKey ? "k2" : before ? before->APIKey : "K");
        EXPECT_EQ(after->BaseURL, setter.set == &Store::SetBaseURL ? "http://u2" : before ? before->BaseURL : "U");
      }
      // Saving what was read back is stable.
      ASSERT_TRUE(apply(setter, setter.set == &Store::SetBaseURL ? "http://u2" : "k2"));
      EXPECT_EQ(ReadFile(file()), saved);
    }
  }
}

// The file holds the key: whatever the old file allowed, a save leaves it
// private to its owner.
TEST_F(ConfigTest, Permissions) {
  init();
  ASSERT_TRUE(SetAPIKey("k"));
  EXPECT_EQ(modeOf(file()), 0600u);

  // The mode after a save is the old one with the group and other bits removed: 0664 becomes 0600,
  // while 0700 and 0400 stay. A file its owner cannot write (0400) is still updated.
  const struct {
    mode_t before, after;
  } cases[] = {{0644, 0600}, {0640, 0600}, {0600, 0600}, {0664, 0600}, {0700, 0700}, {0400, 0400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    chmod(file().c_str(), c.before);
    ASSERT_TRUE(SetAPIKey("k2"));
    EXPECT_EQ(modeOf(file()), c.after);
    EXPECT_EQ(rerun().APIKey, "k2");
    EXPECT_EQ(entriesInDir(), 1u);
  }
}

// A directory or file that someone else owns or that every user may write
// is refused before anything is written; group-writable is not refused.
TEST_F(ConfigTest, RefusesPlacesOthersControl) {
  constexpr uid_t kOther = 54321;
  const std::string old = "api_key: old\nbase_url: http://old\n";
  struct Case {
    const char* name;
    bool dir;           // the directory, else the file
    mode_t mode;        // 0: leave the mode
    bool otherOwner;
    const char* error;  // nullptr: the save goes through
  };
  const Case cases[] = {
      {"world-writable directory", true, 0777, false, "writable by every user (mode 0777)"},
      {"sticky world-writable directory", true, 01777, false, "writable by every user (mode 1777)"},
      {"world-writable file", false, 0666, false, "writable by every user (mode 0666)"},
      {"world-writable-only file", false, 0602, false, "writable by every user (mode 0602)"},
      {"directory of another user", true, 0, true, "owned by another user (uid 54321, not "},
      {"file of another user", false, 0, true, "owned by another user (uid 54321, not "},
      {"group-writable directory", true, 0775, false, nullptr},
      {"group-writable file", false, 0660, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    put("config.yaml", old);
    chmod(dir().c_str(), 0755);
    chmod(file().c_str(), 0600);
    newProcess();
    init();
    const std::string path = c.dir ? dir() : file();
    if (c.mode != 0) {
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    if (c.otherOwner) {
      if (geteuid() != 0) {
        std::printf("skipped (needs root to give a file away): %s\n", c.name);
        continue;
      }
      ASSERT_EQ(chown(path.c_str(), kOther, kOther), 0);
    }
    auto s = SetAPIKey("new");
    if (c.error == nullptr) {
      ASSERT_TRUE(s) << s.error().message;
      EXPECT_EQ(rerun().APIKey, "new");
      continue;
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "failed to write config: unsafe configuration " +
                                     std::string(c.dir ? "directory " : "file ") + path + ": " + c.error +
                                     (c.otherOwner ? std::to_string(geteuid()) + ")" : ""));
    EXPECT_EQ(ReadFile(file()), old);
    EXPECT_EQ(entriesInDir(), 1u);
  }
  fs::remove_all(dir());
}

// A symlinked file is checked where it really is.
TEST_F(ConfigTest, RefusesWorldWritableLinkTarget) {
  const std::string shared = home_.path() + "/shared";
  fs::create_directories(shared);
  fs::create_directories(dir());
  WriteFile(shared + "/real.yaml", "api_key: old\n");
  fs::create_symlink(shared + "/real.yaml", file());
  // Needs an explicit chmod, because the umask of 022 reduced the newly created directory to 0755.
  // The link's own directory is left alone, so the error has to name the target's directory.
  chmod(shared.c_str(), 0777);
  init();
  auto s = SetAPIKey("new");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message,
            "failed to write config: unsafe configuration directory " + shared + ": writable by every user (mode 0777)");
  EXPECT_EQ(ReadFile(shared + "/real.yaml"), "api_key: old\n");
}

TEST_F(ConfigTest, SymlinkedFileStaysALink) {
  fs::create_directories(dir());
  WriteFile(home_.path() + "/real.yaml", "api_key: old\n");
  chmod((home_.path() + "/real.yaml").c_str(), 0640);
  // A relative target is resolved from the directory holding the link, so this points at real.yaml
  // directly under HOME. The save must replace that file, and tighten its mode from 0640 to 0600,
  // without turning the link into a regular file.
  fs::create_symlink("../real.yaml", file());
  init();
  ASSERT_TRUE(SetAPIKey("new"));
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(ReadFile(home_.path() + "/real.yaml"), "api_key: new\nbase_url: " + kDefault + "\n");
  EXPECT_EQ(modeOf(home_.path() + "/real.yaml"), 0600u);
}

TEST_F(ConfigTest, FailedRenameCleansUp) {
  init();
  // Created after init(), so that only the save meets it: a file cannot be renamed over a
  // directory. The single entry counted at the end is this directory, which shows the temporary
  // file was removed.
  fs::create_directory(file());
  auto s = SetAPIKey("k");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "failed to write config: rename " + file() + ": is a directory");
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(entriesInDir(), 1u);
}

// A write cut short by the file size limit works as root too.
TEST_F(ConfigTest, FailedWriteKeepsOldFile) {
  const std::string old = "api_key: old\nbase_url: http://old\n";
  put("config.yaml", old);
  init();
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Exceeding the limit raises SIGXFSZ, which kills the process by default. Ignored, it lets write
  // fail with "file too large" instead.
  auto prev = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges. The 100-byte key
  // cannot fit into 16 bytes.
  small.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &small);
  auto s = SetAPIKey(std::string(100, 'k'));
  // Limit and signal handler are restored before the first ASSERT, since an early return would
  // leave them in force for later tests and for the test output.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, prev);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message,
            "failed to write config: While marshaling config: write " + file() + ": file too large");
  EXPECT_EQ(ReadFile(file()), old);
  EXPECT_EQ(entriesInDir(), 1u);
}

TEST_F(ConfigTest, ReadOnlyDirectoryKeepsOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  const std::string old = "api_key: old\n";
  put("config.yaml", old);
  init();
  // Only the directory's mode changes, so the save fails because it has to create an entry there.
  // The mode is put back before the ASSERT so that an early return still leaves a directory that
  // can be cleaned up.
  chmod(dir().c_str(), 0555);
  auto s = SetAPIKey("new");
  chmod(dir().c_str(), 0755);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "failed to write config: open " + file() + ": permission denied");
  EXPECT_EQ(ReadFile(file()), old);
}

TEST_F(ConfigTest, InvalidUTF8KeyIsAMarshalError) {
  init();
  // These bytes are not valid UTF-8, so the save stops while producing the YAML. The directory
  // made by init() must stay empty, with neither config.yaml nor a temporary file in it.
  auto s = SetAPIKey("\xff\xfe");
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message.starts_with("failed to write config: While marshaling config: "))
      << s.error().message;
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(entriesInDir(), 0u);
}

}  // namespace
}  // namespace quarn::config
