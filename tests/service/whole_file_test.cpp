#include "service/whole_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"

namespace quarn::service {
namespace {

using quarn::testing::ReadFile;
using quarn::testing::TempDir;
using quarn::testing::WriteFile;

mode_t modeOf(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

size_t entries(const std::string& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(WholeFile, CreatesAPrivateFileOnceAndNeverOverwritesIt) {
  TempDir dir;
  const std::string path = dir.path() + "/api-key";
  // Larger than one write may take.
  const std::string big(3 << 20, 'k');
  auto made = CreateWholeFile(path, big);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made, Made::Created);
  EXPECT_EQ(ReadFile(path), big);
  EXPECT_EQ(modeOf(path), 0600u);

  auto again = CreateWholeFile(path, "other\n");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, Made::Existed);
  EXPECT_EQ(ReadFile(path), big);
  EXPECT_EQ(entries(dir.path()), 1u);  // nothing left beside it
}

// Of starts racing to create the same file, one wins and the rest see its
// contents whole.
TEST(WholeFile, OfRacingCreatorsExactlyOneWins) {
  TempDir dir;
  const std::string path = dir.path() + "/api-key";
  constexpr int kRacers = 8;
  std::vector<Result<Made>> made(kRacers);
  std::vector<std::thread> racers;
  for (int i = 0; i < kRacers; ++i) {
    racers.emplace_back([&, i] { made[i] = CreateWholeFile(path, std::string(100000, static_cast<char>('a' + i))); });
  }
  for (auto& t : racers) t.join();
  int winner = -1;
  for (int i = 0; i < kRacers; ++i) {
    ASSERT_TRUE(made[i]) << made[i].error().message;
    if (*made[i] == Made::Created) {
      EXPECT_EQ(winner, -1) << "two creators won";
      winner = i;
    }
  }
  ASSERT_NE(winner, -1);
  EXPECT_EQ(ReadFile(path), std::string(100000, static_cast<char>('a' + winner)));
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(WholeFile, CreateDirsMakesEveryMissingParentPrivate) {
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  ASSERT_TRUE(CreateDirs(dir.path() + "/a/b/c"));
  for (const char* d : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(modeOf(dir.path() + d), 0700u) << d;
  EXPECT_EQ(modeOf(dir.path()), 0755u);  // an existing directory is left as it is
  EXPECT_TRUE(CreateDirs(dir.path() + "/a/b/c"));
}

TEST(WholeFile, WhatCannotBeCreatedFailsAndLeavesNothing) {
  TempDir dir;
  WriteFile(dir.path() + "/file", "x");
  struct Case {
    std::string path;
    bool dir;
    const char* says;
  } cases[] = {
      {dir.path() + "/missing/key", false, "No such file or directory"},
      {dir.path() + "/file/key", false, "Not a directory"},
      {dir.path() + "/file", true, "exists and is not a directory"},
      {dir.path() + "/file/sub", true, "exists and is not a directory"},
  };
  for (const auto& c : cases) {
    std::string failure = "(none)";
    if (c.dir) {
      if (auto st = CreateDirs(c.path); !st) failure = st.error().message;
    } else if (auto made = CreateWholeFile(c.path, "k\n"); !made) {
      failure = made.error().message;
    }
    EXPECT_NE(failure.find(c.says), std::string::npos) << c.path << ": " << failure;
  }
  EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace quarn::service
