#include <gtest/gtest.h>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <cstdio>
#include <string>

#include "agent/codec/session_key.h"

namespace {

std::string hex(const uint8_t* bytes, size_t count) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

std::string hex(const SessionKey& key) { return hex(key.data(), key.size()); }

TEST(Md5, MatchesTheReferenceVectors) {
  const struct {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
  };
  for (const auto& c : cases) {
    uint8_t digest[16];
    CryptoPP::Weak::MD5().CalculateDigest(digest, reinterpret_cast<const uint8_t*>(c.message),
                                          std::char_traits<char>::length(c.message));
    EXPECT_EQ(hex(digest, sizeof digest), c.digest) << c.message;
  }
}

// Expected digests are MD5 sums of the 16 bytes written out by hand (text,
// date, NULs), taken with an independent tool.
TEST(SessionKeyDerivation, IsTheMd5OfTheSixteenByteBufferTwice) {
  const struct {
    const char* name;
    std::string semilla;
    const char* date_text;
    const char* digest;
  } cases[] = {
      // "ABCDEFGHI241231\0"
      {"text and date", "ABCDEFGHI", "241231", "e806fedc438a0d096e15521d165032ca"},
      // "DEMO12345250101\0"
      {"demo text", "DEMO12345", "250101", "8514e3fa5aa34e1cc22b51e5374b99cb"},
      // "ABCDEFGHI" and seven NULs: a date starting with NUL adds nothing
      {"empty date", "ABCDEFGHI",
       "\0"
       "41231",
       "81b8d050aa575f13bec31c17271c9f1a"},
      // "ABCDEFGHIJKLMNO\0": a longer text is cut so that the buffer keeps its NUL
      {"long text", "ABCDEFGHIJKLMNOPQ", "241231", "5be7cc8b5a5cc9632d8dccdb1794011f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = hex(codec::session_key(c.semilla, c.date_text));
    EXPECT_EQ(key, std::string(c.digest) + c.digest);
  }
}

TEST(SessionKeyDerivation, ReadsOnlySixDateCharacters) {
  const char longer[] = {'2', '4', '1', '2', '3', '1', '9', '9'};
  EXPECT_EQ(codec::session_key("ABCDEFGHI", longer), codec::session_key("ABCDEFGHI", "241231"));
}

}  // namespace
