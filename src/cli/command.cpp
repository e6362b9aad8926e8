#include "cli/command.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "builtin.h"
#include "completion.h"
#include "edit_distance.h"
#include "common/concat.h"
#include "common/quote.h"
#include "common/utf8.h"

namespace quarn::cli {

ArgsRule ExactArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Status {
    if (static_cast<int>(args.size()) != n) {
      return Fail("accepts " + std::to_string(n) + " arg(s), received " +
                  std::to_string(args.size()));
    }
    return {};
  };
}

ArgsRule NoArgs() {
  // Find rejects unknown words only at the root, so this rule catches them deeper down: "x" after
  // "prog completion bash" is reported as an unknown command for that path.
  return [](const Command& cmd, const std::vector<std::string>& args) -> Status {
    if (!args.empty()) {
      return Fail("unknown command " + Quote(args[0]) + " for " + Quote(cmd.CommandPath()));
    }
    return {};
  };
}

// The completion request depends on MinimumArgs(1): its handler reads the last argument without
// checking that there is one.
ArgsRule MinimumArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Status {
    if (static_cast<int>(args.size()) < n) {
      return Fail("requires at least " + std::to_string(n) + " arg(s), only received " +
                  std::to_string(args.size()));
    }
    return {};
  };
}

Command::Command(std::string use, std::string shortHelp, std::string longHelp)
    : use(std::move(use)), shortHelp(std::move(shortHelp)), longHelp(std::move(longHelp)) {}

// The child must not be null. It keeps a raw pointer to this command, which therefore must stay at
// its address while it has children. The returned reference survives later additions, because the
// vector moves only the owning pointers.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

// Ownership passes to the caller, so ignoring the result destroys the command, as Execute does
// with its old helpers. A pointer that is not a direct child yields null and changes nothing.
std::unique_ptr<Command> Command::RemoveCommand(const Command* child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [&](const auto& c) { return c.get() == child; });
  if (it == children_.end()) return nullptr;
  std::unique_ptr<Command> removed = std::move(*it);
  children_.erase(it);
  removed->parent_ = nullptr;
  return removed;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

const Command& Command::Root() const {
  const Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

BoolFlag Command::AttachHelpFlag() {
  if (!help_) help_ = flags_.Bool("help", false, "help for " + Name(), 'h');
  return *help_;
}

std::string Command::Name() const { return use.substr(0, use.find(' ')); }

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ == nullptr ? use : parent_->CommandPath() + " " + use;
  if (!flags_.Empty() && use.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

bool Command::IsAvailable() const {
  if (hidden) return false;
  // Only the root's helpCommand_ is ever set, so the parent must be a root for the comparison to
  // mean anything. Keeping help out here means that it alone does not make a root look like a
  // group.
  if (parent_ != nullptr && parent_->parent_ == nullptr && parent_->helpCommand_ == this) {
    return false;
  }
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(),
                     [](const auto& c) { return c->IsAvailable(); });
}

std::string Command::UsageText() const {
  std::string u = "Usage:\n";
  const bool withChildren = HasAvailableSubCommands();
  if (Runnable()) u += "  " + UseLine() + "\n";
  if (withChildren) u += "  " + CommandPath() + " [command]\n";
  if (!aliases.empty()) {
    u += "\nAliases:\n  " + Name();
    for (const auto& a : aliases) u += ", " + a;
    u += "\n";
  }
  if (withChildren) {
    // The name column is at least 11 wide and grows with the longest child name, hidden ones
    // included, so resize never cuts a name. "completion" (10) gets one space of padding plus the
    // separator.
    size_t pad = 11;
    for (const auto& c : children_) pad = std::max(pad, c->Name().size());
    std::vector<const Command*> listed;
    for (const auto& c : children_) {
      // IsAvailable is false for the root's help command, so it has to be let in by name.
      if (c->IsAvailable() || c->Name() == "help") listed.push_back(c.get());
    }
    std::stable_sort(listed.begin(), listed.end(), [](const Command* a, const Command* b) {
      return a->Name() < b->Name();
    });
    u += "\nAvailable Commands:\n";
    for (const Command* c : listed) {
      std::string name = c->Name();
      name.resize(pad, ' ');
      u += "  " + name + " " + c->shortHelp + "\n";
    }
  }
  if (!flags_.Empty()) u += "\nFlags:\n" + flags_.Usages();
  if (withChildren) {
    u += "\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.\n";
  }
  return u;
}

std::string Command::HelpText() const {
  std::string text = longHelp.empty() ? shortHelp : longHelp;
  // Long texts may end in newlines, as the completion instructions do; trimming first leaves
  // exactly one blank line before the usage.
  while (!text.empty() && std::string_view(" \t\n\v\f\r").find(text.back()) != std::string_view::npos) {
    text.pop_back();
  }
  if (!text.empty()) text += "\n\n";
  return text + UsageText();
}

// The root is looked up now, not at run time: a hook registered before its command joins the tree
// stays on that command and is not run by the real root.
void Command::OnInitialize(Hook hook) { Root().hooks_.push_back(std::move(hook)); }

TextOutput& Command::Out() const {
  const Command& root = Root();
  return root.out_ != nullptr ? *root.out_ : StandardOutput();
}

TextOutput& Command::Err() const {
  const Command& root = Root();
  return root.err_ != nullptr ? *root.err_ : StandardError();
}

Command* Command::findChild(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->Name() == name) return c.get();
    if (std::find(c->aliases.begin(), c->aliases.end(), name) != c->aliases.end()) return c.get();
  }
  return nullptr;
}

