#include "completion.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "completion_scripts.h"
#include "common/ascii.h"
#include "common/concat.h"
#include "common/quote.h"

namespace quarn::cli {
namespace {

constexpr std::string_view kRequest = "__complete";
constexpr std::string_view kRequestNoDesc = "__completeNoDesc";

std::string directiveNames(unsigned directive) {
  if (directive == 0) return "CompletionDefault";
  std::string names;
  auto add = [&](const char* name) {
    if (!names.empty()) names += ", ";
    names += name;
  };
  if ((directive & kDirectiveError) != 0) add("CompletionError");
  if ((directive & kDirectiveNoFiles) != 0) add("CompletionNoFiles");
  if ((directive & kDirectiveKeepOrder) != 0) add("CompletionKeepOrder");
  return names;
}

// A description must fit on the candidate's line after its tab.
std::string firstLine(std::string_view text) {
  std::string line(text.substr(0, text.find('\n')));
  std::replace(line.begin(), line.end(), '\t', ' ');
  return line;
}

bool isHelpCommand(const Command& cmd) {
  const Command* parent = cmd.Parent();
  return parent != nullptr && parent->Parent() == nullptr && cmd.Runnable() &&
         cmd.Name() == "help";
}

// Each offered child once: by its name when that fits the prefix, otherwise
// by the first alias that does (so "s" offers "send" for "onetime").
void addCommandCandidates(const Command& cmd, std::string_view prefix,
                          std::vector<Candidate>& out) {
  for (const auto& child : cmd.Commands()) {
    if (!child->IsAvailable() && !isHelpCommand(*child)) continue;
    const std::string name = child->Name();
    if (name.starts_with(prefix)) {
      out.push_back({name, firstLine(child->shortHelp)});
      continue;
    }
    for (const auto& alias : child->aliases) {
      if (alias.starts_with(prefix)) {
        out.push_back({alias, firstLine(child->shortHelp)});
        break;
      }
    }
  }
}

// What the words after the found command say about the word being
// completed, read with the same rules as flag parsing.
struct FlagScan {
  bool valuePending = false;  // the last word is a text flag still without its value
  bool afterDashes = false;   // "--" was given: every later word is positional
  std::vector<const Flag*> given;
  std::vector<std::string> positional;
};

FlagScan scanFlags(const FlagSet& flags, const std::vector<std::string>& words) {
  FlagScan scan;
  FlagScanner scanner(flags, words);
  while (auto step = scanner.Next()) {
    switch (step->kind) {
      case FlagStep::Kind::Positional:
        scan.positional.emplace_back(step->text);
        break;
      case FlagStep::Kind::EndOfFlags:
        scan.afterDashes = true;
        return scan;
      case FlagStep::Kind::Value:
        scan.given.push_back(step->flag);
        break;
      case FlagStep::Kind::MissingValue:
        scan.given.push_back(step->flag);
        scan.valuePending = true;
        break;
      case FlagStep::Kind::Bad:
        break;  // a word being typed may be wrong; the rest still counts
    }
  }
  return scan;
}

void addFlagCandidates(const FlagSet& flags, const FlagScan& scan, std::string_view prefix,
                       std::vector<Candidate>& out) {
  for (const Flag& f : flags.All()) {
    if (std::find(scan.given.begin(), scan.given.end(), &f) != scan.given.end()) continue;
    const std::string description = firstLine(f.usage);
    const std::string longForm = "--" + f.name;
    if (longForm.starts_with(prefix)) out.push_back({longForm, description});
    if (f.shorthand != 0) {
      const std::string shortForm = std::string("-") + f.shorthand;
      if (shortForm.starts_with(prefix)) out.push_back({shortForm, description});
    }
  }
}

// Names go into shell code unquoted, so only plain file-name characters.
bool plainName(std::string_view name) {
  if (name.empty() || name[0] == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return ascii::IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '+';
  });
}

// What the command's own completion offers for a positional word: each
// plain word once (a name the shell would have to quote could run as code
// once the line is entered), in the order given, which the shells keep, and
// no more than a shell can sensibly show.
unsigned addArgCandidates(Command& cmd, const std::vector<std::string>& positional, std::string_view prefix,
                          std::vector<Candidate>& out) {
  const std::vector<Candidate> offered = cmd.completeArgs(cmd, positional, prefix);
  const size_t first = out.size();
  std::unordered_set<std::string_view> seen;  // views into `offered`
  for (const Candidate& c : offered) {
    if (out.size() - first == kMaxArgCandidates) break;
    if (!OffersArg(c.name, prefix) || !seen.insert(c.name).second) continue;
    out.push_back({c.name, firstLine(c.description)});
  }
  return out.size() > first ? kDirectiveKeepOrder : 0;
}

// The candidates for the last of `args`, the words before it naming the
// command from the root.
unsigned collectCandidates(Command& root, const std::vector<std::string>& args,
                           std::vector<Candidate>& out) {
  const std::string& word = args.back();
  const std::vector<std::string> before(args.begin(), args.end() - 1);
  auto found = root.Find(before);
  if (!found) return kDirectiveError;

  Command& cmd = *found->cmd;
  cmd.AttachHelpFlag();
  const FlagScan scan = scanFlags(cmd.Flags(), found->rest);
  // Flag values and positional arguments are ids and free texts: nothing
  // to offer, and file names would be wrong too.
  if (scan.valuePending || scan.afterDashes) return kDirectiveNoFiles;
  if (word.starts_with("-")) {
    if (word.find('=') == std::string::npos) addFlagCandidates(cmd.Flags(), scan, word, out);
    return kDirectiveNoFiles;
  }
  if (isHelpCommand(cmd)) {
    auto topic = root.Find(scan.positional);
    if (!topic) return kDirectiveError;
    addCommandCandidates(*topic->cmd, word, out);
    return kDirectiveNoFiles;
  }
  addCommandCandidates(cmd, word, out);
  unsigned directive = kDirectiveNoFiles;
  if (cmd.completeArgs) directive |= addArgCandidates(cmd, scan.positional, word, out);
  return directive;
}

Status answerRequest(Command& self, const std::vector<std::string>& args) {
  const bool descriptions = self.CalledAs() != kRequestNoDesc;
  std::vector<Candidate> candidates;
  const unsigned directive = collectCandidates(self.Root(), args, candidates);

  std::string text;
  for (const Candidate& c : candidates) {
    text += c.name;
    if (descriptions && !c.description.empty()) text += "\t" + c.description;
    text += "\n";
  }
  text += Concat({":", std::to_string(directive), "\n"});
  self.Out() << text;
  self.Err() << "Completion ended with directive: " << directiveNames(directive) << "\n";
  return {};
}

std::string identifierFor(std::string_view name) {
  std::string ident(name);
  for (char& c : ident) {
    if (!ascii::IsAlnum(c) && c != '_') c = '_';
  }
  return ident;
}

}  // namespace

