/*
 * Tests the AES and null ciphers both directly and through a pool's Cifra dispatcher. Covered are
 * a reference CBC-AES256 vector, output sizes under padding, round trips, and the result codes for
 * a missing key or IV, short buffers and bad ciphertext. The tests also check the exact lines
 * written to standard error. Tests that depend on the process-wide deployment secrets replace them
 * and put them back.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Cifrado_aes.h"
#include "agent/codec/Cifrado_nulo.h"
#include "agent/config/secrets_file.h"

namespace {

std::string from_hex(const std::string& hex) {
  std::string out;
  // Reads two digits at a time; a trailing odd digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// NIST SP 800-38A, F.2.5 CBC-AES256.Encrypt.
const std::string kNistKey = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const std::string kNistIv = from_hex("000102030405060708090a0b0c0d0e0f");
const std::string kNistPlain = from_hex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
const std::string kNistCipher = from_hex(
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");

std::array<uint8_t, 16> nist_iv() {
  std::array<uint8_t, 16> iv{};
  std::copy(kNistIv.begin(), kNistIv.end(), iv.begin());
  return iv;
}

// A pool whose AES cipher has `key` and the NIST IV.
struct KeyedPool {
  explicit KeyedPool(const std::string& key) {
    // The cast holds because the pool registers its AES cipher under '3'.
    auto* aes = static_cast<Cifrado_aes*>(pool.cipher_pool().find_codec('3'));
    // The IV is fixed here so that these tests do not depend on deployment secrets.
    aes->set_iv(nist_iv());
    aes->set_clave(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()), 0);
  }
  Cifra& cipher_pool() { return pool.cipher_pool(); }
  Cifrado_Pool pool;
};

// The process-wide secrets, emptied for one test and put back afterwards.
struct NoDeploymentSecrets {
  // The destructor puts the saved secrets back even when an assertion ends the test early.
  NoDeploymentSecrets() : saved(secrets_value()) { set_secrets(Secrets{}); }
  ~NoDeploymentSecrets() { set_secrets(saved); }
  Secrets saved;
};

TEST(AesCipher, MatchesTheNistCbcAes256Vector) {
  KeyedPool keyed(kNistKey);
  int len = static_cast<int>(kNistPlain.size());
  std::unique_ptr<char[]> out = keyed.cipher_pool().cifrar(kNistPlain.data(), len, '3');
  ASSERT_NE(out, nullptr);
  // 64 bytes are four whole blocks, so PKCS #7 adds a fifth block of padding: 64 + 16 = 80.
  ASSERT_EQ(len, 80) << "four blocks and one block of padding";
  // Only the first 64 bytes are compared, because the reference vector carries no padding block.
  EXPECT_EQ(std::string(out.get(), 64), kNistCipher);
}

TEST(AesCipher, SizesFollowThePaddingAndDecipheringRestoresTheInput) {
  const struct {
    size_t in;
    int out;
  } cases[] = {{16, 32}, {15, 16}, {0, 16}, {1, 16}, {50000, 50016}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    KeyedPool keyed(kNistKey);
    std::string plain(c.in, '\0');
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>('A' + i % 26);
    int len = static_cast<int>(plain.size());
    std::unique_ptr<char[]> sealed = keyed.cipher_pool().cifrar(plain.data(), len, '3');
    ASSERT_NE(sealed, nullptr);
    EXPECT_EQ(len, c.out);
    std::unique_ptr<char[]> opened = keyed.cipher_pool().descifrar(sealed.get(), len, '3');
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(std::string(opened.get(), len), plain);
  }
}

TEST(AesCipher, WithoutKeyOrWithoutIvBothOperationsGiveMinus3) {
  // Emptied so that the cipher without a fixed IV cannot fall back on deployment secrets.
  NoDeploymentSecrets no_secrets;
  const std::string data(16, 'x');
  Cifrado_aes no_key;
  no_key.set_iv(nist_iv());
  Cifrado_aes no_iv;  // keyed, but no IV fixed and no "ZURBEX.key" loaded
  no_iv.set_clave(reinterpret_cast<const unsigned char*>(kNistKey.data()), 32, 0);
  for (Cifrado_aes* aes : {&no_key, &no_iv}) {
    char* out = nullptr;
    // Nonzero on entry to show that a failure resets it to 0.
    int len_out = 99;
    EXPECT_EQ(aes->cifrar(out, len_out, data.data(), 16, true), Cifrado_i::SIN_CLAVE);
    EXPECT_EQ(len_out, 0);
    EXPECT_EQ(aes->descifrar(out, len_out, data.data(), 16, true), Cifrado_i::SIN_CLAVE);
    // The output pointer is left untouched on failure, so nothing was allocated.
    EXPECT_EQ(out, nullptr);
  }
}

TEST(AesCipher, UsesTheDeploymentIvWhenNoneIsFixed) {
  Secrets saved = secrets_value();
  Secrets deployment;
  deployment.loaded_count = true;
  deployment.semilla = "ABCDEFGHI";
  deployment.iv = nist_iv();
  set_secrets(deployment);
  Cifrado_Pool pool;
  pool.cipher_pool().find_codec('3')->set_clave(reinterpret_cast<const unsigned char*>(kNistKey.data()), 32, 0);
  int len = 16;
  std::unique_ptr<char[]> out = pool.cipher_pool().cifrar(kNistPlain.data(), len, '3');
  // Restored before the assertions so that a failing assertion cannot leave the test secrets in
  // place.
  set_secrets(saved);
  ASSERT_NE(out, nullptr);
  // In CBC the first ciphertext block depends only on the key, the IV and the first plaintext
  // block, so 16 input bytes reproduce the reference's first 16 bytes ahead of the padding block.
  EXPECT_EQ(std::string(out.get(), 16), kNistCipher.substr(0, 16));
}

TEST(AesCipher, KeyOfTenBytesFailsWithMinus5AndTheDispatcherLine) {
  KeyedPool keyed(std::string(10, 'k'));
  const std::string data(16, 'x');
  int len = 16;
  int rc = 0;
  testing::internal::CaptureStderr();
  std::unique_ptr<char[]> out = keyed.cipher_pool().cifrar(data.data(), len, '3', &rc);
  // Only the dispatcher's line is expected, because enciphering does not print the library text.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cifra::cifra()=>-5\n");
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(rc, Cifrado_i::ERROR_LIBRERIA);
}

// "DD/MM/YYYY-HH:MM:SS:Crypt_aes::desencriptar ==><library text>\n" followed by
// the dispatcher's "Cifra::descifra()=>-5\n".
bool is_library_error_then_dispatcher_line(const std::string& err) {
  // Timestamp template: each '0' matches any digit, and every other character must match exactly.
  const std::string stamp = "00/00/0000-00:00:00";
  if (err.size() < stamp.size()) return false;
  for (size_t i = 0; i < stamp.size(); ++i) {
    const bool digit = err[i] >= '0' && err[i] <= '9';
    if (stamp[i] == '0' ? !digit : err[i] != stamp[i]) return false;
  }
  const std::string middle = ":Crypt_aes::desencriptar ==>";
  const std::string last = "\nCifra::descifra()=>-5\n";
  // The first newline must be the one that starts the dispatcher line, and the size check leaves
  // room for text, so the library text is a single nonempty line.
  return err.compare(stamp.size(), middle.size(), middle) == 0 &&
         err.size() > stamp.size() + middle.size() + last.size() &&
         err.compare(err.size() - last.size(), last.size(), last) == 0 && err.find('\n') == err.size() - last.size();
}

TEST(AesCipher, BadCiphertextFailsWithMinus5AndTheLibraryLine) {
  KeyedPool keyed(kNistKey);
  int len = 80;
  std::unique_ptr<char[]> sealed = keyed.cipher_pool().cifrar(kNistPlain.data(), len, '3');
  ASSERT_NE(sealed, nullptr);
  std::string damaged_padding(sealed.get(), 80);
  // Changing the last ciphertext byte scrambles the last deciphered block, so its padding no
  // longer checks out.
  damaged_padding[79] = static_cast<char>(damaged_padding[79] ^ 0x5a);
  // 20 bytes is not a multiple of 16 and the empty input holds no block, so each case is expected
  // to fail inside the library and print its text.
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"20 bytes", std::string(20, 'z')},
      {"no bytes", std::string()},
      {"damaged padding", damaged_padding},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int n = static_cast<int>(c.input.size());
    int rc = 0;
    testing::internal::CaptureStderr();
    std::unique_ptr<char[]> out = keyed.cipher_pool().descifrar(c.input.data(), n, '3', &rc);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(rc, Cifrado_i::ERROR_LIBRERIA);
    EXPECT_TRUE(is_library_error_then_dispatcher_line(err)) << err;
  }
}

TEST(AesCipher, CallerBufferTooSmallGivesMinus2) {
  Cifrado_aes aes;
  aes.set_iv(nist_iv());
  aes.set_clave(reinterpret_cast<const unsigned char*>(kNistKey.data()), 32, 0);
  char buffer[31];
  char* out = buffer;
  int len_out = sizeof buffer;
  // 16 bytes encipher to 32, one byte more than this buffer holds.
  EXPECT_EQ(aes.cifrar(out, len_out, kNistPlain.data(), 16, false), Cifrado_i::SALIDA_CORTA);
  EXPECT_EQ(len_out, 0);
  char exact[32];
  out = exact;
  len_out = sizeof exact;
  EXPECT_EQ(aes.cifrar(out, len_out, kNistPlain.data(), 16, false), Cifrado_i::OK);
  EXPECT_EQ(std::string(exact, 16), kNistCipher.substr(0, 16));
}

TEST(AesCipher, KeySlotZeroOnlyAndEmptyKeyRemovesIt) {
  Cifrado_aes aes;
  aes.set_iv(nist_iv());
  const auto* key = reinterpret_cast<const unsigned char*>(kNistKey.data());
  EXPECT_EQ(aes.set_clave(key, 32, 1), -1);
  // Null bytes with a nonzero length are refused, so the key stays empty.
  EXPECT_EQ(aes.set_clave(nullptr, 32, 0), -1);
  char* out = nullptr;
  int len_out = 0;
  EXPECT_EQ(aes.cifrar(out, len_out, "x", 1, true), Cifrado_i::SIN_CLAVE);
  ASSERT_EQ(aes.set_clave(key, 32, 0), 0);
  ASSERT_EQ(aes.cifrar(out, len_out, "x", 1, true), Cifrado_i::OK);
  delete[] out;
  // A zero length clears the key, so the next call fails as it did before keying.
  ASSERT_EQ(aes.set_clave(key, 0, 0), 0);
  EXPECT_EQ(aes.cifrar(out, len_out, "x", 1, true), Cifrado_i::SIN_CLAVE);
}

TEST(NullCipher, CopiesAndIgnoresTheKey) {
  Cifrado_Pool pool;
  // Slot 7 with null bytes would be refused by the base class, but the null cipher accepts
  // anything.
  EXPECT_EQ(pool.cipher_pool().find_codec('0')->set_clave(nullptr, 5, 7), 0);
  const std::string data = "registro 0123456789";
  for (bool decipher : {false, true}) {
    int len = static_cast<int>(data.size());
    std::unique_ptr<char[]> out = decipher ? pool.cipher_pool().descifrar(data.data(), len, '0')
                                           : pool.cipher_pool().cifrar(data.data(), len, '0');
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out.get(), len), data);
  }
  Cifrado_nulo null_one;
  char in_place[] = "abc";
  char* out = in_place;
  int len_out = 3;
  // The same buffer serves as input and output with assign clear: no copy is made, and only the
  // length is set.
  EXPECT_EQ(null_one.cifrar(out, len_out, in_place, 3, false), Cifrado_i::OK);
  EXPECT_EQ(out, in_place);
  EXPECT_EQ(len_out, 3);
}

TEST(Cifra, UnknownCodeKeepsTheLengthAndPoolRefusesADuplicate) {
  Cifrado_Pool pool;
  int len = 4;
  // '9' has no cipher, so the result is null and len stays untouched.
  EXPECT_EQ(pool.cipher_pool().cifrar("abcd", len, '9'), nullptr);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(pool.cipher_pool().descifrar("abcd", len, '9'), nullptr);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(pool.cipher_pool().find_codec('3')->nombre(), "AES-Rijndael");
  EXPECT_EQ(pool.cipher_pool().find_codec('0')->nombre(), "Cifrado NULA");
  Cifrado_nulo another;
  // Code '0' is taken by the pool's null cipher, so the newcomer is refused and the first one
  // stays.
  EXPECT_EQ(pool.cipher_pool().registrar(&another), -1);
  EXPECT_NE(pool.cipher_pool().find_codec('0'), &another);
}

}  // namespace