std::string Command::suggestionsFor(std::string_view typed) const {
  const std::string want = utf8::ToLower(typed);
  std::string names;
  for (const auto& c : children_) {
    if (!c->IsAvailable()) continue;
    const std::string name = utf8::ToLower(c->Name());
    // "compl" is five edits from "completion" but still matches as a prefix; a swapped or missing
    // letter falls within the distance of 2.
    if (EditDistance(want, name) <= 2 || name.starts_with(want)) names += Concat({"\t", c->Name(), "\n"});
  }
  if (names.empty()) return names;
  return "\n\nDid you mean this?\n" + names;
}

// Each round removes just the matched command word, so flags typed before it stay in rest for the
// found command to parse. For {"completion", "bash", "x"} the walk ends at "bash" with {"x"} left.
// The name or alias typed is recorded on each node passed, which is how the completion request
// tells its two names apart.
Result<Command::Found> Command::Find(const std::vector<std::string>& words) {
  Command* cmd = this;
  std::vector<std::string> rest = words;
  for (;;) {
    long i = FirstCommandWord(cmd->Flags(), rest);
    if (i < 0) break;
    Command* child = cmd->findChild(rest[static_cast<size_t>(i)]);
    if (child == nullptr) break;
    child->calledAs_ = rest[static_cast<size_t>(i)];
    rest.erase(rest.begin() + i);
    cmd = child;
  }
  if (cmd->parent_ == nullptr) {
    long i = FirstCommandWord(cmd->Flags(), rest);
    if (i >= 0) {
      const std::string& word = rest[static_cast<size_t>(i)];
      return Fail("unknown command " + Quote(word) + " for " + Quote(cmd->CommandPath()) +
                  cmd->suggestionsFor(word));
    }
  }
  return Found{cmd, std::move(rest)};
}

RunStatus Command::Execute(const std::vector<std::string>& words, TextOutput& out,
                           TextOutput& err) {
  out_ = &out;
  err_ = &err;

  // The help command is always the last child.
  if (helpCommand_ != nullptr) RemoveCommand(helpCommand_);
  helpCommand_ = &AddCommand(NewHelpCommand(*this));
  if (std::none_of(children_.begin(), children_.end(),
                   [](const auto& c) { return c->Name() == "completion"; })) {
    AddCommand(NewCompletionCommand(*this));
  }
  // A completion request that ran earlier is still attached. The new one must be in the tree
  // before Find, or its name would be reported as unknown.
  if (transient_ != nullptr) RemoveCommand(transient_);
  transient_ = nullptr;
  if (auto request = NewCompletionRequestCommand(*this)) transient_ = &AddCommand(std::move(request));

  auto found = Find(words);
  // Removing it leaves found valid, since erasing from children_ moves pointers and not the
  // commands themselves.
  if (transient_ != nullptr && (!found || found->cmd != transient_)) {
    RemoveCommand(transient_);
    transient_ = nullptr;
  }
  if (!found) {
    err << "Error: " << found.error().message << "\n";
    err << "Run '" << CommandPath() << " --help' for usage.\n";
    return std::unexpected(RunError{FailureKind::Reported, found.error()});
  }
  return executeFound(*found->cmd, found->rest);
}

RunStatus Command::delivered(Effect effect) const {
  if (effect == Effect::Changes) return {};
  TextOutput& out = Out();
  out.flush();
  if (!out.failed()) return {};
  std::string message = "failed to write to standard output";
  if (out.failure() != 0) message.append(": ").append(std::strerror(out.failure()));
  return std::unexpected(RunError{FailureKind::LostOutput, Error{std::move(message)}});
}

RunStatus Command::executeFound(Command& cmd, const std::vector<std::string>& words) {
  auto report = [&](Error&& e) -> RunStatus {
    Err() << "Error: " << e.message << "\n" << cmd.UsageText() << "\n";
    return std::unexpected(RunError{FailureKind::Reported, std::move(e)});
  };

  const BoolFlag help = cmd.AttachHelpFlag();
  std::vector<std::string> positional;
  if (cmd.disableFlagParsing) {
    positional = words;
  } else {
    auto parsed = cmd.flags_.Parse(words);
    if (!parsed) return report(std::move(parsed).error());
    positional = std::move(*parsed);
    if (help.Value()) {
      Out() << cmd.HelpText();
      return delivered(Effect::Prints);
    }
  }
  if (!cmd.Runnable()) {
    Out() << cmd.HelpText();
    return delivered(Effect::Prints);
  }
  for (const Hook& hook : hooks_) {
    if (auto st = hook(); !st) return std::unexpected(RunError{FailureKind::Abort, st.error()});
  }
  if (cmd.args) {
    if (auto st = cmd.args(cmd, positional); !st) return report(std::move(st).error());
  }
  if (auto st = cmd.run(cmd, positional); !st) return report(std::move(st).error());
  return delivered(cmd.effect);
}

}  // namespace quarn::cli
