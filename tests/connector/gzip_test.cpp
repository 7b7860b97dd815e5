/*
 * Tests gunzip on gzip data built here with zlib. The tests cover round trips of single and
 * concatenated members, the exact error messages for broken input, and the limit on output size.
 */
#include "connector/gzip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace vorn::connector {
namespace {

// One gzip member holding `text`.
std::string gzip_member(const std::string& text) {
  // windowBits of 16 + MAX_WBITS makes deflate write a gzip header and trailer instead of a zlib
  // wrapper.
  z_stream stream{};
  EXPECT_EQ(
      deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  // deflateBound plus some slack is room enough for one Z_FINISH call to finish the stream.
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST(GunzipTest, DecompressesEveryMember) {
  EXPECT_EQ(gunzip(gzip_member("[\"a\",null]")), "[\"a\",null]");
  EXPECT_EQ(gunzip(gzip_member("")), "");
  // An empty member between two others adds nothing to the output.
  EXPECT_EQ(gunzip(gzip_member("first,") + gzip_member("") + gzip_member("second")),
            "first,second");
  const std::string large(3'000'000, 'x');
  EXPECT_EQ(gunzip(gzip_member(large)), large);
}

TEST(GunzipTest, BrokenInputIsAnError) {
  const std::string good = gzip_member("[\"some row\",\"another\"]");
  std::string corrupt = good;
  // Flipping bits in the middle damages the compressed data; the resulting message depends on
  // where, so only failure is checked.
  corrupt[corrupt.size() / 2] ^= 0x5A;
  std::string bad_checksum = good;
  bad_checksum[bad_checksum.size() - 6] ^= 0x01;  // inside the CRC-32
  struct Case {
    const char* name;
    std::string input;
    const char* message;
  };
  // The truncated case drops the trailer's last four bytes, the length field after the CRC-32.
  // Messages are compared exactly.
  const Case cases[] = {
      {"empty", "", "gzip: the compressed data is empty"},
      {"not gzip", "[1,2,3]", "gzip: invalid compressed data: incorrect header check"},
      {"truncated", good.substr(0, good.size() - 4), "gzip: the compressed data ends unexpectedly"},
      {"checksum", bad_checksum, "gzip: invalid compressed data: incorrect data check"},
      {"garbage after a member", good + "xyz",
       "gzip: invalid compressed data: incorrect header check"},
  };
  for (const Case& c : cases) {
    const Result<std::string> result = gunzip(c.input);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
  EXPECT_FALSE(gunzip(corrupt).has_value());
}

TEST(GunzipTest, OutputBeyondTheLimitIsRefused) {
  // 64 MiB of zeros shrink to about 64 KiB.
  const std::string bomb = gzip_member(std::string(64u << 20, '\0'));
  // The second argument caps the output size; data that would exceed it is refused as a whole.
  const Result<std::string> result = gunzip(bomb, 1u << 20);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "gzip: the decompressed data is larger than 1048576 bytes");
  // The limit is inclusive: exactly 5 bytes pass and 6 fail.
  EXPECT_EQ(gunzip(gzip_member("12345"), 5), "12345");
  EXPECT_FALSE(gunzip(gzip_member("123456"), 5).has_value());
}

}  // namespace
}  // namespace vorn::connector
