#include "cli/command.h"

#include <gtest/gtest.h>


namespace quarn::cli {
namespace {

// A small tree of the same shapes the program uses: a group with an alias
// and children, a leaf with flags, a hidden leaf.
struct Tree {
  std::unique_ptr<Command> root = std::make_unique<Command>("prog", "A program");
  int hookRuns = 0;
  // Returned by the hook on each run; a test sets it to a failure before Run to make
  // initialisation fail.
  Status hookResult;
  std::string ran;
  std::vector<std::string> ranArgs;
  StringOutput out, err;

  Tree() {
    auto record = [this](Command& cmd, const std::vector<std::string>& args) -> Status {
      ran = cmd.CommandPath();
      ranArgs = args;
      return {};
    };
    auto alpha = std::make_unique<Command>("alpha", "Alpha things", "All about alpha");
    alpha->aliases = {"al"};
    auto run = std::make_unique<Command>("run [thing]", "Run a thing");
    run->aliases = {"go"};
    run->args = ExactArgs(1);
    run->run = record;
    alpha->AddCommand(std::move(run));
    auto list = std::make_unique<Command>("list", "List things");
    list->run = record;
    alpha->AddCommand(std::move(list));
    root->AddCommand(std::move(alpha));

    auto beta = std::make_unique<Command>("beta", "Beta thing");
    beta->Flags().Bool("dry", false, "Do nothing");
    const StringFlag name = beta->Flags().String("name", "", "A name");
    beta->run = [this, name](Command& cmd, const std::vector<std::string>& args) -> Status {
      ran = cmd.CommandPath() + " name=" + name.Value();
      ranArgs = args;
      if (!args.empty() && args[0] == "fail") return Fail("beta failed");
      return {};
    };
    root->AddCommand(std::move(beta));

    auto secret = std::make_unique<Command>("a-rather-long-secret", "Hidden");
    secret->hidden = true;
    secret->run = record;
    root->AddCommand(std::move(secret));

    root->OnInitialize([this] {
      ++hookRuns;
      return hookResult;
    });
  }

