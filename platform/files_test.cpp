#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zur_files_test_" + std::to_string(platform::current_process_id()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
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
  const fs::path other = "/dev/shm";
  if (!fs::is_directory(other)) GTEST_SKIP() << "no second file system here";
  const fs::path source = other / ("zur_files_test_" + std::to_string(platform::current_process_id()));
  write(source, std::string(100000, 'x'));
  ASSERT_EQ(platform::move_file_replace(source.string(), (dir_ / "copia").string()), 0);
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(read_all(dir_ / "copia"), std::string(100000, 'x'));
}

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

}  // namespace
