// The generated manual pages against the command tree the program runs and
// the service's --help: one page per command, each rendering cleanly, each
// listing exactly the command's flags.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "cmd/root.h"
#include "support/process.h"

namespace quarn::testing {
namespace {

namespace fs = std::filesystem;
const std::string kManDir = QUARN_MAN_DIR;

// Roff source to the text it prints: font changes dropped, escapes resolved.
std::string plain(std::string s) {
  // Font escapes must go first: the loop below keeps escapes it does not know, so \fB would stay
  // in the text.
  static const std::regex fonts(R"(\\f[BIRP])");
  s = std::regex_replace(s, fonts, "");
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // \- becomes a dash, \e a backslash, \& nothing, and other escapes keep both characters. So
    // \fB\-h\fR comes out as -h. A lone backslash at the end of the text is copied as it is.
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      if (c == '-') out += '-';
      else if (c == 'e') out += '\\';
      else if (c != '&') out += std::string("\\") + c;
      continue;
    }
    out += s[i];
  }
  return out;
}

// The lines of one section (".SH NAME" up to the next ".SH").
std::vector<std::string> section(const std::string& page, const std::string& name) {
  // Lines before the first .SH are dropped, and a page without the section gives an empty vector,
  // which callers use to test for its absence.
  std::vector<std::string> out;
  bool in = false;
  for (const auto& l : Lines(page)) {
    if (l.starts_with(".SH ")) {
      std::string title = l.substr(4);
      // Quotes go so that .SH "SEE ALSO" and an unquoted title compare alike.
      std::erase(title, '"');
      in = title == name;
      continue;
    }
    if (in) out.push_back(l);
  }
  return out;
}

struct PageFlag {
  std::string term;         // "-h, --help" or "--role string", as text
  std::string description;  // the lines after it, joined by LF
};

// The .TP entries of OPTIONS.
std::vector<PageFlag> pageFlags(const std::string& page) {
  std::vector<PageFlag> flags;
  const auto options = section(page, "OPTIONS");
  for (size_t i = 0; i < options.size(); ++i) {
    // The line after .TP is the term. A .TP that ends the section has none and is passed over.
    if (options[i] != ".TP" || i + 1 >= options.size()) continue;
    PageFlag f{plain(options[++i]), {}};
    // Looks one line ahead and stops before the next .TP, so the outer loop's increment lands on
    // it.
    while (i + 1 < options.size() && options[i + 1] != ".TP") {
      const std::string& l = options[++i];
      if (l == ".br") continue;
      f.description += (f.description.empty() ? "" : "\n") + plain(l);
    }
    flags.push_back(f);
  }
  return flags;
}

class Pages : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running on a half-built tree.
  void SetUp() override {
    // The tree as a run builds it, framework commands included.
    root = cmd::NewRootCmd(env);
    ASSERT_TRUE(root->Execute({"--help"}, sink, sink));
    collect(*root);
  }

  // Walks depth first. A hidden command takes its whole subtree out, while a group that cannot run
  // itself is still searched. The command passed in is not added, so the root never gets into
  // runnable.
  void collect(cli::Command& cmd) {
    for (const auto& child : cmd.Commands()) {
      if (child->hidden) continue;
      if (child->Runnable()) runnable.push_back(child.get());
      collect(*child);
    }
  }

  // Turns a path such as "quarn-tolvane onetime create" into quarn-tolvane-onetime-create, the
  // page's file name without its suffix.
  static std::string pageOf(const cli::Command& cmd) {
    std::string path = cmd.CommandPath();
    std::replace(path.begin(), path.end(), ' ', '-');
    return path;
  }

  StringOutput sink;
  term::Console console{sink, sink};
  // Help texts read no configuration: the store never gets a home.
  config::Store store{nullptr};
  cmd::Env env{console, store, [] { return parser::Instant{}; },
               [](std::string, std::string) { return client::Client{}; }};
  std::unique_ptr<cli::Command> root;
  // Borrowed pointers into the tree that root owns.
  std::vector<cli::Command*> runnable;
};

