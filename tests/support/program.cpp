#include "support/program.h"

#include "cmd/root.h"
#include "config/config.h"

namespace quarn::testing {

Outcome RunProgram(const std::vector<std::string>& args, const std::string& home, ClientFactory newClient,
                   parser::Instant now) {
  config::Store store(home.c_str());
  StringOutput out, err;
  term::Console console{out, err};
  if (!newClient) newClient = [](std::string, std::string) { return client::Client{}; };
  cmd::Env env{console, store, [now] { return now; }, std::move(newClient)};
  auto status = cmd::Execute(env, args);
  return {std::move(status), out.str(), err.str()};
}

}  // namespace quarn::testing
