// `cmake --install` into a user's ~/.local and into /usr/local, then each
// shell and man started with nothing but its own defaults (and, for zsh in
// ~/.local, the lines the README asks for) must find the completions and
// the manual pages.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/process.h"

namespace quarn::testing {
namespace {

namespace fs = std::filesystem;

// What bash does at the first TAB after the command's name: its default
// completion (bash-completion's loader) finds and loads the script, which
// then answers for the typed line. The file the function came from is
// printed too: a package installed on the machine answers the same way, and
// only the file tells whose script was loaded.
constexpr const char* kBashProbe = R"QT(
default=$(complete -p -D) || { echo "no default completion"; exit 3; }
loader=${default##*-F }
loader=${loader%% *}
"$loader" quarn-tolvane
reg=$(complete -p quarn-tolvane) || { echo "not loaded"; exit 4; }
fn=${reg##*-F }
fn=${fn%% *}
shopt -s extdebug
where=$(declare -F "$fn")
printf 'from %s\n' "${where#* * }"
compopt() { :; }
COMP_WORDS=(quarn-tolvane on) COMP_CWORD=1 COMP_LINE='quarn-tolvane on' COMP_POINT=16
COMPREPLY=()
"$fn" quarn-tolvane on quarn-tolvane
printf 'offer %s\n' "${COMPREPLY[@]}"
)QT";

// The function zsh loads for the command and the file it loads it from (the
// first one on fpath, whatever else is installed further along).
constexpr const char* kZshProbe =
    "print -r -- comp=${_comps[quarn-tolvane]}; autoload +X _quarn-tolvane && zmodload zsh/parameter && "
    "print -r -- from ${functions_source[_quarn-tolvane]}";

// fish loads the first script on its completion path; the file that defined
// the script's function is the one it took.
constexpr const char* kFishProbe =
    "complete -C'quarn-tolvane on'; echo from (functions --details __quarn_tolvane_candidates)";

class Layout : public ::testing::Test {
 protected:
  // A new account's home: Debian's skeleton files, whose ~/.profile puts
  // ~/.local/bin on PATH and whose ~/.bashrc turns bash-completion on.
  void SetUp() override {
    fs::create_directories(home());
    std::error_code ec;
    for (const char* f : {".profile", ".bashrc"}) {
      fs::copy_file(std::string("/etc/skel/") + f, home() + "/" + f, ec);
    }
  }

  std::string home() const { return dir.path() + "/home"; }

  ProcessResult install(const std::string& prefix, const std::string& destdir = {}) {
    std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"HOME", home()}};
    if (!destdir.empty()) env["DESTDIR"] = destdir;
    return RunProcess(QUARN_CMAKE_COMMAND, {"--install", QUARN_BINARY_DIR, "--prefix", prefix}, env);
  }

  // Runs every shell and man with `env` through `wrap` (a command put in
  // front, empty for none) and checks that each finds what the install put
  // under `prefix`.
  void expectFound(const std::string& prefix, const std::vector<std::string>& wrap,
                   const std::map<std::string, std::string>& env,
                   const std::map<std::string, std::string>& fishExtra = {}) {
    auto run = [&](const std::string& tool, std::vector<std::string> args,
                   const std::map<std::string, std::string>& vars) {
      std::vector<std::string> argv = wrap;
      argv.push_back(tool);
      argv.insert(argv.end(), args.begin(), args.end());
      const std::string program = argv.front();
      argv.erase(argv.begin());
      argv.insert(argv.begin(), {"60", program});
      return RunProcess(FindTool("timeout"), argv, vars);
    };

    if (const std::string bash = FindTool("bash");
        !bash.empty() && fs::exists("/usr/share/bash-completion/bash_completion")) {
      SCOPED_TRACE("bash");
      // A login shell, as a terminal starts one: /etc/profile, then
      // ~/.profile, which reads ~/.bashrc.
      ProcessResult r = run(bash, {"-l", "-i", "-c", kBashProbe}, env);
      EXPECT_EQ(r.out, "from " + prefix + "/share/bash-completion/completions/quarn-tolvane\noffer onetime\n")
          << r.err;
    }
    if (const std::string zsh = FindTool("zsh"); !zsh.empty()) {
      SCOPED_TRACE("zsh");
      ProcessResult r = run(zsh, {"-i", "-c", kZshProbe}, env);
      EXPECT_EQ(r.out, "comp=_quarn-tolvane\nfrom " + prefix + "/share/zsh/site-functions/_quarn-tolvane\n")
          << r.err;
    }
    if (const std::string fish = FindTool("fish"); !fish.empty()) {
      SCOPED_TRACE("fish");
      auto fishEnv = env;
      fishEnv.insert(fishExtra.begin(), fishExtra.end());
      ProcessResult r = run(fish, {"-c", kFishProbe}, fishEnv);
      EXPECT_EQ(r.out, "onetime\tSend messages to agents\nfrom " + prefix +
                           "/share/fish/vendor_completions.d/quarn-tolvane.fish\n")
          << r.err;
    }
    if (const std::string man = FindTool("man"); !man.empty()) {
      SCOPED_TRACE("man");
      ProcessResult r = run(man, {"-w", "quarn-tolvane-onetime-create"}, env);
      EXPECT_EQ(r.out, prefix + "/share/man/man1/quarn-tolvane-onetime-create.1.gz\n") << r.err;
      r = run(man, {"-w", "quarn-tolvane-service"}, env);
      EXPECT_EQ(r.out, prefix + "/share/man/man1/quarn-tolvane-service.1.gz\n") << r.err;
    }
  }

