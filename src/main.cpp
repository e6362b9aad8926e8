#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "client/client.h"
#include "cmd/root.h"
#include "term/colour.h"
#include "term/console.h"

namespace {

const char* readEnv(const char* name) { return std::getenv(name); }

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  quarn::term::Console console{std::cout, std::cerr};
  console.colour = quarn::term::DecideColour(readEnv, isatty(STDOUT_FILENO) == 1);

  quarn::cmd::Env env{
      console,
      [] { return quarn::parser::Instant(std::chrono::system_clock::now()); },
      [](std::string baseURL, std::string apiKey) {
#ifdef QUARN_HAVE_CLIENT
        return quarn::client::NewClient(std::move(baseURL), std::move(apiKey));
#else
        // Built without the client library: a client without a transport.
        return quarn::client::Client{std::move(baseURL), std::move(apiKey), nullptr};
#endif
      },
  };

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto result = quarn::cmd::Execute(env, args);
  int status = 0;
  if (!result) {
    if (result.error().kind != quarn::cli::FailureKind::Abort) {
      std::cerr << "Error: " << result.error().error.message << "\n";
    }
    status = 1;
  }
  std::cout.flush();
  std::cerr.flush();
  return status;
}