  RunStatus Run(const std::vector<std::string>& words) {
    out.clear();
    err.clear();
    return root->Execute(words, out, err);
  }
};

// Find works before flags are parsed, so a word after a flag without = is passed over as its
// value: in "--name beta run", beta is skipped and run is the unknown command. "--name=x" and the
// cluster "-ab" take no following word, and nothing after "--" is looked up. Under alpha an
// unknown word ends the search and stays in `rest`; at the root it is an error. Argument rules
// play no part, so "al go" is found without its required argument.
TEST(Lookup, FindsCommandsAmongFlagWords) {
  struct Case {
    std::vector<std::string> words;
    std::string path;  // or the error message
    std::vector<std::string> rest;
  } cases[] = {
      {{}, "prog", {}},
      {{"alpha", "run", "x"}, "prog alpha run", {"x"}},
      {{"al", "go"}, "prog alpha run", {}},
      {{"alpha", "--x", "v", "run", "y"}, "prog alpha run", {"--x", "v", "y"}},
      {{"-z", "alpha", "alpha", "list"}, "prog alpha list", {"-z", "alpha"}},
      {{"--dry", "x", "beta"}, "prog beta", {"--dry", "x"}},
      {{"beta", "--dry", "alpha"}, "prog beta", {"--dry", "alpha"}},
      {{"beta", "--name", "alpha"}, "prog beta", {"--name", "alpha"}},
      {{"alpha", "bogus", "run"}, "prog alpha", {"bogus", "run"}},
      {{"--", "alpha"}, "prog", {"--", "alpha"}},
      {{"-h", "alpha"}, "prog", {"-h", "alpha"}},
      {{"--help", "alpha"}, "prog", {"--help", "alpha"}},
      {{"--name=x", "", "alpha"}, "prog alpha", {"--name=x", ""}},
      {{"-ab", "beta"}, "prog beta", {"-ab"}},
      {{"a-rather-long-secret"}, "prog a-rather-long-secret", {}},
      // No prefix matching, and names are case-sensitive.
      {{"alp"}, "unknown command \"alp\" for \"prog\"\n\nDid you mean this?\n\talpha\n", {}},
      {{"ALPHA"}, "unknown command \"ALPHA\" for \"prog\"\n\nDid you mean this?\n\talpha\n", {}},
      {{"--name", "beta", "run"}, "unknown command \"run\" for \"prog\"", {}},
  };
  for (const auto& c : cases) {
    Tree t;
    auto got = t.root->Find(c.words);
    // For a failed lookup `path` holds the expected message, and `rest` is not compared.
    if (!got) {
      EXPECT_EQ(got.error().message, c.path);
      continue;
    }
    EXPECT_EQ(got->cmd->CommandPath(), c.path);
    EXPECT_EQ(got->rest, c.rest) << c.path;
  }
}

// Covers swapped letters, a different case, a prefix and a wrong first letter. "a" must offer
// alpha alone, though the hidden command also starts with it. The words go through Run, and "comp"
// must offer completion, which Tree does not add itself.
TEST(Lookup, Suggestions) {
  struct Case {
    std::string word;
    std::string block;
  } cases[] = {
      {"alpah", "\n\nDid you mean this?\n\talpha\n"},
      {"Bet", "\n\nDid you mean this?\n\tbeta\n"},
      {"comp", "\n\nDid you mean this?\n\tcompletion\n"},
      {"a", "\n\nDid you mean this?\n\talpha\n"},
      {"xeta", "\n\nDid you mean this?\n\tbeta\n"},
      {"hlep", ""},  // the help command is never offered
      {"hel", ""},
      {"a-rather-long-secre", ""},  // nor a hidden one
      {"zzzzzz", ""},
  };
  for (const auto& c : cases) {
    Tree t;
    EXPECT_FALSE(t.Run({c.word}));
    std::string message = "unknown command \"" + c.word + "\" for \"prog\"" + c.block;
    // An unknown command prints a one-line hint to --help, not the full usage that a failure
    // inside a found command prints.
    EXPECT_EQ(t.err.str(), "Error: " + message + "\nRun 'prog --help' for usage.\n");
  }
}

// With no words the root, which has no handler, prints its help and succeeds without running the
// hook. The completion and help entries are not added by Tree.
TEST(Execute, RootHelpListsBuiltinsSortedAndPadded) {
  Tree t;
  ASSERT_TRUE(t.Run({}));
  // Padding follows the longest child name, hidden ones included.
  EXPECT_EQ(t.out.str(),
            "A program\n"
            "\n"
            "Usage:\n"
            "  prog [command]\n"
            "\n"
            "Available Commands:\n"
            "  alpha                Alpha things\n"
            "  beta                 Beta thing\n"
            "  completion           Generate the autocompletion script for the specified shell\n"
            "  help                 Help about any command\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for prog\n"
            "\n"
            "Use \"prog [command] --help\" for more information about a command.\n");
  EXPECT_EQ(t.err.str(), "");
  EXPECT_EQ(t.hookRuns, 0);
}

TEST(Execute, ArgumentRuleFailureReportsUsage) {
  Tree t;
  auto got = t.Run({"al", "go"});
  ASSERT_FALSE(got);
  // Reported goes with an error already written to err; compare Abort in
  // HookFailureAbortsSilently, where err stays empty.
  EXPECT_EQ(got.error().kind, FailureKind::Reported);
  EXPECT_EQ(got.error().error.message, "accepts 1 arg(s), received 0");
  EXPECT_EQ(t.err.str(),
            "Error: accepts 1 arg(s), received 0\n"
            "Usage:\n"
            "  prog alpha run [thing] [flags]\n"
            "\n"
            "Aliases:\n"
            "  run, go\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for run\n"
            "\n");
  EXPECT_EQ(t.out.str(), "");
  EXPECT_EQ(t.hookRuns, 1);  // the hook comes before the argument rule
  EXPECT_EQ(t.ran, "");
}

// Help wins over the argument rule: "a b" would break ExactArgs(1) for run, yet its help is shown.
// A group without a handler, such as alpha, shows its help and ignores the words left over.
TEST(Execute, HelpFlagAndGroupsSkipHookAndRule) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> helpOf;  // path words of the command whose help shows
  } cases[] = {
      {{"alpha", "run", "-h"}, {"alpha", "run"}},
      {{"alpha", "run", "a", "b", "--help=true"}, {"alpha", "run"}},
      {{"alpha", "bogus", "words"}, {"alpha"}},
      {{"-h", "alpha"}, {}},
      {{"--", "alpha"}, {}},
  };
  for (const auto& c : cases) {
    Tree t;
    ASSERT_TRUE(t.Run(c.words)) << c.words[0];
    // The expected text is taken after Run from the same tree, so it reflects the commands and
    // flags as that run left them.
    EXPECT_EQ(t.out.str(), t.root->Find(c.helpOf)->cmd->HelpText()) << c.words[0];
    EXPECT_EQ(t.err.str(), "");
    EXPECT_EQ(t.hookRuns, 0);
    EXPECT_EQ(t.ran, "");
  }
}

// The bad flag is reported although -h stands before it, so all flags have to be parsed before
// help is considered.
TEST(Execute, FlagErrorsComeBeforeHelp) {
  Tree t;
  ASSERT_FALSE(t.Run({"alpha", "run", "-h", "--bogus"}));
  EXPECT_TRUE(t.err.str().starts_with("Error: unknown flag: --bogus\nUsage:\n")) << t.err.str();
  EXPECT_EQ(t.out.str(), "");
}

