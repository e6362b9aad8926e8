#include <gtest/gtest.h>

#include "internal.h"

namespace quarn::parser {
namespace {

TEST(TextTest, DigitRunsSaturate) {
  EXPECT_EQ(readDigits("0009"), 9);
  EXPECT_EQ(readDigits("9223372036854775806"), 9223372036854775806);
  EXPECT_EQ(readDigits("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(readDigits("9223372036854775808"), INT64_MAX);
  EXPECT_EQ(readDigits("99999999999999999999"), INT64_MAX);
}

}  // namespace
}  // namespace quarn::parser