TEST_F(Pages, EveryCommandHasOnePageAndNothingElseHasOne) {
  // The two names given here are not found by collect: the root is not collected, and the service
  // is a separate binary. The three checks below name commands outright, because comparing sets
  // alone would still pass if tree and pages lacked the same command.
  std::set<std::string> expected{"quarn-tolvane", "quarn-tolvane-service"};
  for (const auto* c : runnable) expected.insert(pageOf(*c));
  EXPECT_TRUE(expected.contains("quarn-tolvane-onetime-create"));
  EXPECT_TRUE(expected.contains("quarn-tolvane-completion-bash"));
  EXPECT_TRUE(expected.contains("quarn-tolvane-help"));

  // Each page has to exist twice, as .1 and as .1.gz, and both sets must match in full, so a stale
  // page fails as surely as a missing one.
  std::set<std::string> plainPages, compressed;
  for (const auto& e : fs::directory_iterator(kManDir)) {
    const std::string f = e.path().filename().string();
    if (f.ends_with(".1")) plainPages.insert(f.substr(0, f.size() - 2));
    if (f.ends_with(".1.gz")) compressed.insert(f.substr(0, f.size() - 5));
  }
  EXPECT_EQ(plainPages, expected);
  EXPECT_EQ(compressed, expected);

  // The main page points at every other page.
  const std::string main = ReadFile(kManDir + "/quarn-tolvane.1");
  std::set<std::string> seeAlso;
  for (const auto& l : section(main, "SEE ALSO")) {
    std::smatch m;
    // The captured name may still hold roff escapes, so plain() runs before it is compared. Text
    // after (1), such as a comma, is ignored.
    if (std::regex_search(l, m, std::regex(R"(^\.BR (\S+) \(1\))"))) seeAlso.insert(plain(m[1]));
  }
  // Removed only now, since the directory comparison above needs the main page but the page does
  // not refer to itself.
  expected.erase("quarn-tolvane");
  EXPECT_EQ(seeAlso, expected);
}

