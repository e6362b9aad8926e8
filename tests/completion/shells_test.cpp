// The generated completion scripts, loaded into real bash, zsh and fish,
// asking the built program for candidates. The installed layout is tested
// in tests/install.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "support/process.h"

namespace quarn::testing {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = QUARN_TOLVANE_BIN;
const std::string kService = QUARN_SERVICE_BIN;

// What each shell must offer for a command line typed up to the cursor.
struct Typed {
  std::string line;
  std::set<std::string> offered;
};
const Typed kTyped[] = {
    {"quarn-tolvane on", {"onetime"}},
    {"quarn-tolvane onetime cr", {"create"}},
    {"quarn-tolvane send s", {"send"}},
    {"quarn-tolvane onetime create --ag", {"--agent-id"}},
    {"quarn-tolvane re", {"recurring", "results"}},
    // The working directory holds a file, which must not be offered.
    {"quarn-tolvane onetime get ", {}},
};

// Calls the function the script registered the way bash's programmable
// completion would, and prints what it left in COMPREPLY. compopt only
// works inside a real completion, so it is recorded instead.
constexpr const char* kBashDriver = R"QT(
mode=$1 script=$2 line=$3
cd "$4" || exit 2
if [[ $mode == bash-completion ]]; then
    source /usr/share/bash-completion/bash_completion || exit 3
fi
compopt() { printf 'compopt %s\n' "$*"; }
if [[ $mode == new-shell ]]; then
    # Run as an interactive shell, which has read ~/.bashrc; bash-completion
    # loads a command's completion when it is first asked for.
    complete -p quarn-tolvane &>/dev/null || _completion_loader quarn-tolvane
else
    source "$script" || exit 4
fi
reg=$(complete -p quarn-tolvane) || exit 5
fn=${reg##*-F }
fn=${fn%% *}
if [[ $mode == new-shell ]]; then
    # Whose script: one installed for every user answers the same way.
    shopt -s extdebug
    where=$(declare -F "$fn")
    shopt -u extdebug
    printf 'from %s\n' "${where#* * }"
fi
COMP_LINE=$line
COMP_POINT=${#line}
read -ra COMP_WORDS <<<"$line"
[[ $line == *' ' ]] && COMP_WORDS+=('')
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMPREPLY=()
"$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
for c in "${COMPREPLY[@]}"; do printf 'offer %s\n' "$c"; done
)QT";

// Loaded into an interactive zsh on a pseudo-terminal: completion enabled
// from $fpath, by sourcing the script, by lines typed into the shell, or
// by ~/.zshrc; and compadd wrapped so that every match zsh would offer,
// and its display text, lands in a file.
constexpr const char* kZshSetup = R"QT(
PS1='' PROMPT='' RPROMPT=''
case $QT_MODE in
    fpath) fpath=($QT_FPATH $fpath); autoload -U compinit && compinit -u -D ;;
    source) autoload -U compinit && compinit -u -D; source $QT_SCRIPT ;;
    typed) source $QT_SCRIPT ;;
    # Whose script: one installed for every user answers the same way.
    rc) autoload +X _quarn-tolvane 2>/dev/null && zmodload zsh/parameter &&
            print -r -- "F ${functions_source[_quarn-tolvane]}" >> $QT_CAPTURE ;;
