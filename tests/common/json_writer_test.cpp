#include "common/json_writer.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quarn::json {
namespace {

std::string put(std::string_view s) {
  std::string out(JSONStringRoom(s), '\0');
  char* end = PutJSONString(out.data(), s);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

// Plain runs are copied sixteen bytes at a time: every text that needs an
// escape (or is multi-byte) must come out the same at any offset into such
// a block and across its end, whatever surrounds it.
TEST(PutJSONString, EveryEscapeAtEveryOffsetOfABlock) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\"", R"(\")"},         {"\\", R"(\\)"},         {"\n", R"(\n)"},
      {"\t", R"(\t)"},         {"<", R"(\u003c)"},      {">", R"(\u003e)"},
      {"&", R"(\u0026)"},      {std::string(1, '\0'), R"(\u0000)"},
      {"\x1f", R"(\u001f)"},   {"\x7f", "\x7f"},        {" ", " "},
      {"é", "é"},              {"日", "日"},            {"😀", "😀"},
      {"\u2028", R"(\u2028)"}, {"\u2029", R"(\u2029)"}, {"\xff", R"(\ufffd)"},
      {"\xe2\x82", R"(\ufffd\ufffd)"},                  {"\xc0\x80", R"(\ufffd\ufffd)"},
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before <= 33; ++before) {
      for (std::size_t after : {0, 1, 15, 16, 17}) {
        const std::string pad(before, 'a'), tail(after, 'z');
        EXPECT_EQ(put(pad + c.in + tail), "\"" + pad + c.want + tail + "\"") << before << " " << after << " " << c.in;
      }
    }
  }
}

TEST(PutJSONString, TheRoomIsEnoughAndAppendWritesTheSame) {
  for (std::size_t n : {0, 1, 15, 16, 17, 100}) {
    const std::string worst(n, '\x01');
    EXPECT_EQ(put(worst).size(), JSONStringRoom(worst));
    std::string appended = "x";
    AppendJSONString(appended, worst + "é<");
    EXPECT_EQ(appended, "x" + put(worst + "é<"));
  }
}

}  // namespace
}  // namespace quarn::json