  std::map<std::string, std::string> baseEnv(const std::string& bin) const {
    return {{"HOME", home()}, {"PATH", bin + ":/usr/bin:/bin"}, {"TERM", "dumb"},
            {"LANG", "C.UTF-8"}, {"USER", "quarn"}};
  }

  TempDir dir;
};

TEST_F(Layout, UserPrefix) {
  const std::string prefix = home() + "/.local";
  ProcessResult r = install(prefix);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // No Debian-only directory outside the package.
  EXPECT_FALSE(fs::exists(prefix + "/share/zsh/vendor-completions"));
  EXPECT_FALSE(fs::exists(prefix + "/share/doc"));
  // The scripts are the installed program's own.
  for (const auto& [shell, path] : std::map<std::string, std::string>{
           {"bash", "/share/bash-completion/completions/quarn-tolvane"},
           {"zsh", "/share/zsh/site-functions/_quarn-tolvane"},
           {"fish", "/share/fish/vendor_completions.d/quarn-tolvane.fish"}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ReadFile(prefix + path),
              RunProcess(prefix + "/bin/quarn-tolvane", {"completion", shell}, baseEnv(prefix + "/bin")).out);
  }

  // zsh has no ~/.local directory in its fpath: the two lines the README
  // gives for ~/.zshrc.
  WriteFile(home() + "/.zshrc",
            "fpath=(~/.local/share/zsh/site-functions $fpath)\nautoload -U compinit && compinit\n");
  expectFound(prefix, {}, baseEnv(prefix + "/bin"));
}

// The zsh function goes where the zsh of that prefix looks: Debian's
// vendor-completions for /usr (how Debian's tools install, into a staging
// root), site-functions for any other prefix.
TEST_F(Layout, ZshDirectoryFollowsThePrefix) {
  struct Case {
    std::string prefix, dir, notDir;
  };
  const Case cases[] = {
      {"/usr", "/usr/share/zsh/vendor-completions", "/usr/share/zsh/site-functions"},
      {"/usr/local", "/usr/local/share/zsh/site-functions", "/usr/local/share/zsh/vendor-completions"},
      {"/opt/quarn", "/opt/quarn/share/zsh/site-functions", "/opt/quarn/share/zsh/vendor-completions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::string root = dir.path() + "/stage" + c.prefix;
    ProcessResult r = install(c.prefix, root);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(root + c.dir + "/_quarn-tolvane"));
    EXPECT_FALSE(fs::exists(root + c.notDir));
    EXPECT_TRUE(fs::exists(root + c.prefix + "/bin/quarn-tolvane"));
  }
}

TEST_F(Layout, SystemPrefix) {
  // The shells' defaults name /usr/local itself, so the install goes to a
  // staging root (DESTDIR) that a private mount namespace then shows at
  // /usr/local; the real /usr/local is never touched.
  const std::string unshare = FindTool("unshare");
  if (unshare.empty()) GTEST_SKIP() << "unshare is not installed";
  const std::string root = dir.path() + "/root";
  ProcessResult r = install("/usr/local", root);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(fs::exists(root + "/usr/local/bin/quarn-tolvane"));

  std::vector<std::string> wrap{unshare, "--mount"};
  if (geteuid() != 0) wrap.push_back("--map-root-user");
  wrap.insert(wrap.end(), {"--", "/bin/sh", "-c", "mount --bind \"$0\" /usr/local && exec \"$@\"",
                           root + "/usr/local"});
  const std::vector<std::string> probe(wrap.begin() + 1, wrap.end());
  std::vector<std::string> probeArgs = probe;
  probeArgs.push_back("/bin/true");
  if (RunProcess(unshare, probeArgs, {{"PATH", "/usr/bin:/bin"}}).status != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }

  WriteFile(home() + "/.zshrc", "autoload -U compinit && compinit\n");
  // fish looks in <dir>/fish/vendor_completions.d of every XDG_DATA_DIRS
  // entry; unset, it looks only in its own /usr/share. For fish alone it is
  // set to the XDG default, /usr/local/share:/usr/share, as desktop
  // sessions set it.
  expectFound("/usr/local", wrap, baseEnv("/usr/local/bin"), {{"XDG_DATA_DIRS", "/usr/local/share:/usr/share"}});
}

}  // namespace
}  // namespace quarn::testing
