// The program's real command tree over arbitrary command lines: lookup, flag
// parsing, help and usage texts, the start-up hook and the handlers.
//
// Input: one mode byte, then words separated by NUL bytes. Mode bit 0 gives
// HOME a configuration with an API key and makes the last word the body the
// fake service answers with (bits 1-3 pick its status); otherwise HOME is a
// new installation and service handlers stop at Validate. Bits 4 and 5 turn
// on colour and East Asian widths; bit 6 makes both streams terminals, where
// no control character may arrive but the success line's own colour. No
// request ever leaves the process.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "records/types.h"
#include "cmd/root.h"
#include "config/config.h"
#include "fuzz_util.h"
#include "term/visible.h"

namespace {

using namespace quarn;
using fuzz::Violated;

constexpr long kStatuses[] = {200, 201, 204, 400, 401, 404, 500, 302};
constexpr std::string_view kBaseURL = "http://127.0.0.1:9";

struct Exchange {
  int requests = 0;
  long status = 200;
  std::string body;
};

class CannedTransport : public http::Transport {
 public:
  explicit CannedTransport(Exchange& x) : x_(x) {}
  Result<http::HTTPResponse> Do(const http::HTTPRequest& req) override {
    if (++x_.requests > 1) Violated("a command made more than one request", req.url);
    if (req.url.rfind(kBaseURL, 0) != 0) Violated("request outside the configured base URL", req.url);
    if (req.body) {
      // What the client sends must be a body the service can read.
      bool ok = req.url.ends_with("/schedules/one-time")    ? records::DecodeOneTimeScheduleCreate(*req.body).has_value()
                : req.url.ends_with("/schedules/recurring") ? records::DecodeRecurringScheduleCreate(*req.body).has_value()
                                                            : false;
      if (!ok) Violated("request body the service cannot decode", req.url + "\n" + *req.body);
    }
    return http::HTTPResponse{x_.status, x_.body};
  }

 private:
  Exchange& x_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::vector<std::string> words = fuzz::SplitAtNul(fuzz::AsText(data + 1, size - 1));
  const bool configured = mode & 1;

  Exchange exchange;
  exchange.status = kStatuses[(mode >> 1) & 7];
  if (configured) {
    exchange.body = std::move(words.back());
    words.pop_back();
  }

  const std::string& home = fuzz::FuzzHome();
  fuzz::ClearHome();
  if (configured) {
    fuzz::WriteConfigFile("config.yaml", "api_key: fuzz-key\nbase_url: " + std::string(kBaseURL) + "\n");
  }
  config::Store store(home.c_str());

  StringOutput out, errText;
  const bool terminal = mode & 0x40;
  term::VisibleOutput visibleErr(errText);
  TextOutput& err = terminal ? static_cast<TextOutput&>(visibleErr) : errText;
  term::Console console{out, err};
  console.colour = mode & 0x10;
  console.eastAsian = mode & 0x20;
  console.outTerminal = terminal;
  const parser::Instant now = std::chrono::sys_days{std::chrono::year{2025} / 11 / 12} + std::chrono::hours{19} +
                              std::chrono::minutes{30} + std::chrono::milliseconds{45600};
  cmd::Env env{
      console,
      store,
      [now] { return now; },
      [&exchange](std::string baseURL, std::string apiKey) {
        return client::Client{std::move(baseURL), std::move(apiKey), std::make_unique<CannedTransport>(exchange)};
      },
  };

  auto status = cmd::Execute(env, words);
  // For reading a saved input: QUARN_FUZZ_ECHO=1 build-fuzz/fuzz_cli FILE
  static const bool echo = std::getenv("QUARN_FUZZ_ECHO") != nullptr;
  if (echo) std::fprintf(stderr, "--- stdout\n%s--- stderr\n%s---\n", out.str().c_str(), errText.str().c_str());
  if (!status) {
    // Handlers print nothing before their last possible failure.
    if (!out.str().empty()) Violated("a failing command wrote to standard output", out.str());
    if (errText.str().empty()) Violated("a failure was reported nowhere", status.error().error.message);
  }
  if (terminal) {
    std::string shown = out.str();
    for (std::string_view colour : {"\x1b[32m", "\x1b[0m"}) {
      for (std::size_t at; (at = shown.find(colour)) != std::string::npos;) shown.erase(at, colour.size());
    }
    if (term::HasControls(shown)) Violated("a control character reached the terminal", out.str());
    if (term::HasControls(errText.str())) Violated("a control character reached the terminal", errText.str());
  }
  return 0;
}