esac
# Keys typed before the line editor has the terminal would meet the tty's
# own line editing (^U erases them), so the driver waits for this mark.
zle-line-init() { print -rn -- LINE''EDITOR''MARK }
zle -N zle-line-init
compadd() {
    local -a got shown
    local i
    for (( i = 1; i <= $#; i++ )); do
        case ${@[i]} in
            -|--) break ;;
            # Filtering calls add nothing.
            -[OAD]) builtin compadd "$@"; return ;;
            -d) shown=("${(@P)${@[i+1]}}") ;;
        esac
    done
    builtin compadd -O got "$@"
    (( $#got )) && print -rl -- "${got[@]/#/M }" >> $QT_CAPTURE
    (( $#shown )) && print -rl -- "${shown[@]/#/D }" >> $QT_CAPTURE
    builtin compadd "$@"
}
)QT";

// Types the line and a tab into that zsh once its line editor is reading,
// then waits for the completion to finish.
constexpr const char* kZshDriver = R"QT(
zmodload zsh/zpty || exit 3
cd $3 || exit 2
if [[ $QT_MODE == rc ]]; then
    zpty qt zsh -i
    # A user other than root without a startup file of their own meets zsh's
    # menu for new users first; q leaves it and changes nothing, as a new
    # user would.
    if (( EUID != 0 )) && ! [[ -e ~/.zshenv || -e ~/.zprofile || -e ~/.zshrc || -e ~/.zlogin ]]; then
        zpty -r qt out '*Type one of the keys in parentheses*' || exit 6
        zpty -w -n qt q
    fi
else
    zpty qt zsh -f -i
fi
zpty -w qt "source ${(q)1}; print -r -- READY''MARK"
zpty -r qt out '*READYMARK*LINEEDITORMARK*' || exit 4
zpty -w -n qt "$2"$'\t'
zpty -w qt $'\C-u'"print -r -- DONE''MARK"
zpty -r qt out '*DONEMARK*' || exit 5
zpty -d qt
)QT";

// The local scheduling service on a free loopback port, with its data in
// `dir`; stopped on destruction.
class LocalService {
 public:
  explicit LocalService(const std::string& dir) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string db = dir + "/service.db";
    const char* argv[] = {kService.c_str(), "--listen", "127.0.0.1:0", "--db", db.c_str(), nullptr};
    char* envp[] = {nullptr};
    if (posix_spawn(&pid_, kService.c_str(), &actions, nullptr, const_cast<char**>(argv), envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    // Its first line: "listening on http://HOST:PORT".
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    if (const size_t at = line.find("http://"); at != std::string::npos) url_ = trimmed(line.substr(at));
    key_ = trimmed(ReadFile(dir + "/api-key"));
  }
  ~LocalService() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& url() const { return url_; }
  const std::string& key() const { return key_; }

 private:
  static std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  pid_t pid_ = -1;
  std::string url_, key_;
};

// A loopback port that takes connections and never answers.
class SilentPort {
 public:
  SilentPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~SilentPort() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class Shells : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(work());
    WriteFile(work() + "/afile", "");
  }

  std::string home() const { return dir.path() + "/home"; }
  std::string work() const { return dir.path() + "/work"; }

  std::map<std::string, std::string> env(const std::string& binDir) const {
    return {{"HOME", home()},
            {"PATH", binDir + ":/usr/local/bin:/usr/bin:/bin"},
            {"TERM", "dumb"},
            {"LANG", "C.UTF-8"}};
  }
  std::map<std::string, std::string> env() const {
    return env(fs::path(kProgram).parent_path().string());
  }

  // The program's script for `shell`, saved under `file`.
  std::string script(const std::string& shell, const std::string& file,
                     std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"completion", shell};
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessResult r = RunProcess(kProgram, args, env());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string path = dir.path() + "/" + file;
    WriteFile(path, r.out);
    return path;
  }

  // timeout(1)'s status when it had to stop the shell.
  static constexpr int kTimedOut = 124;
  ProcessResult shell(const std::string& tool, std::vector<std::string> args,
                      std::map<std::string, std::string> vars = {}) {
    std::map<std::string, std::string> e = env();
    for (auto& [k, v] : vars) e[k] = v;
    args.insert(args.begin(), {"60", tool});
    return RunProcess(timeout, args, e);
  }

  // Names offered by fish's `complete -C`, one "name<TAB>description" a line.
  static std::set<std::string> fishNames(const std::string& out) {
    std::set<std::string> names;
    for (const auto& l : Lines(out)) names.insert(l.substr(0, l.find('\t')));
    return names;
  }

  // What a shell offered for a line typed up to the cursor.
  struct Offered {
    ProcessResult run;
    std::set<std::string> names;
    std::string shown;      // zsh: the display texts, one a line
    bool filesOff = false;  // bash: file names turned off
    std::string from = {};  // the file the script was loaded from, where asked
  };

  // `mode`: "plain" or "bash-completion" (loaded first).
  Offered bashOffers(const std::string& scriptPath, const std::string& mode, const std::string& line) {
    const std::string driver = dir.path() + "/driver.bash";
    if (!fs::exists(driver)) WriteFile(driver, kBashDriver);
    Offered o{shell(FindTool("bash"), {driver, mode, scriptPath, line, work()}), {}, {}, false};
    for (const auto& l : Lines(o.run.out)) {
      if (l.starts_with("offer ")) o.names.insert(l.substr(6));
      if (l == "compopt +o default") o.filesOff = true;
    }
    return o;
  }

  // `mode`: "fpath" (the script found as _quarn-tolvane in $fpath),
  // "source" (the script sourced), "typed" (the lines in `typed` run in
  // the shell) or "rc" (a new shell that read ~/.zshrc).
  Offered zshOffers(const std::string& mode, const std::string& line,
                    const std::string& typed = "") {
    const std::string fpath = dir.path() + "/fpath";
    const std::string setup = dir.path() + "/setup.zsh";
    const std::string driver = dir.path() + "/driver.zsh";
    if (!fs::exists(driver)) {
      fs::create_directories(fpath);
      script("zsh", "fpath/_quarn-tolvane");
      WriteFile(setup, kZshSetup);
      WriteFile(driver, kZshDriver);
    }
    const std::string capture = dir.path() + "/capture";
    fs::remove(capture);
    Offered o{shell(FindTool("zsh"), {"-f", driver, setup, line, work()},
                    {{"QT_MODE", mode},
                     {"QT_FPATH", fpath},
                     {"QT_SCRIPT", typed.empty() ? fpath + "/_quarn-tolvane" : typed},
                     {"QT_CAPTURE", capture}}),
              {}, {}, false};
    if (fs::exists(capture)) {
      for (const auto& l : Lines(ReadFile(capture))) {
        if (l.starts_with("M ")) o.names.insert(l.substr(2));
        if (l.starts_with("D ")) o.shown += l.substr(2) + "\n";
        if (l.starts_with("F ")) o.from = l.substr(2);
      }
    }
    return o;
  }

  // fish's `complete -C` with the script at `scriptPath` sourced.
  ProcessResult fishCompletes(const std::string& scriptPath, const std::string& line) {
    return shell(FindTool("fish"), {"--no-config", "-c", "cd $argv[3]; and source $argv[1]; and complete -C$argv[2]",
                                    scriptPath, line, work()});
  }

  TempDir dir;
  const std::string timeout = FindTool("timeout");
};