bool OffersArg(std::string_view name, std::string_view toComplete) {
  return name.size() <= kMaxArgCandidateBytes && plainName(name) && name.starts_with(toComplete);
}

Status WriteCompletionScript(std::string_view shell, const Command& root, TextOutput& out,
                             bool descriptions) {
  auto text = CompletionScriptTemplate(shell);
  if (!text) return Fail("no completion script for shell " + Quote(shell));
  const std::string name = root.Name();
  if (!plainName(name)) {
    return Fail("cannot write a completion script for the program name " + Quote(name));
  }
  const std::string ident = identifierFor(name);
  out << FillTemplate(*text, {{"@PROG@", name}, {"@IDENT@", ident}, {"@REQUEST@", descriptions ? kRequest : kRequestNoDesc}});
  return {};
}

std::unique_ptr<Command> NewCompletionRequestCommand(const Command&) {
  auto cmd = std::make_unique<Command>(
      std::string(kRequest) + " [command-line]",
      "Request shell completion candidates for the given command line",
      "Answers the completion scripts: one candidate per line, then \":\" and the directive.\n"
      "Called as " + std::string(kRequestNoDesc) + " it leaves out the descriptions.");
  cmd->aliases = {std::string(kRequestNoDesc)};
  cmd->hidden = true;
  cmd->disableFlagParsing = true;
  cmd->args = MinimumArgs(1);
  cmd->run = answerRequest;
  return cmd;
}

}  // namespace quarn::cli
