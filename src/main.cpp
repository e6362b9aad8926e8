#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "client/client.h"
#include "cmd/root.h"
#include "common/text_output.h"
#include "term/colour.h"
#include "term/console.h"
#include "term/visible.h"
#include "term/width.h"

namespace {

const char* readEnv(const char* name) { return std::getenv(name); }

}  // namespace

int main(int argc, char** argv) {
  quarn::TextOutput& out = quarn::StandardOutput();
  // Error lines may quote what a service sent; on a terminal they are
  // written with control characters made visible.
  quarn::term::VisibleOutput visibleErr(quarn::StandardError());
  quarn::TextOutput& err = isatty(STDERR_FILENO) == 1 ? static_cast<quarn::TextOutput&>(visibleErr)
                                                      : quarn::StandardError();
  const bool outTerminal = isatty(STDOUT_FILENO) == 1;
  quarn::term::Console console{out, err};
  console.colour = quarn::term::DecideColour(readEnv, outTerminal);
  console.outTerminal = outTerminal;
  console.in = STDIN_FILENO;
  console.eastAsian = quarn::term::DecideEastAsian(readEnv);

  quarn::cmd::Env env{
      console,
      [] { return quarn::parser::Instant(std::chrono::system_clock::now()); },
      [](std::string baseURL, std::string apiKey) {
        return quarn::client::NewClient(std::move(baseURL), std::move(apiKey));
      },
      [](std::string baseURL, std::string apiKey, std::chrono::milliseconds timeout) {
        return quarn::client::Client{std::move(baseURL), std::move(apiKey), quarn::client::NewHTTPTransport(timeout)};
      },
  };

  int status = 0;
  // Errors are values; only running out of memory (or a library's own
  // exception) is thrown, and it ends the command like any other error.
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto result = quarn::cmd::Execute(env, args);
    if (!result) {
      if (result.error().kind != quarn::cli::FailureKind::Abort) {
        err << "Error: " << result.error().error.message << "\n";
      }
      status = 1;
    }
  } catch (const std::bad_alloc&) {
    err << "Error: out of memory\n";
    status = 1;
  } catch (const std::exception& e) {
    err << "Error: " << e.what() << "\n";
    status = 1;
  }
  out.flush();
  err.flush();
  return status;
}