TEST_F(Shells, BashOffersTheProgramsCandidates) {
  const std::string bash = FindTool("bash");
  if (bash.empty()) GTEST_SKIP() << "bash is not installed";
  const std::string scriptPath = script("bash", "quarn-tolvane.bash");

  std::vector<std::string> modes{"plain"};
  if (fs::exists("/usr/share/bash-completion/bash_completion")) modes.push_back("bash-completion");
  for (const auto& mode : modes) {
    for (const auto& t : kTyped) {
      SCOPED_TRACE(mode + ": " + t.line);
      Offered o = bashOffers(scriptPath, mode, t.line);
      ASSERT_EQ(o.run.status, 0) << o.run.err;
      EXPECT_EQ(o.names, t.offered);
      // Without candidates bash would fall back to file names.
      EXPECT_EQ(o.filesOff, t.offered.empty());
    }
  }
}

TEST_F(Shells, ZshOffersTheProgramsCandidatesWithDescriptions) {
  const std::string zsh = FindTool("zsh");
  if (zsh.empty()) GTEST_SKIP() << "zsh is not installed";

  struct Run {
    std::string mode;
    Typed typed;
  };
  std::vector<Run> runs;
  for (const auto& t : kTyped) runs.push_back({"fpath", t});
  runs.push_back({"source", kTyped[4]});

  for (const auto& run : runs) {
    SCOPED_TRACE(run.mode + ": " + run.typed.line);
    Offered o = zshOffers(run.mode, run.typed.line);
    ASSERT_EQ(o.run.status, 0) << o.run.out << o.run.err;
    EXPECT_EQ(o.names, run.typed.offered);
    if (run.typed.offered.contains("results")) {
      EXPECT_NE(o.shown.find("View schedule execution results"), std::string::npos) << o.shown;
    }
  }
}

