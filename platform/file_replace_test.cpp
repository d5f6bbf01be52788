/*
 * Tests the whole-file helpers inside a fresh directory per test under the system temporary
 * directory, named with the process id and the test name and removed at teardown. The tests check
 * that a replacement keeps every byte (an embedded NUL included), the mode, and the owner when run
 * as root. They also check that it leaves no temporary behind, follows a link, refuses a missing
 * file and keeps the old contents after a failure. The copy is checked for bytes and bits over an
 * existing target, and the reader for its size bound.
 */
#include "platform/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

class FileReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps concurrent runs and separate tests from sharing a directory.
    dir_ = fs::temp_directory_path() / ("zur_file_replace_" + std::to_string(platform::current_process_id()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::string read(const fs::path& path) {
    std::string bytes;
    // The helper reads with a 1 MiB bound and fails the test on any error.
    EXPECT_EQ(platform::read_whole_file(path.string(), 1 << 20, &bytes), 0);
    return bytes;
  }
  mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // The stat result goes unchecked, so a failed stat reads as mode 0.
    return info.st_mode & 07777;
  }
  fs::path dir_;
};

TEST_F(FileReplaceTest, ReplacesTheBytesAndKeepsModeAndOwner) {
  const fs::path file = dir_ / "ZURBEX.cfg";
  write(file, "viejo\r\n");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  // Only root can give a file arbitrary owner ids, so the owner part of the test runs only then.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(file.c_str(), 1234, 4321), 0);
  }
  // The explicit length of 16 keeps the NUL at index 5 and everything after it, which a plain
  // literal would drop.
  const std::string bytes("nuevo\0con nulo\r\n", 16);
  ASSERT_EQ(platform::replace_file_contents(file.string(), bytes), 0);
  EXPECT_EQ(read(file), bytes);
  EXPECT_EQ(mode_of(file), 0640u);
  if (root) {
    struct stat info {};
    ::stat(file.c_str(), &info);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 4321u);
  }
  // Nothing temporary is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(FileReplaceTest, ALinkKeepsPointingAtTheReplacedFile) {
  write(dir_ / "real.cfg", "viejo");
  fs::create_symlink(dir_ / "real.cfg", dir_ / "enlace.cfg");
  ASSERT_EQ(platform::replace_file_contents((dir_ / "enlace.cfg").string(), "nuevo"), 0);
  // The link itself must still be a link after the replacement, with only the file it names
  // changed.
  EXPECT_TRUE(fs::is_symlink(dir_ / "enlace.cfg"));
  EXPECT_EQ(read(dir_ / "real.cfg"), "nuevo");
}

TEST_F(FileReplaceTest, AMissingFileIsNotCreated) {
  EXPECT_EQ(platform::replace_file_contents((dir_ / "nada").string(), "x"), ENOENT);
  // realpath fails first, so the call creates nothing.
  EXPECT_FALSE(fs::exists(dir_ / "nada"));
}

TEST_F(FileReplaceTest, AFailedWriteLeavesTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only directory";
  write(dir_ / "a.cfg", "viejo");
  // Without write permission on the directory, mkostemp fails with EACCES before anything is
  // written.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(platform::replace_file_contents((dir_ / "a.cfg").string(), "nuevo"), EACCES);
  // The permission comes back before reading, and so that TearDown can remove the directory.
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(read(dir_ / "a.cfg"), "viejo");
}

TEST_F(FileReplaceTest, CopyReplacesTheTargetWithTheSourceBitsAndBytes) {
  // 200000 bytes is more than the 65536-byte buffer, so the copy takes several read/write rounds.
  // b already exists with other bytes and its own mode, so both must be replaced.
  write(dir_ / "a", std::string(200000, 'x'));
  ASSERT_EQ(::chmod((dir_ / "a").c_str(), 0604), 0);
  write(dir_ / "b", "otro contenido mas largo que nada");
  ASSERT_EQ(platform::copy_file((dir_ / "a").string(), (dir_ / "b").string()), 0);
  EXPECT_EQ(read(dir_ / "b"), std::string(200000, 'x'));
  EXPECT_EQ(mode_of(dir_ / "b"), 0604u);
  EXPECT_EQ(platform::copy_file((dir_ / "nada").string(), (dir_ / "c").string()), ENOENT);
}

TEST_F(FileReplaceTest, ReadingStopsAtTheSizeBound) {
  write(dir_ / "grande", std::string(5000, 'x'));
  std::string bytes;
  // 5000 bytes against a bound of 4999 fails; the same file with a bound of 5000 is read whole.
  EXPECT_EQ(platform::read_whole_file((dir_ / "grande").string(), 4999, &bytes), EFBIG);
  EXPECT_EQ(platform::read_whole_file((dir_ / "grande").string(), 5000, &bytes), 0);
  EXPECT_EQ(bytes.size(), 5000u);
}

}  // namespace
