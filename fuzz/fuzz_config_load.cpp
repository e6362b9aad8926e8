// Start-up with arbitrary bytes in config.yaml: InitConfig, Load, Validate.
#include <cstdint>
#include <string>

#include "config/config.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& home = quarn::fuzz::FuzzHome();
  quarn::fuzz::ClearHome();
  quarn::fuzz::WriteConfigFile("config.yaml", quarn::fuzz::AsText(data, size));

  quarn::config::Store store(home.c_str());
  auto init = store.InitConfig();
  if (!init) {
    if (init.error().message.empty()) quarn::fuzz::Violated("InitConfig failed without a message", "");
    return 0;
  }
  if (auto cfg = store.Load(); cfg) (void)cfg->Validate();
  return 0;
}
