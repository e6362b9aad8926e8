// Start-up with arbitrary bytes in config.yaml: InitConfig, Load, Validate.
#include <cstdint>
#include <string>

#include "config/config.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quarn::fuzz::FuzzHome();
  quarn::fuzz::ClearHome();
  quarn::fuzz::WriteConfigFile("config.yaml", quarn::fuzz::AsText(data, size));

  // Inputs share one process, so the store is reset before InitConfig to keep an earlier input's
  // settings out of this run.
  quarn::config::ResetStoreForTesting();
  auto init = quarn::config::InitConfig();
  if (!init) {
    if (init.error().message.empty()) quarn::fuzz::Violated("InitConfig failed without a message", "");
    return 0;
  }
  // Arbitrary bytes may well fail to load or validate, so neither outcome counts as a violation.
  if (auto cfg = quarn::config::Load(); cfg) (void)cfg->Validate();
  return 0;
}
