#include "common/ascii.h"

#include <gtest/gtest.h>

namespace quarn::ascii {
namespace {

// Every byte, against the classes written out by hand: bytes from 0x80 on
// and the neighbours of each range must fall outside.
TEST(Ascii, ClassesOverEveryByte) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool digit = b >= '0' && b <= '9';
    const bool upper = b >= 'A' && b <= 'Z';
    const bool lower = b >= 'a' && b <= 'z';
    EXPECT_EQ(IsDigit(c), digit) << b;
    EXPECT_EQ(IsAlpha(c), upper || lower) << b;
    EXPECT_EQ(IsAlnum(c), digit || upper || lower) << b;
    const int hex = digit ? b - '0' : (b >= 'a' && b <= 'f') ? b - 'a' + 10 : (b >= 'A' && b <= 'F') ? b - 'A' + 10 : -1;
    EXPECT_EQ(HexValue(c), hex) << b;
    EXPECT_EQ(IsHex(c), hex >= 0) << b;
    EXPECT_EQ(Lower(c), upper ? static_cast<char>(b + 32) : c) << b;
    EXPECT_EQ(Upper(c), lower ? static_cast<char>(b - 32) : c) << b;
  }
  EXPECT_EQ(Lower("Content-TYPE \xc3\x84"), "content-type \xc3\x84");
}

}  // namespace
}  // namespace quarn::ascii
