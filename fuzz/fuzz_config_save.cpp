// The two setters with arbitrary texts on a new installation: whatever the
// saved file holds must load back as exactly the texts that were set.
// The first byte splits the rest into the API key and the base URL.
#include <cstdint>
#include <string>

#include "config/config.h"
#include "fuzz_util.h"

using quarn::fuzz::Violated;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = quarn::fuzz::AsText(data + 1, size - 1);
  const size_t cut = rest.empty() ? 0 : data[0] % (rest.size() + 1);
  const std::string key(rest.substr(0, cut));
  const std::string url(rest.substr(cut));

  const std::string& home = quarn::fuzz::FuzzHome();
  quarn::fuzz::ClearHome();
  quarn::config::Store store(home.c_str());
  if (!store.InitConfig()) Violated("InitConfig failed on a new installation", "");
  // Texts YAML cannot carry (invalid UTF-8, some control characters) may be refused.
  if (!store.SetAPIKey(key)) return 0;
  if (!store.SetBaseURL(url)) return 0;

  // The next process.
  quarn::config::Store next(home.c_str());
  auto init = next.InitConfig();
  if (!init) Violated("saved file does not read back", key + "\n" + url + "\n" + init.error().message);
  auto cfg = next.Load();
  if (!cfg) Violated("saved file does not load", key + "\n" + url + "\n" + cfg.error().message);
  if (cfg->APIKey != key) Violated("api_key changed on the way through the file", key + "\n->\n" + cfg->APIKey);
  if (cfg->BaseURL != url) Violated("base_url changed on the way through the file", url + "\n->\n" + cfg->BaseURL);
  return 0;
}
