// A saved key must never leave a file that the next start-up cannot read:
// the emitter accepted UTF-8 sequences for surrogates and for code points
// above U+10FFFF, wrote them as \u/\U escapes, and every later command then
// failed in its start-up hook, config set-api-key included.
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/process.h"

namespace quarn::config {
namespace {

TEST(ConfigSaveRegression, SavedKeyReadsBackOrIsRefused) {
  const std::string keys[] = {
      "\xf5\x91\x91\x99",  // lead byte beyond U+10FFFF
      "\xf4\x90\x80\x80",  // U+110000
      "\xed\xa0\x80",      // a UTF-16 surrogate
      "ok\xed\xbf\xbfok",
  };
  for (const std::string& key : keys) {
    quarn::testing::TempDir home;
    Store store(home.path().c_str());
    ASSERT_TRUE(store.InitConfig());
    const bool saved = store.SetAPIKey(key).has_value();

    // The next process.
    Store next(home.path().c_str());
    auto init = next.InitConfig();
    if (!init) {
      ADD_FAILURE() << "after saving key " << ::testing::PrintToString(key) << ": " << init.error().message;
      continue;
    }
    if (saved) {
      auto cfg = next.Load();
      ASSERT_TRUE(cfg);
      EXPECT_EQ(cfg->APIKey, key);
    }
  }
}

}  // namespace
}  // namespace quarn::config
