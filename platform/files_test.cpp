/*
 * Tests the platform file helpers against a real temporary directory: replacing moves on one file
 * system and across two, the -1 results of failed calls, `open_instance_file` over a table of what
 * already sits at the path and each access mode, the `open_instance_stream` wrapper, and the modes
 * given to new directories. Each test gets its own directory, named by process id and test name,
 * which `SetUp` empties and `TearDown` removes. The mode checks clear the process umask for their
 * whole test so that the created bits can be compared exactly.
 */
#include "platform/files.h"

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

// Reads the whole file in binary. A file that cannot be opened reads as an empty string, because
// no characters reach `content`.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("zur_files_test_" + std::to_string(platform::current_process_id()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same name left behind, so every test starts from an
    // empty directory.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream truncates the file and is flushed and closed at the end of the statement,
  // before the next line reads it.
  void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  fs::path dir_;
};

TEST_F(FilesTest, MoveReplacesAnExistingTarget) {
  write(dir_ / "a", "nuevo");
  write(dir_ / "b", "viejo");
  ASSERT_EQ(platform::move_file_replace((dir_ / "a").string(), (dir_ / "b").string()), 0);
  EXPECT_FALSE(fs::exists(dir_ / "a"));
  EXPECT_EQ(read_all(dir_ / "b"), "nuevo");
}

TEST_F(FilesTest, MoveCopiesAcrossFileSystems) {
  // `/dev/shm` is normally a separate memory file system, so a plain rename to the test directory
  // cannot work and the move has to copy the content and remove the source.
  const fs::path other = "/dev/shm";
  if (!fs::is_directory(other)) GTEST_SKIP() << "no second file system here";
  const fs::path source = other / ("zur_files_test_" + std::to_string(platform::current_process_id()));
  write(source, std::string(100000, 'x'));
  ASSERT_EQ(platform::move_file_replace(source.string(), (dir_ / "copia").string()), 0);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(read_all(dir_ / "copia"), std::string(100000, 'x'));
}

// `lleno` is a non-empty directory, so moving a file onto it and deleting it both fail. The final
// listing expects two names, `a` and `lleno`; the failed move from `nada` created no `b`.
TEST_F(FilesTest, FailuresReportMinusOne) {
  fs::create_directories(dir_ / "lleno" / "dentro");
  write(dir_ / "a", "x");
  EXPECT_EQ(platform::move_file_replace((dir_ / "a").string(), (dir_ / "lleno").string()), -1);
  EXPECT_TRUE(fs::exists(dir_ / "a"));
  EXPECT_EQ(platform::move_file_replace((dir_ / "nada").string(), (dir_ / "b").string()), -1);
  EXPECT_EQ(platform::delete_file((dir_ / "lleno").string()), -1);
  EXPECT_EQ(platform::make_directory((dir_ / "a").string()), -1);  // a file is in the way
  EXPECT_EQ(platform::make_directory((dir_ / "lleno").string()), 0);
  std::vector<std::string> names;
  EXPECT_EQ(platform::list_directory((dir_ / "nada").string(), names), -1);
  ASSERT_EQ(platform::list_directory(dir_.string(), names), 0);
  EXPECT_EQ(names.size(), 2u);
}

