#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "cmd/root.h"
#include "common/civil_time.h"
#include "common/text_output.h"
#include "config/config.h"
#include "term/colour.h"
#include "term/console.h"
#include "term/visible.h"
#include "term/width.h"

namespace {

const char* readEnv(const char* name) { return std::getenv(name); }

// Standard output is flushed before every request, so that a reader has
// all that was written before the process waits on the service.
class FlushFirst final : public quarn::http::Transport {
 public:
  FlushFirst(std::unique_ptr<quarn::http::Transport> inner, quarn::TextOutput& out)
      : inner_(std::move(inner)), out_(out) {}
  quarn::Result<quarn::http::HTTPResponse> Do(const quarn::http::HTTPRequest& request) override {
    out_.flush();
    return inner_->Do(request);
  }

 private:
  std::unique_ptr<quarn::http::Transport> inner_;
  quarn::TextOutput& out_;
};

quarn::client::Client flushingFirst(quarn::client::Client c, quarn::TextOutput& out) {
  c.HTTPClient = std::make_unique<FlushFirst>(std::move(c.HTTPClient), out);
  return c;
}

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

  // The process's one configuration store; the start-up hook prepares it.
  quarn::config::Store store(readEnv("HOME"));

  quarn::cmd::Env env{
      console,
      store,
      quarn::civil::Now,
      [&out](std::string baseURL, std::string apiKey) {
        return flushingFirst(quarn::client::NewClient(std::move(baseURL), std::move(apiKey)), out);
      },
      [&out](std::string baseURL, std::string apiKey, std::chrono::milliseconds timeout) {
        return flushingFirst(
            {std::move(baseURL), std::move(apiKey), quarn::http::NewHTTPTransport(timeout)}, out);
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