// A flag given before the command name still reaches beta, and the later --name=n2 replaces n1.
// --dry is a Bool and takes no value, so the positionals are p and q.
TEST(Execute, HandlerGetsPositionalsAndFlags) {
  Tree t;
  ASSERT_TRUE(t.Run({"--name", "n1", "beta", "p", "--dry", "--name=n2", "q"}));
  EXPECT_EQ(t.ran, "prog beta name=n2");
  EXPECT_EQ(t.ranArgs, (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(t.hookRuns, 1);

  // Runs on the same tree, so the hook count is checked before this point. An error returned by a
  // handler is followed by the usage, like an argument error.
  ASSERT_FALSE(t.Run({"beta", "fail"}));
  EXPECT_TRUE(t.err.str().starts_with("Error: beta failed\nUsage:\n  prog beta [flags]\n"));
}

// A failing hook stops the run before the handler. Its message is in the returned error and
// nothing is printed, which leaves the reporting to the caller.
TEST(Execute, HookFailureAbortsSilently) {
  Tree t;
  t.hookResult = Fail("no config");
  auto got = t.Run({"beta"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, FailureKind::Abort);
  EXPECT_EQ(got.error().error.message, "no config");
  EXPECT_EQ(t.err.str(), "");
  EXPECT_EQ(t.ran, "");
  // Help needs no hook.
  EXPECT_TRUE(t.Run({"beta", "-h"}));
}

// The help command resolves aliases like a normal call, but unlike the -h flag it does run the
// hook.
TEST(HelpCommand, ShowsTopicOrUnknownTopic) {
  Tree t;
  ASSERT_TRUE(t.Run({"help", "al", "go"}));
  EXPECT_EQ(t.hookRuns, 1);
  EXPECT_EQ(t.out.str(),
            "Run a thing\n\nUsage:\n  prog alpha run [thing] [flags]\n\nAliases:\n  run, go\n\n"
            "Flags:\n  -h, --help   help for run\n");

  // An unknown topic still counts as success, with the message and usage on err. Topics are quoted
  // in backquotes, except that one containing a backquote gets double quotes.
  ASSERT_TRUE(t.Run({"help", "bogus", "x`y"}));
  EXPECT_EQ(t.out.str(), "");
  // The root has no help flag in this run, so its usage has no Flags part.
  EXPECT_EQ(t.err.str(),
            "Unknown help topic [`bogus` \"x`y\"]\n"
            "Usage:\n"
            "  prog [command]\n"
            "\n"
            "Available Commands:\n"
            "  alpha                Alpha things\n"
            "  beta                 Beta thing\n"
            "  completion           Generate the autocompletion script for the specified shell\n"
            "  help                 Help about any command\n"
            "\n"
            "Use \"prog [command] --help\" for more information about a command.\n");

  ASSERT_TRUE(t.Run({"help"}));
  EXPECT_TRUE(t.out.str().starts_with("A program\n\nUsage:\n"));
}

// A shell name is a leaf, so an extra word is an error naming its full path, while completion
// alone acts as a group and prints its help to out.
TEST(Completion, ShellsTakeNoWordsAndAreListed) {
  Tree t;
  ASSERT_FALSE(t.Run({"completion", "bash", "extra"}));
  EXPECT_TRUE(t.err.str().starts_with(
      "Error: unknown command \"extra\" for \"prog completion bash\"\nUsage:\n"));
  EXPECT_NE(t.err.str().find("  prog completion bash [flags]\n"), std::string::npos);
  EXPECT_NE(t.err.str().find("      --no-descriptions   disable completion descriptions\n"),
            std::string::npos);

  ASSERT_TRUE(t.Run({"completion"}));
  EXPECT_NE(t.out.str().find("Generate the autocompletion script for prog for the specified shell.\n"
                             "See each sub-command's help for details on how to use the generated "
                             "script.\n\nUsage:\n  prog completion [command]\n\nAvailable Commands:\n"
                             "  bash        Generate the autocompletion script for bash\n"
                             "  fish        Generate the autocompletion script for fish\n"
                             "  powershell  Generate the autocompletion script for powershell\n"
                             "  zsh         Generate the autocompletion script for zsh\n"),
            std::string::npos)
      << t.out.str();
}

// Both runs use one tree, so built-in commands added again on the second run would show up as a
// count of 2.
TEST(Execute, RepeatedRunsKeepOneHelpAndCompletion) {
  Tree t;
  ASSERT_TRUE(t.Run({}));
  ASSERT_TRUE(t.Run({"help"}));
  int helps = 0, completions = 0;
  for (const auto& c : t.root->Commands()) {
    helps += c->Name() == "help";
    completions += c->Name() == "completion";
  }
  EXPECT_EQ(helps, 1);
  EXPECT_EQ(completions, 1);
}

}  // namespace
}  // namespace quarn::cli
