// The program's whole command tree run in-process, with its output captured.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "client/client.h"
#include "parser/time_parser.h"

namespace quarn::testing {

struct Outcome {
  cli::RunStatus status;
  std::string out, err;
};

using ClientFactory = std::function<client::Client(std::string baseURL, std::string apiKey)>;

// Runs `args` as one process would with HOME set to `home`, from a fresh
// configuration store of its own. The default client has no transport, so a
// command that gets as far as a request fails visibly.
Outcome RunProgram(const std::vector<std::string>& args, const std::string& home, ClientFactory newClient = {},
                   parser::Instant now = {});

}  // namespace quarn::testing