// Files are created with exactly the asked bits while the umask is cleared.
class ScopedUmask {
 public:
  // `umask` returns the previous mask, which the destructor puts back.
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// `lstat` reports a link itself, not its target. The mask keeps the permission, setuid, setgid and
// sticky bits and drops the file type. A failed `lstat` yields 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Each row names what exists at the path beforehand, the access asked for, the expected errno (0
// when the open succeeds), and the content and mode expected afterwards.
TEST_F(FilesTest, InstanceFilesAreCreatedExclusivelyWithTheirModeAndNeverThroughALink) {
  using platform::FileAccess;
  enum class Found { absent, file, link_to_file, dangling_link, fifo, directory };
  const struct {
    const char* name;
    Found found;
    FileAccess access;
    int error;                  // 0: opens
    const char* content_after;  // of the file at the path (or the link's target)
    unsigned mode_after;        // of the file at the path (or the link's target)
  } cases[] = {
      {"absent, append", Found::absent, FileAccess::append, 0, "", 0640},
      {"absent, rewrite", Found::absent, FileAccess::rewrite, 0, "", 0640},
      {"absent, write_new", Found::absent, FileAccess::write_new, 0, "", 0640},
      {"absent, read", Found::absent, FileAccess::read, ENOENT, nullptr, 0},
      {"file, append keeps content and mode", Found::file, FileAccess::append, 0, "viejo", 0604},
      {"file, rewrite empties it", Found::file, FileAccess::rewrite, 0, "", 0604},
      {"file, write_new empties it", Found::file, FileAccess::write_new, 0, "", 0604},
      {"file, read", Found::file, FileAccess::read, 0, "viejo", 0604},
      {"link to a file, append", Found::link_to_file, FileAccess::append, ELOOP, "viejo", 0604},
      {"link to a file, rewrite", Found::link_to_file, FileAccess::rewrite, ELOOP, "viejo", 0604},
      {"link to a file, write_new", Found::link_to_file, FileAccess::write_new, ELOOP, "viejo", 0604},
      {"link to a file, read", Found::link_to_file, FileAccess::read, ELOOP, "viejo", 0604},
      {"dangling link, append", Found::dangling_link, FileAccess::append, ELOOP, nullptr, 0},
      {"dangling link, write_new", Found::dangling_link, FileAccess::write_new, ELOOP, nullptr, 0},
      {"fifo, append", Found::fifo, FileAccess::append, EINVAL, nullptr, 0},
      {"fifo, read", Found::fifo, FileAccess::read, EINVAL, nullptr, 0},
      {"fifo, write_new", Found::fifo, FileAccess::write_new, ENXIO, nullptr, 0},
      {"directory, read", Found::directory, FileAccess::read, EISDIR, nullptr, 0},
      {"directory, append", Found::directory, FileAccess::append, EISDIR, nullptr, 0},
  };
  // With no mask, the 0640 asked for appears unchanged on newly created files.
  ScopedUmask no_mask(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts over in an empty directory so that no row sees another's leftovers.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path path = dir_ / "archivo";
    const fs::path target = dir_ / "ajeno";
    switch (c.found) {
      case Found::absent:
        break;
      case Found::file:
        write(path, "viejo");
        // 0604 differs from the 0640 asked for, so `mode_after` shows whether an existing file
        // kept its own mode.
        fs::permissions(path, static_cast<fs::perms>(0604));
        break;
      case Found::link_to_file:
        write(target, "viejo");
        fs::permissions(target, static_cast<fs::perms>(0604));
        fs::create_symlink(target, path);
        break;
      case Found::dangling_link:
        fs::create_symlink(target, path);
        break;
      case Found::fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Found::directory:
        fs::create_directories(path);
        break;
    }
    // Cleared so that an errno left over from an earlier call cannot make an error row pass.
    errno = 0;
    const int fd = platform::open_instance_file(path.string(), c.access, 0640);
    if (c.error == 0) {
      ASSERT_GE(fd, 0) << platform::error_text(errno);
      ::close(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error) << platform::error_text(errno);
    }
    // For a link to a file, the target must still hold `viejo` with mode 0604, showing that
    // nothing opened or truncated it through the link.
    const fs::path checked = c.found == Found::link_to_file ? target : path;
    // A null `content_after` means there is no regular file to inspect: an absent path that was
    // only read, a dangling link, a FIFO or a directory.
    if (c.content_after != nullptr) {
      EXPECT_EQ(read_all(checked), c.content_after);
      EXPECT_EQ(mode_of(checked), c.mode_after);
    }
    if (c.found == Found::dangling_link) {
      EXPECT_FALSE(fs::exists(target)) << "nothing created through the link";
    }
    // The link must still be a link, not replaced by a new file.
    if (c.found == Found::link_to_file || c.found == Found::dangling_link) {
      EXPECT_TRUE(fs::is_symlink(path));
    }
  }
}

// Two append opens add to the file, a rewrite open empties it, and a link at the path is refused
// with ELOOP, as with `open_instance_file`.
TEST_F(FilesTest, InstanceStreamsWriteWhereTheirAccessSays) {
  ScopedUmask no_mask(0);
  const fs::path path = dir_ / "registro";
  for (const char* line : {"uno\n", "dos\n"}) {
    // The first pass creates the file with 0600; the second must add to it.
    std::FILE* file = platform::open_instance_stream(path.string(), platform::FileAccess::append, 0600);
    ASSERT_NE(file, nullptr);
    std::fputs(line, file);
    std::fclose(file);
  }
  EXPECT_EQ(read_all(path), "uno\ndos\n");
  EXPECT_EQ(mode_of(path), 0600u);
  std::FILE* file = platform::open_instance_stream(path.string(), platform::FileAccess::rewrite, 0600);
  ASSERT_NE(file, nullptr);
  std::fputs("tres\n", file);
  std::fclose(file);
  EXPECT_EQ(read_all(path), "tres\n");
  fs::create_symlink(path, dir_ / "enlace");
  EXPECT_EQ(platform::open_instance_stream((dir_ / "enlace").string(), platform::FileAccess::append, 0600), nullptr);
  EXPECT_EQ(errno, ELOOP);
}

// An existing directory counts as success and keeps 0755 rather than taking the 0750 asked for.
TEST_F(FilesTest, DirectoriesAreCreatedWithTheAskedModeAndExistingOnesKeepTheirs) {
  ScopedUmask no_mask(0);
  ASSERT_EQ(platform::make_directory((dir_ / "nuevo").string(), 0750), 0);
  EXPECT_EQ(mode_of(dir_ / "nuevo"), 0750u);
  fs::create_directories(dir_ / "viejo");
  fs::permissions(dir_ / "viejo", static_cast<fs::perms>(0755));
  ASSERT_EQ(platform::make_directory((dir_ / "viejo").string(), 0750), 0);
  EXPECT_EQ(mode_of(dir_ / "viejo"), 0755u);
}

}  // namespace
