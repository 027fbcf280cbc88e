// MD5 against the test suite of RFC 1321.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "update/net/Md5.h"

namespace {

// Hashes known inputs and compares the digests as lower-case hex text. A helper turns the 16
// digest bytes into 32 characters, so expected values can be written as published. The inputs
// include the empty string and lengths around the 64-byte block.
std::string DigestText(const std::string& input) {
  UINT8 digest[16];
  Md5Digest(reinterpret_cast<const UINT8*>(input.data()), input.size(), digest);
  std::string out;
  // Two hex digits and the NUL that snprintf adds.
  char two[3];
  for (UINT8 b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

TEST(Md5, MatchesTheVectorsOfTheRfc) {
  const struct {
    std::string input, digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(DigestText(c.input), c.digest) << '"' << c.input << '"';
}

TEST(Md5, BlockEdgesOfTheTail) {
  // 55, 56 and 64 bytes: the length goes into the first block, a second one, after a full block.
  EXPECT_EQ(DigestText(std::string(55, 'x')), "04364420e25c512fd958a70738aa8f72");
  // Padding adds one marker byte and an 8-byte length: 55 + 9 just fills a block of 64, while 56 +
  // 9 is 65 and spills into a second.
  EXPECT_EQ(DigestText(std::string(56, 'x')), "668a72d5ba17f08e62dabcafad6db14b");
  EXPECT_EQ(DigestText(std::string(64, 'x')), "c1bb4f81d892b2d57947682aeb252456");
}

}  // namespace
