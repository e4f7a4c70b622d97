#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/crc32.h"
#include "engine/foundation/platform.h"
#include "engine/foundation/retry.h"

namespace {

TEST(EngineCrc32, KnownValues) {
  EXPECT_EQ(ABSCrc32("123456789", 9), 0x2DFD2D88u);
  EXPECT_EQ(ABSCrc32("abc", 3), 0xCA6598D0u);
  EXPECT_EQ(ABSCrc32("", 0), 0u);
  // Chaining over pieces equals one pass.
  EXPECT_EQ(ABSCrc32("6789", 4, ABSCrc32("12345", 5)), 0x2DFD2D88u);
}

TEST(RetryUntil, StopsAtFirstSuccessOrAfterAllTries) {
  int calls = 0;
  EXPECT_TRUE(RetryUntil(10, 0, [&] { return ++calls == 3; }));
  EXPECT_EQ(calls, 3);
  calls = 0;
  EXPECT_FALSE(RetryUntil(4, 0, [&] { ++calls; return false; }));
  EXPECT_EQ(calls, 4);
}

TEST(Platform, GuidShape) {
  std::string guid = ABSCreateGuid();
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');
  EXPECT_EQ(guid[15], '4');
  EXPECT_NE(guid, ABSCreateGuid());
  for (char c : guid) EXPECT_TRUE(!std::islower(static_cast<unsigned char>(c)));
}

// A seeded thread draws the same numbers again, so a file written after
// seeding repeats byte for byte.
TEST(Platform, SeededDrawsRepeat) {
  auto draws = [](uint64_t seed) {
    ABSSeedRandom(seed);
    std::vector<std::string> v;
    for (int i = 0; i < 8; ++i) v.push_back(std::to_string(ABSRandom(0, 0x3FFFFFFE)));
    v.push_back(ABSCreateGuid());
    return v;
  };
  const std::vector<std::string> first = draws(42);
  EXPECT_EQ(draws(42), first);
  EXPECT_NE(draws(43), first);
}

}  // namespace
