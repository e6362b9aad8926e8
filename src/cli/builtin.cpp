#include "builtin.h"

#include <string>

#include "completion.h"
#include "completion_scripts.h"
#include "common/quote.h"

namespace quarn::cli {
namespace {

// One row per child of "completion". The name is both the child's command word and the key for
// CompletionScriptTemplate, so a new row needs a matching branch there or its command fails when
// run.
struct Shell {
  const char* name;
  // Loading instructions; every @PROG@ becomes the program's name.
  const char* instructions;
};

constexpr Shell kShells[] = {
    {"bash",
     "Generate the autocompletion script for bash.\n"
     "\n"
     "The script needs the bash-completion package; install it with your\n"
     "system's package manager if it is missing.\n"
     "\n"
     "To load completions into the current shell:\n"
     "\n"
     "\tsource <(@PROG@ completion bash)\n"
     "\n"
     "To load completions into every new shell, save the script once in the\n"
     "bash-completion directory of your user:\n"
     "\n"
     "\tmkdir -p ~/.local/share/bash-completion/completions\n"
     "\t@PROG@ completion bash > ~/.local/share/bash-completion/completions/@PROG@\n"
     "\n"
     "The change takes effect in shells started afterwards.\n"},
    {"zsh",
     "Generate the autocompletion script for zsh.\n"
     "\n"
     "To load completions into the current shell (the first line enables\n"
     "completion, which zsh leaves off until compinit has run):\n"
     "\n"
     "\tautoload -U compinit && compinit\n"
     "\tsource <(@PROG@ completion zsh)\n"
     "\n"
     "To load completions into every new shell, save the script once in a\n"
     "directory of your own, and have ~/.zshrc put that directory in $fpath\n"
     "and then enable completion:\n"
     "\n"
     "\tmkdir -p ~/.local/share/zsh/site-functions\n"
     "\t@PROG@ completion zsh > ~/.local/share/zsh/site-functions/_@PROG@\n"
     "\techo 'fpath=(~/.local/share/zsh/site-functions $fpath)' >> ~/.zshrc\n"
     "\techo 'autoload -U compinit && compinit' >> ~/.zshrc\n"
     "\n"
     "If ~/.zshrc runs compinit already, put the fpath line above that line\n"
     "instead of adding both.\n"
     "\n"
     "The change takes effect in shells started afterwards.\n"},
    {"fish",
     "Generate the autocompletion script for fish.\n"
     "\n"
     "To load completions into the current shell:\n"
     "\n"
     "\t@PROG@ completion fish | source\n"
     "\n"
     "To load completions into every new shell, save the script once in the\n"
     "completions directory of your user:\n"
     "\n"
     "\tmkdir -p ~/.config/fish/completions\n"
     "\t@PROG@ completion fish > ~/.config/fish/completions/@PROG@.fish\n"
     "\n"
     "The change takes effect in shells started afterwards.\n"},
    {"powershell",
     "Generate the autocompletion script for powershell.\n"
     "\n"
     "To load completions into the current shell:\n"
     "\n"
     "\t@PROG@ completion powershell | Out-String | Invoke-Expression\n"
     "\n"
     "To load completions into every new shell, add that line to your\n"
     "PowerShell profile (the file named by $PROFILE), creating it if need be:\n"
     "\n"
     "\tNew-Item -ItemType Directory -Force (Split-Path $PROFILE) | Out-Null\n"
     "\tAdd-Content $PROFILE '@PROG@ completion powershell | Out-String | Invoke-Expression'\n"
     "\n"
     "The change takes effect in shells started afterwards.\n"},
};

}  // namespace

std::unique_ptr<Command> NewHelpCommand(const Command& root) {
  auto help = std::make_unique<Command>(
      "help [command]", "Help about any command",
      "Help provides help for any command in the application.\nSimply type " + root.Name() +
          " help [path to command] for full details.");
  // No words end the lookup at the root, which prints the root's own help. Only an unmatched word
  // at the top fails; deeper ones stay in rest and are ignored, so "help completion nosuch" shows
  // the help of "completion".
  help->run = [](Command& self, const std::vector<std::string>& args) -> Status {
    Command& top = self.Root();
    auto found = top.Find(args);
    if (!found) {
      // The message is complete here. A failed Status would make executeFound print a second
      // report, with the usage of "help" itself.
      self.Err() << "Unknown help topic " << QuoteList(args) << "\n" << top.UsageText();
      return {};
    }
    // The described command may never have run, and without this its usage text would lack the
    // help flag.
    found->cmd->AttachHelpFlag();
    self.Out() << found->cmd->HelpText();
    return {};
  };
  return help;
}

std::unique_ptr<Command> NewCompletionCommand(const Command& root) {
  const std::string name = root.Name();
  auto group = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      "Generate the autocompletion script for " + name +
          " for the specified shell.\nSee each sub-command's help for details on how to use the "
          "generated script.\n");
  for (const Shell& shell : kShells) {
    auto child = std::make_unique<Command>(
        shell.name, std::string("Generate the autocompletion script for ") + shell.name,
        FillTemplate(shell.instructions, {{"@PROG@", name}}));
    child->args = NoArgs();
    const BoolFlag noDescriptions = child->Flags().Bool("no-descriptions", false, "disable completion descriptions");
    child->run = [shellName = std::string(shell.name), noDescriptions](
                     Command& self, const std::vector<std::string>&) -> Status {
      return WriteCompletionScript(shellName, self.Root(), self.Out(), !noDescriptions.Value());
    };
    group->AddCommand(std::move(child));
  }
  return group;
}

}  // namespace quarn::cli
