/*
 * Checks that new_uuid_v4 returns distinct lower-case version 4 identifiers in the 8-4-4-4-12
 * form. It also checks that uuid_v4_from_bytes forces the version and variant bits whatever bytes
 * it is given.
 */
#include "connector/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace vorn::connector {
namespace {

TEST(UuidTest, VersionFourInTheCanonicalForm) {
  // Only the test uses std::regex; the program never does.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const Result<std::string> id = new_uuid_v4();
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(std::regex_match(*id, shape)) << *id;
    seen.insert(*id);
  }
  // 200 draws with no repeat would fail if the source returned a fixed value.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UuidTest, VersionAndVariantBitsOverwriteTheRandomOnes) {
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xFF);
  EXPECT_EQ(uuid_v4_from_bytes(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  // Between all-ones and all-zero input, the version nibble is always 4 and the variant digit is b
  // or 8.
  EXPECT_EQ(uuid_v4_from_bytes({}), "00000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace vorn::connector
