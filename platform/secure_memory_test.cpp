/*
 * Checks the wiping helpers against their effect on raw storage: a wipe clears exactly the range
 * asked, SecretBytes and SecretText leave their whole footprint zeroed once destroyed, SecretText
 * keeps at most its capacity, assignment overwrites the old value, and core dumps stay off with
 * the hard limit pinned at zero.
 */
#include "platform/secure_memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "platform/process.h"

namespace {

TEST(SecureMemory, WipeZeroesEveryByteAskedAndNoOther) {
  unsigned char bytes[8];
  std::memset(bytes, 0xA5, sizeof bytes);
  // Wipes bytes 2 through 5 of the 8, so the two bytes on each side must still read 0xA5.
  platform::wipe_memory(bytes + 2, 4);
  const unsigned char expected[8] = {0xA5, 0xA5, 0, 0, 0, 0, 0xA5, 0xA5};
  EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
  platform::wipe_memory(nullptr, 4);  // nothing to do, no crash
}

TEST(SecureMemory, SecretBytesAreWipedWhenReleased) {
  // Built in storage that outlives the object, so that what its destructor
  // left behind can be read afterwards.
  alignas(platform::SecretBytes<32>) unsigned char storage[sizeof(platform::SecretBytes<32>)];
  auto* key = new (storage) platform::SecretBytes<32>();
  key->fill(0x5A);
  EXPECT_EQ((*key)[31], 0x5A);
  key->~SecretBytes<32>();
  // Every byte of the object's footprint must read zero after the destructor, not just the
  // payload.
  for (unsigned char b : storage) EXPECT_EQ(b, 0);
}

TEST(SecureMemory, SecretTextIsWipedWhenReleasedAndCutToItsCapacity) {
  const struct {
    const char* text;
    const char* kept;
  } cases[] = {{"", ""}, {"ABCDEFGHI", "ABCDEFGHI"}, {"ABCDEFGHIJK", "ABCDEFGHI"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    alignas(platform::SecretText<9>) unsigned char storage[sizeof(platform::SecretText<9>)];
    auto* text = new (storage) platform::SecretText<9>(c.text);
    EXPECT_EQ(*text, c.kept);
    EXPECT_EQ(std::strlen(text->c_str()), std::strlen(c.kept));
    // The copy is destroyed at the end of each pass, after the storage check, so its own wipe is
    // not observed here.
    const platform::SecretText<9> copy = *text;
    EXPECT_EQ(copy, *text);
    text->~SecretText<9>();
    for (unsigned char b : storage) EXPECT_EQ(b, 0);
  }
}

TEST(SecureMemory, AssignmentReplacesTheWholeValue) {
  platform::SecretText<9> text("ABCDEFGHI");
  text = "XY";
  EXPECT_EQ(text, "XY");
  EXPECT_EQ(text.c_str()[2], '\0');  // the old tail is gone
  platform::SecretBytes<4> a;
  a.fill(1);
  platform::SecretBytes<4> b;
  b = a;
  EXPECT_EQ(a, b);
}

TEST(SecureMemory, CoreDumpsAreDisabledForGood) {
  // In a child: the hard limit cannot be raised again in this process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit so it skips the test program's exit handlers and does not run
  // the rest of the test.
  if (child == 0) {
    struct rlimit before {};
    ::getrlimit(RLIMIT_CORE, &before);
    // Exit codes 1 to 3 tell the parent which check failed: the call itself, the limits read back,
    // or a raise that succeeded.
    if (platform::disable_core_dumps() != 0) ::_exit(1);
    struct rlimit after {};
    if (::getrlimit(RLIMIT_CORE, &after) != 0 || after.rlim_cur != 0 || after.rlim_max != 0) ::_exit(2);
    const struct rlimit again { 1 << 20, 1 << 20 };
    // Root may raise a hard limit again, so the check that raising fails applies only to other
    // users.
    if (::geteuid() != 0 && ::setrlimit(RLIMIT_CORE, &again) == 0) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
