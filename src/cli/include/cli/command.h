// A generic command tree: nodes with flags and help texts, command lookup,
// flag parsing, help and usage texts, and the error report of a run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"
#include "common/error.h"
#include "common/text_output.h"

namespace quarn::cli {

class Command;

using Handler = std::function<Status(Command& cmd, const std::vector<std::string>& args)>;
using ArgsRule = std::function<Status(const Command& cmd, const std::vector<std::string>& args)>;
using Hook = std::function<Status()>;

// A word a completion offers and its one-line description.
struct Candidate {
  std::string name;
  std::string description;
};
// Candidates for the next positional word of `cmd`, given the positional
// words already typed and the start of the word being completed. They may
// come from outside: the framework offers, in the order given, at most
// kMaxArgCandidates of those that OffersArg accepts, each with the first
// line of its description. A completer need not make more than that.
using ArgsCompletion = std::function<std::vector<Candidate>(Command& cmd, const std::vector<std::string>& positional,
                                                            std::string_view toComplete)>;
inline constexpr std::size_t kMaxArgCandidates = 100;
// The longest candidate a person could type; a longer one only floods the shell.
inline constexpr std::size_t kMaxArgCandidateBytes = 256;
// A plain word (one the shell need not quote) of at most kMaxArgCandidateBytes
// that begins with `toComplete`.
bool OffersArg(std::string_view name, std::string_view toComplete);

// "accepts %d arg(s), received %d" for any other count.
ArgsRule ExactArgs(int n);
// "unknown command %q for %q" naming the first word and the command's path.
ArgsRule NoArgs();
// "requires at least %d arg(s), only received %d".
ArgsRule MinimumArgs(int n);

enum class FailureKind {
  Reported,    // the framework wrote its report; the caller adds its own line
  Abort,       // a start-up hook failed and said so itself; nothing more is written
  LostOutput,  // the text that was the command's result could not be written;
               // nothing is reported yet, the caller's line is the only one
};

// What a successful run leaves behind, which decides what a failed write to
// standard output means.
enum class Effect {
  // The text written is the whole result (lists, details, help, scripts):
  // losing it (a full disk, a closed or broken pipe) fails the run.
  Prints,
  // Something was changed (a schedule, the settings): the run succeeded and
  // the text only reports it; failing now would invite a second change.
  Changes,
};

struct RunError {
  FailureKind kind;
  Error error;
};
using RunStatus = Expected<void, RunError>;

class Command {
 public:
  Command(std::string use, std::string shortHelp, std::string longHelp = {});

  std::string use;  // name, optionally followed by a space and an argument placeholder
  std::vector<std::string> aliases;
  std::string shortHelp;
  std::string longHelp;
  ArgsRule args;   // empty: any positional words are accepted
  Handler run;     // empty: a group, which only shows its help
  Effect effect = Effect::Prints;  // of `run`; help texts are always Prints
  bool hidden = false;
  bool disableFlagParsing = false;  // every word after the name is positional
  ArgsCompletion completeArgs;      // empty: nothing to offer for positional words

  // Children keep registration order. Returns the added child.
  Command& AddCommand(std::unique_ptr<Command> child);
  std::unique_ptr<Command> RemoveCommand(const Command* child);
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children_; }
  Command* Parent() const { return parent_; }
  Command& Root();
  const Command& Root() const;

  FlagSet& Flags() { return flags_; }
  const FlagSet& Flags() const { return flags_; }
  // The boolean help flag (-h, --help), registered on the first call.
  BoolFlag AttachHelpFlag();

  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(run); }
  // Not hidden, not the root's help command, and runnable or with an
  // available child.
  bool IsAvailable() const;
  bool HasAvailableSubCommands() const;

  std::string UsageText() const;
  std::string HelpText() const;

  // Hooks are kept on the root and run, in order, before the argument rule
  // of every runnable command.
  void OnInitialize(Hook hook);

  // Where the framework and the built-in commands write; the root's streams,
  // set by Execute.
  TextOutput& Out() const;
  TextOutput& Err() const;

  struct Found {
    Command* cmd;
    std::vector<std::string> rest;  // the words left for the found command
  };
  // Finds the command named by `words`, starting here. An unknown command
  // word is an error only when lookup stays at the root.
  Result<Found> Find(const std::vector<std::string>& words);
  // The name or alias under which the last lookup reached this command;
  // empty when no lookup named it.
  const std::string& CalledAs() const { return calledAs_; }

  // Runs this root over the command-line words (without the program name):
  // attaches the help and completion commands, looks the command up and
  // executes it. Failures are reported on `err` as they happen.
  RunStatus Execute(const std::vector<std::string>& words, TextOutput& out, TextOutput& err);

 private:
  Command* findChild(std::string_view name) const;
  RunStatus executeFound(Command& cmd, const std::vector<std::string>& words);
  // A successful run's end: with Prints, the output must have been written.
  RunStatus delivered(Effect effect) const;
  std::string suggestionsFor(std::string_view typed) const;

  Command* parent_ = nullptr;
  std::string calledAs_;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_;
  std::optional<BoolFlag> help_;
  // Root only.
  std::vector<Hook> hooks_;
  Command* helpCommand_ = nullptr;
  Command* transient_ = nullptr;
  TextOutput* out_ = nullptr;
  TextOutput* err_ = nullptr;
};

}  // namespace quarn::cli
