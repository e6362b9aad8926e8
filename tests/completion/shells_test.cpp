// The generated completion scripts, loaded into real bash, zsh and fish,
// asking the built program for candidates. The installed layout is tested
// in tests/install.
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "support/process.h"

namespace quarn::testing {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = QUARN_TOLVANE_BIN;

std::string findTool(const std::string& name) {
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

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
source "$script" || exit 4
reg=$(complete -p quarn-tolvane) || exit 5
fn=${reg##*-F }
fn=${fn%% *}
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
// either from $fpath or by sourcing the script, and compadd wrapped so that
// every match zsh would offer, and its display text, lands in a file.
constexpr const char* kZshSetup = R"QT(
PS1='' PROMPT='' RPROMPT=''
[[ $QT_MODE == fpath ]] && fpath=($QT_FPATH $fpath)
autoload -U compinit && compinit -u -D
[[ $QT_MODE == source ]] && source $QT_SCRIPT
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
zpty qt zsh -f -i
zpty -w qt "source ${(q)1}; print -r -- READY''MARK"
zpty -r qt out '*READYMARK*LINEEDITORMARK*' || exit 4
zpty -w -n qt "$2"$'\t'
zpty -w qt $'\C-u'"print -r -- DONE''MARK"
zpty -r qt out '*DONEMARK*' || exit 5
zpty -d qt
)QT";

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
    for (const auto& l : lines(out)) names.insert(l.substr(0, l.find('\t')));
    return names;
  }

  TempDir dir;
  const std::string timeout = findTool("timeout");
};

TEST_F(Shells, BashOffersTheProgramsCandidates) {
  const std::string bash = findTool("bash");
  if (bash.empty()) GTEST_SKIP() << "bash is not installed";
  const std::string scriptPath = script("bash", "quarn-tolvane.bash");
  const std::string driver = dir.path() + "/driver.bash";
  WriteFile(driver, kBashDriver);

  std::vector<std::string> modes{"plain"};
  if (fs::exists("/usr/share/bash-completion/bash_completion")) modes.push_back("bash-completion");
  for (const auto& mode : modes) {
    for (const auto& t : kTyped) {
      SCOPED_TRACE(mode + ": " + t.line);
      ProcessResult r = shell(bash, {driver, mode, scriptPath, t.line, work()});
      ASSERT_EQ(r.status, 0) << r.err;
      std::set<std::string> offered;
      bool filesOff = false;
      for (const auto& l : lines(r.out)) {
        if (l.starts_with("offer ")) offered.insert(l.substr(6));
        if (l == "compopt +o default") filesOff = true;
      }
      EXPECT_EQ(offered, t.offered);
      // Without candidates bash would fall back to file names.
      EXPECT_EQ(filesOff, t.offered.empty());
    }
  }
}

TEST_F(Shells, ZshOffersTheProgramsCandidatesWithDescriptions) {
  const std::string zsh = findTool("zsh");
  if (zsh.empty()) GTEST_SKIP() << "zsh is not installed";
  fs::create_directories(dir.path() + "/fpath");
  const std::string scriptPath = script("zsh", "fpath/_quarn-tolvane");
  const std::string setup = dir.path() + "/setup.zsh";
  const std::string driver = dir.path() + "/driver.zsh";
  WriteFile(setup, kZshSetup);
  WriteFile(driver, kZshDriver);

  struct Run {
    std::string mode;
    Typed typed;
  };
  std::vector<Run> runs;
  for (const auto& t : kTyped) runs.push_back({"fpath", t});
  runs.push_back({"source", kTyped[4]});

  for (const auto& run : runs) {
    SCOPED_TRACE(run.mode + ": " + run.typed.line);
    const std::string capture = dir.path() + "/capture";
    fs::remove(capture);
    ProcessResult r = shell(zsh, {"-f", driver, setup, run.typed.line, work()},
                            {{"QT_MODE", run.mode},
                             {"QT_FPATH", dir.path() + "/fpath"},
                             {"QT_SCRIPT", scriptPath},
                             {"QT_CAPTURE", capture}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::set<std::string> offered;
    std::string shown;
    if (fs::exists(capture)) {
      for (const auto& l : lines(ReadFile(capture))) {
        if (l.starts_with("M ")) offered.insert(l.substr(2));
        if (l.starts_with("D ")) shown += l.substr(2) + "\n";
      }
    }
    EXPECT_EQ(offered, run.typed.offered);
    if (run.typed.offered.contains("results")) {
      EXPECT_NE(shown.find("View schedule execution results"), std::string::npos) << shown;
    }
  }
}

TEST_F(Shells, FishOffersTheProgramsCandidates) {
  const std::string fish = findTool("fish");
  if (fish.empty()) GTEST_SKIP() << "fish is not installed";
  const std::string withDesc = script("fish", "with.fish");
  const std::string noDesc = script("fish", "without.fish", {"--no-descriptions"});
  const char* load = "cd $argv[3]; and source $argv[1]; and complete -C$argv[2]";

  for (const auto& t : kTyped) {
    SCOPED_TRACE(t.line);
    ProcessResult r = shell(fish, {"--no-config", "-c", load, withDesc, t.line, work()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fishNames(r.out), t.offered) << r.out;
  }

  ProcessResult r = shell(fish, {"--no-config", "-c", load, withDesc, "quarn-tolvane re", work()});
  EXPECT_EQ(r.out,
            "recurring\tManage recurring schedules\nresults\tView schedule execution results\n");
  r = shell(fish, {"--no-config", "-c", load, noDesc, "quarn-tolvane re", work()});
  EXPECT_EQ(r.out, "recurring\nresults\n");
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