TEST_F(Shells, FishOffersTheProgramsCandidates) {
  const std::string fish = FindTool("fish");
  if (fish.empty()) GTEST_SKIP() << "fish is not installed";
  const std::string withDesc = script("fish", "with.fish");
  const std::string noDesc = script("fish", "without.fish", {"--no-descriptions"});

  for (const auto& t : kTyped) {
    SCOPED_TRACE(t.line);
    ProcessResult r = fishCompletes(withDesc, t.line);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fishNames(r.out), t.offered) << r.out;
  }

  ProcessResult r = fishCompletes(withDesc, "quarn-tolvane re");
  EXPECT_EQ(r.out,
            "recurring\tManage recurring schedules\nresults\tView schedule execution results\n");
  r = fishCompletes(noDesc, "quarn-tolvane re");
  EXPECT_EQ(r.out, "recurring\nresults\n");
}

// Schedule ids come from the service: the one-time list for onetime get and
// delete, the recurring list for recurring get, newest first. A service that
// is down, or that never answers (the request ends after 2 s), leaves the
// shell with nothing to offer and nothing written to the terminal.
TEST_F(Shells, ScheduleIdsComeFromTheService) {
  const std::string data = dir.path() + "/data";
  fs::create_directories(data);
  LocalService service(data);
  ASSERT_FALSE(service.url().empty()) << "the service did not start";
  auto program = [&](std::vector<std::string> args) {
    ProcessResult r = RunProcess(kProgram, args, env());
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t at = r.out.find("Schedule ID:");
    return at == std::string::npos ? std::string() : r.out.substr(at + 12 + r.out.substr(at + 12).find_first_not_of(' '), 19);
  };
  program({"config", "set-url", service.url()});
  program({"config", "set-api-key", service.key()});
  const std::string first = program({"onetime", "create", "--agent-id", "a", "--message", "first one",
                                     "--execute-at", "in 5 days"});
  const std::string second = program({"onetime", "create", "--agent-id", "a", "--message", "second one",
                                      "--execute-at", "in 6 days"});
  const std::string weekly = program({"recurring", "create", "--agent-id", "a", "--message", "weekly",
                                      "--cron", "every monday at 9am"});
  ASSERT_TRUE(first.starts_with("ot_") && second.starts_with("ot_") && weekly.starts_with("rc_"))
      << first << " " << second << " " << weekly;

  const bool bash = !FindTool("bash").empty(), zsh = !FindTool("zsh").empty(), fish = !FindTool("fish").empty();
  const std::string bashScript = script("bash", "quarn-tolvane.bash");
  const std::string fishScript = script("fish", "quarn-tolvane.fish");
  const std::set<std::string> both{first, second};
  struct Case {
    std::string line;
    std::set<std::string> offered;
  } cases[] = {
      {"quarn-tolvane onetime get ", both},
      {"quarn-tolvane send delete ", both},
      {"quarn-tolvane recurring get ", {weekly}},
      {"quarn-tolvane onetime get " + first.substr(0, 18), {first}},
      {"quarn-tolvane onetime get " + first + " ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    if (bash) {
      Offered o = bashOffers(bashScript, "plain", c.line);
      EXPECT_EQ(o.names, c.offered) << o.run.err;
      EXPECT_EQ(o.run.err, "");
    }
    if (zsh) {
      Offered o = zshOffers("fpath", c.line);
      EXPECT_EQ(o.names, c.offered) << o.run.out << o.run.err;
      if (c.offered.size() == 2) {
        // Newest first, as the program gave them, not sorted.
        EXPECT_LT(o.shown.find("second one"), o.shown.find("first one")) << o.shown;
      }
    }
    if (fish) {
      ProcessResult r = fishCompletes(fishScript, c.line);
      EXPECT_EQ(fishNames(r.out), c.offered) << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
  // Newest first, the message beside the id.
  if (fish) {
    EXPECT_EQ(fishCompletes(fishScript, "quarn-tolvane onetime get ").out,
              second + "\tsecond one\n" + first + "\tfirst one\n");
  }

  struct Down {
    const char* what;
    std::string url;
  };
  SilentPort silent;
  std::vector<Down> downs{{"no service", "http://127.0.0.1:1"}};
  if (bash) downs.push_back({"a service that never answers", silent.url()});
  for (const auto& down : downs) {
    SCOPED_TRACE(down.what);
    program({"config", "set-url", down.url});
    if (bash) {
      Offered o = bashOffers(bashScript, "plain", "quarn-tolvane onetime get ");
      EXPECT_TRUE(o.names.empty());
      EXPECT_TRUE(o.filesOff);
      EXPECT_EQ(o.run.err, "");
    }
    if (down.url == silent.url()) continue;  // once is enough for the 2 s wait
    if (zsh) {
      EXPECT_TRUE(zshOffers("fpath", "quarn-tolvane onetime get ").names.empty());
    }
    if (fish) {
      ProcessResult r = fishCompletes(fishScript, "quarn-tolvane onetime get ");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
    }
  }
}

// The lines each shell's help gives for loading completions into the
// current shell and into every new one, run as written by a new user: a
// HOME holding only what /etc/skel gives, the program on PATH. A new shell
// must then load the script the lines saved in HOME, not merely answer.
TEST_F(Shells, LoadingInstructionsWorkForANewUser) {
  if (fs::exists("/etc/skel")) {
    fs::copy("/etc/skel", home(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  struct Instructions {
    std::string current, everyNew;
  };
  auto instructions = [&](const std::string& sh) {
    ProcessResult r = RunProcess(kProgram, {"completion", sh, "--help"}, env());
    EXPECT_EQ(r.status, 0) << r.err;
    Instructions in;
    std::string* into = nullptr;
    for (const auto& l : Lines(r.out)) {
      if (l.starts_with("To load completions into the current shell")) into = &in.current;
      if (l.starts_with("To load completions into every new shell")) into = &in.everyNew;
      if (l.starts_with("\t") && into != nullptr) *into += l.substr(1) + "\n";
    }
    EXPECT_NE(in.current, "") << r.out;
    EXPECT_NE(in.everyNew, "") << r.out;
    return in;
  };
  const Typed& typed = kTyped[4];  // "quarn-tolvane re": both groups
  const std::string lines = dir.path() + "/typed";

  struct Shell {
    std::string name;
    // What the shell offers once `current` ran in it.
    std::function<Offered(const std::string& current)> inThisShell;
    // Runs the lines for every new shell.
    std::function<ProcessResult(const std::string& everyNew)> save;
    // What a new shell offers.
    std::function<Offered()> inANewShell;
  };
  auto names = [](ProcessResult r) {
    Offered o{r, fishNames(r.out), {}, false};
    return o;
  };
  std::vector<Shell> shells;
  if (!FindTool("bash").empty() && fs::exists("/usr/share/bash-completion/bash_completion")) {
    shells.push_back({"bash",
                      [&](const std::string& current) {
                        WriteFile(lines, current);
                        return bashOffers(lines, "bash-completion", typed.line);
                      },
                      [&](const std::string& everyNew) {
                        return shell(FindTool("bash"), {"-euc", everyNew});
                      },
                      [&] {
                        const std::string driver = dir.path() + "/driver.bash";
                        if (!fs::exists(driver)) WriteFile(driver, kBashDriver);
                        Offered o{shell(FindTool("bash"), {"-i", driver, "new-shell", "", typed.line, work()}),
                                  {}, {}, false};
                        for (const auto& l : Lines(o.run.out)) {
                          if (l.starts_with("offer ")) o.names.insert(l.substr(6));
                          if (l.starts_with("from ")) o.from = l.substr(5);
                        }
                        return o;
                      }});
  }
  if (!FindTool("zsh").empty()) {
    shells.push_back({"zsh",
                      [&](const std::string& current) {
                        WriteFile(lines, current);
                        return zshOffers("typed", typed.line, lines);
                      },
                      [&](const std::string& everyNew) {
                        return shell(FindTool("zsh"), {"-euc", everyNew});
                      },
                      [&] { return zshOffers("rc", typed.line); }});
  }
  if (!FindTool("fish").empty()) {
    shells.push_back({"fish",
                      [&](const std::string& current) {
                        return names(shell(FindTool("fish"), {"-c", "cd $argv[2]\n" + current + "complete -C$argv[1]",
                                                              typed.line, work()}));
                      },
                      [&](const std::string& everyNew) { return shell(FindTool("fish"), {"-c", everyNew}); },
                      [&] {
                        Offered o = names(shell(FindTool("fish"), {"-c", "cd $argv[2]; complete -C$argv[1]",
                                                                   typed.line, work()}));
                        o.from = shell(FindTool("fish"), {"-c", "complete -C'quarn-tolvane ' >/dev/null; functions --details "
                                                                "__quarn_tolvane_candidates"}).out;
                        while (!o.from.empty() && o.from.back() == '\n') o.from.pop_back();
                        return o;
                      }});
  }
  if (shells.empty()) GTEST_SKIP() << "neither bash with bash-completion, zsh nor fish is installed";

  for (const Shell& sh : shells) {
    SCOPED_TRACE(sh.name);
    const Instructions in = instructions(sh.name);
    // Nothing of this user's own is loaded before the lines ran (a script
    // installed for every user may answer already, from elsewhere).
    Offered before = sh.inANewShell();
    ASSERT_NE(before.run.status, kTimedOut) << "timed out: " << before.run.out << before.run.err;
    EXPECT_FALSE(before.from.starts_with(home() + "/"));

    Offered now = sh.inThisShell(in.current);
    EXPECT_EQ(now.names, typed.offered) << in.current << now.run.out << now.run.err;

    ProcessResult saved = sh.save(in.everyNew);
    ASSERT_EQ(saved.status, 0) << in.everyNew << saved.out << saved.err;
    EXPECT_EQ(saved.err, "") << in.everyNew;
    Offered later = sh.inANewShell();
    EXPECT_EQ(later.names, typed.offered) << in.everyNew << later.run.out << later.run.err;
    EXPECT_TRUE(later.from.starts_with(home() + "/")) << "loaded from '" << later.from << "'";
  }
}

TEST_F(Shells, ScriptsAskForTheirKindOfAnswer) {
  for (const char* sh : {"bash", "zsh", "fish", "powershell"}) {
    SCOPED_TRACE(sh);
    const std::string with = ReadFile(script(sh, std::string(sh) + ".with"));
    const std::string without =
        ReadFile(script(sh, std::string(sh) + ".without", {"--no-descriptions"}));
    EXPECT_NE(with.find("__complete"), std::string::npos);
    EXPECT_EQ(with.find("__completeNoDesc"), std::string::npos);
    EXPECT_NE(without.find("__completeNoDesc"), std::string::npos);
    for (const char* key : {"@PROG@", "@IDENT@", "@REQUEST@"}) {
      EXPECT_EQ(with.find(key), std::string::npos) << key;
    }
  }
  // PowerShell is not packaged here: its script must at least register for
  // the program and send it the request.
  const std::string ps = ReadFile(script("powershell", "quarn-tolvane.ps1"));
  EXPECT_NE(ps.find("Register-ArgumentCompleter -Native -CommandName 'quarn-tolvane'"),
            std::string::npos);
  EXPECT_NE(ps.find("& 'quarn-tolvane' '__complete' @arguments"), std::string::npos);
}

}  // namespace
}  // namespace quarn::testing
