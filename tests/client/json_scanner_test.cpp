#include "client/json_scanner.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace quarn::client {
namespace {

// The vectorised search finds what its scalar definition finds: every byte
// class at every position of a block and across block edges, from every
// start.
TEST(FindSpecial, AgreesWithItsScalarForm) {
  const std::string specials = std::string("\"\\\x00\x01\x1f\x7f\x80\xc3\xff", 9);
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text(static_cast<std::size_t>(random() % 70), 'a');
    for (auto& c : text) c = static_cast<char>(' ' + random() % 95);
    const int marks = static_cast<int>(random() % 3);
    for (int k = 0; k < marks && !text.empty(); ++k)
      text[random() % text.size()] = specials[random() % specials.size()];
    const char* end = text.data() + text.size();
    for (std::size_t from = 0; from <= text.size(); ++from)
      ASSERT_EQ(FindSpecial(text.data() + from, end) - text.data(), FindSpecialScalar(text.data() + from, end) - text.data())
          << round << " from " << from;
  }
}

}  // namespace
}  // namespace quarn::client
