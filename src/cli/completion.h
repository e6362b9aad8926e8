// Shell completion: the scripts and the hidden request command they call.
#pragma once

#include <memory>
#include <string_view>

#include "cli/command.h"
#include "common/error.h"
#include "common/text_output.h"

namespace quarn::cli {

// The completion script for `shell` ("bash", "zsh", "fish", "powershell"),
// parameterised with the root's name.
Status WriteCompletionScript(std::string_view shell, const Command& root, TextOutput& out,
                             bool descriptions);

// The hidden "__complete" command (alias "__completeNoDesc"), or nullptr
// when there is none. Execute keeps it only when lookup ends at it.
std::unique_ptr<Command> NewCompletionRequestCommand(const Command& root);

}  // namespace quarn::cli
