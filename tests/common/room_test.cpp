#include "common/room.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// A reply's rooms go on huge pages only where rounding each of the two up
// to a 2 MiB page still keeps the process under the bound a reply may take;
// where the length is not known, past the first 2 MiB.
TEST(ReplyHugeFrom, OnlyWhereTheRoundingFitsTheBound) {
  constexpr std::size_t kMiB = 1u << 20;
  struct Case {
    std::size_t length, resident, want;
  } cases[] = {
      {2 * kMiB, 3 * kMiB, 0},                               // a small list in a small process
      {2 * kMiB, 5 * kMiB, 0},                               // 5 + 2 + 4 = 11 = 3 + 8
      {2 * kMiB, 5 * kMiB + 4096, Room::kNoHugePages},       // a page more
      {2 * kMiB, 9 * kMiB, Room::kNoHugePages},              // TLS loaded
      {200 * 1024, 9 * kMiB, Room::kNoHugePages},
      {22 * kMiB, 9 * kMiB, 0},                              // 9 + 22 + 4 <= 33 + 8
      {0, 3 * kMiB, 2 * kMiB},                               // not announced
      {0, 90 * kMiB, 2 * kMiB},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(ReplyHugeFrom(k.length, k.resident), k.want) << k.length << " in " << k.resident;
  }
}

}  // namespace
}  // namespace quarn