TEST_F(Pages, RenderWithoutAWarning) {
  const std::string groff = FindTool("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed";
  for (const auto& e : fs::directory_iterator(kManDir)) {
    if (e.path().extension() != ".1") continue;
    SCOPED_TRACE(e.path().string());
    // -z drops the formatted output and -ww turns on all warnings, so whatever reaches stderr is a
    // complaint about the page.
    ProcessResult r = RunProcess(groff, {"-man", "-ww", "-z", e.path().string()},
                                 {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

// Every page as man shows it in an 80-column terminal: the header is the
// title at both ends with at most the manual's name between them, and the
// footer the source and the title, each part apart from the next; a title
// too long for its line makes the formatter print the parts over each other.
TEST_F(Pages, HeaderAndFooterAreCleanAt80Columns) {
  const std::string man = FindTool("man");
  if (man.empty()) GTEST_SKIP() << "man is not installed";
  size_t pages = 0;
  for (const auto& e : fs::directory_iterator(kManDir)) {
    if (e.path().extension() != ".1") continue;
    ++pages;
    SCOPED_TRACE(e.path().string());
    std::string title = e.path().stem().string();
    std::transform(title.begin(), title.end(), title.begin(), [](unsigned char c) { return std::toupper(c); });
    title += "(1)";
    ProcessResult r = RunProcess(man, {"-l", e.path().string()},
                                 {{"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}, {"MANWIDTH", "80"},
                                  {"HOME", "/nonexistent"}});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (const auto& l : Lines(r.out)) {
      if (!l.empty()) lines.push_back(l);
    }
    ASSERT_GE(lines.size(), 2u);
    for (const std::string& l : {lines.front(), lines.back()}) EXPECT_LE(l.size(), 80u) << l;

    const std::string& head = lines.front();
    ASSERT_GE(head.size(), 2 * title.size() + 1) << head;
    EXPECT_TRUE(head.starts_with(title)) << head;
    EXPECT_TRUE(head.ends_with(title)) << head;
    const std::string centre = head.substr(title.size(), head.size() - 2 * title.size());
    const size_t b = centre.find_first_not_of(' ');
    if (b == std::string::npos) {
      EXPECT_FALSE(centre.empty()) << head;
    } else {
      EXPECT_GT(b, 0u) << head;
      EXPECT_EQ(centre.substr(b, centre.find_last_not_of(' ') + 1 - b), "User Commands") << head;
      EXPECT_EQ(centre.back(), ' ') << head;
    }

    std::smatch m;
    EXPECT_TRUE(std::regex_match(lines.back(), m, std::regex(R"(quarn-tolvane \d+\.\d+\.\d+ +(\S+))")))
        << lines.back();
    EXPECT_EQ(m.size() > 1 ? m[1].str() : "", title) << lines.back();
  }
  EXPECT_GT(pages, runnable.size());
}

TEST_F(Pages, SetAPIKeyPageSaysADashReadsStandardInput) {
  const std::string page = ReadFile(kManDir + "/quarn-tolvane-config-set-api-key.1");
  std::string description;
  for (const auto& l : section(page, "DESCRIPTION")) description += plain(l) + "\n";
  EXPECT_NE(description.find("With - as api-key, the key is read from standard input"), std::string::npos)
      << description;
  EXPECT_NE(description.find("$ quarn-tolvane config set-api-key - <"), std::string::npos) << description;
}

TEST_F(Pages, CommandPagesSayWhatTheHelpSays) {
  for (cli::Command* cmd : runnable) {
    SCOPED_TRACE(cmd->CommandPath());
    // Attached before the flags are read, so that the help flag is among those compared with the
    // page.
    cmd->AttachHelpFlag();
    const std::string page = ReadFile(kManDir + "/" + pageOf(*cmd) + ".1");

    std::string synopsis;
    for (const auto& l : section(page, "SYNOPSIS")) synopsis += (synopsis.empty() ? "" : " ") + plain(l.starts_with(".B ") ? l.substr(3) : l);
    EXPECT_EQ(synopsis, cmd->UseLine());
    const auto name = section(page, "NAME");
    ASSERT_EQ(name.size(), 1u);
    EXPECT_EQ(plain(name[0]), pageOf(*cmd) + " - " + cmd->shortHelp);

    // Flags: the same names, kinds, texts and defaults, in the listing's order.
    std::vector<const cli::Flag*> flags;
    for (const auto& f : cmd->Flags().All()) flags.push_back(&f);
    // Sorts pointers by long name, leaving the command's own flag order alone. The page is then
    // compared by index, so its entries must be alphabetical too.
    std::sort(flags.begin(), flags.end(), [](auto* a, auto* b) { return a->name < b->name; });
    const auto onPage = pageFlags(page);
    // Fatal, because the loop indexes both lists with the same i.
    ASSERT_EQ(onPage.size(), flags.size());
    for (size_t i = 0; i < flags.size(); ++i) {
      const cli::Flag& f = *flags[i];
      // Shorthand h with the name help gives "-h, --help"; without a shorthand only the long form
      // is left. Text flags add " string".
      std::string term = f.shorthand ? std::string("-") + f.shorthand + ", --" + f.name : "--" + f.name;
      if (f.kind == cli::FlagKind::Text) term += " string";
      EXPECT_EQ(onPage[i].term, term);
      std::string text;
      // Indentation of continuation lines is layout for the terminal and is stripped. Each usage
      // line needs a non-space character, or substr throws.
      for (const auto& l : Lines(f.usage)) text += (text.empty() ? "" : "\n") + l.substr(l.find_first_not_of(' '));
      // Only text flags with a non-empty default get a Default line.
      if (f.kind == cli::FlagKind::Text && !f.defValue.empty()) text += "\nDefault: " + f.defValue;
      EXPECT_EQ(onPage[i].description, text);
    }
  }
}

TEST_F(Pages, AliasesAndRelatedPages) {
  const std::string page = ReadFile(kManDir + "/quarn-tolvane-onetime-create.1");
  // Three names for the group (onetime, send, message) times two for the command (create, send)
  // make six paths; without the page's own, onetime create, five aliases remain.
  std::set<std::string> aliases;
  for (const auto& l : section(page, "ALIASES")) {
    if (plain(l).starts_with("quarn-tolvane ")) aliases.insert(plain(l));
  }
  EXPECT_EQ(aliases, (std::set<std::string>{"quarn-tolvane onetime send", "quarn-tolvane send create",
                                             "quarn-tolvane send send", "quarn-tolvane message create",
                                             "quarn-tolvane message send"}));
  EXPECT_TRUE(section(ReadFile(kManDir + "/quarn-tolvane-results-get.1"), "ALIASES").empty());

  // Compared with the macros left in, so the order and the comma between entries count as well.
  std::string seeAlso;
  for (const auto& l : section(ReadFile(kManDir + "/quarn-tolvane-results-get.1"), "SEE ALSO")) seeAlso += plain(l) + "\n";
  EXPECT_EQ(seeAlso, ".BR quarn-tolvane (1),\n.BR quarn-tolvane-results-list (1)\n");
}

TEST_F(Pages, ServicePageListsTheServicesFlags) {
  ProcessResult help = RunProcess(QUARN_SERVICE_BIN, {"--help"}, {{"HOME", "/nonexistent"}});
  ASSERT_EQ(help.status, 0) << help.err;
  // Every flag line of the help: an indented word starting with a dash.
  std::set<std::string> fromHelp, fromPage;
  // Captures "-x", "--name" or "-x, --name" and stops before a value placeholder or the
  // description.
  const std::regex flagLine(R"(^\s+(-[-\w]+(?:, --[-\w]+)?))");
  for (const auto& l : Lines(help.out)) {
    std::smatch m;
    if (std::regex_search(l, m, flagLine)) fromHelp.insert(m[1]);
  }
  // Without this, a pattern that matched nothing would agree with a page that listed nothing.
  ASSERT_FALSE(fromHelp.empty());
  const std::string page = ReadFile(kManDir + "/quarn-tolvane-service.1");
  // Cuts the term at the first space after the long name, so "-x, --name string" becomes "-x,
  // --name". Searching from "--" skips the space after the comma.
  for (const auto& f : pageFlags(page)) fromPage.insert(f.term.substr(0, f.term.find(' ', f.term.find("--"))));
  EXPECT_EQ(fromPage, fromHelp);
  EXPECT_EQ(plain(section(page, "SYNOPSIS").front()), ".B quarn-tolvane-service");
}

}  // namespace
}  // namespace quarn::testing
