/*
 * Runs copiar_archivos on a real tree under a mkdtemp directory. SetUp writes a release with two
 * programs, the three instance-own files and a subdirectory, plus an empty bin; copy() collects
 * the log lines and the outcome. Tests cover a new instance, an update, replacing an executable a
 * forked child is running, a stop partway, and a missing release folder. The running-program test
 * forks and reads /proc.
 */
#include "installer/logic/release_copy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace installer {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The mode is set after writing, so it does not depend on the umask applied at creation.
void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

class ReleaseCopy : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zur_release_copy_XXXXXX").string();
    // mkdtemp fills in XXXXXX in place, hence the writable buffer; each test gets its own base_.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    release_ = base_ / "release";
    bin_ = base_ / "instance" / "bin";
    fs::create_directories(release_);
    fs::create_directories(bin_);
    write_file(release_ / "Enlace", "agent 2", fs::perms(0755));
    write_file(release_ / "Ajustes", "editor 2", fs::perms(0755));
    write_file(release_ / "ZURBEX.cfg", "release settings");
    write_file(release_ / "Ambientes.cfg", "release environments");
    write_file(release_ / "ZURBEX.key", "template", fs::perms(0600));
    fs::create_directory(release_ / "docs");
    write_file(release_ / "docs" / "inside", "not copied");
  }
  void TearDown() override { fs::remove_all(base_); }

  std::vector<std::string> copy() {
    std::vector<std::string> lines;
    outcome_ = copiar_archivos(release_.string(), bin_.string(), [&](const std::string& l) { lines.push_back(l); });
    return lines;
  }

  fs::path base_, release_, bin_;
  CopyOutcome outcome_;
};

TEST_F(ReleaseCopy, NewInstanceGetsEveryFileButNoDirectory) {
  const auto lines = copy();
  ASSERT_TRUE(outcome_.ok) << outcome_.error;
  // Byte order of names: "Aj" sorts before "Am", and capitals A, E, Z in that order.
  const std::vector<std::string> expected = {"Ajustes", "Ambientes.cfg", "Enlace", "ZURBEX.cfg", "ZURBEX.key"};
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i], "Copiando => " + (release_ / expected[i]).string() + " a " + (bin_ / expected[i]).string());
    EXPECT_EQ(read_file(bin_ / expected[i]), read_file(release_ / expected[i]));
  }
  EXPECT_FALSE(fs::exists(bin_ / "docs"));
  // Masking with perms::all keeps only permission bits, showing the source mode survives the
  // rename.
  EXPECT_EQ(fs::status(bin_ / "Enlace").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(bin_ / "ZURBEX.key").permissions() & fs::perms::all, fs::perms(0600));
}

TEST_F(ReleaseCopy, UpdateKeepsTheInstanceOwnFilesAndReplacesTheRest) {
  write_file(bin_ / "Enlace", "agent 1", fs::perms(0755));
  write_file(bin_ / "ZURBEX.cfg", "instance settings");
  write_file(bin_ / "Ambientes.cfg", "instance environments");
  write_file(bin_ / "ZURBEX.key", "SEMILLA=secret", fs::perms(0600));
  const auto lines = copy();
  ASSERT_TRUE(outcome_.ok) << outcome_.error;
  // Only Ajustes and Enlace are logged; the three own files already exist in bin_.
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(read_file(bin_ / "Enlace"), "agent 2");
  EXPECT_EQ(read_file(bin_ / "Ajustes"), "editor 2");
  EXPECT_EQ(read_file(bin_ / "ZURBEX.cfg"), "instance settings");
  EXPECT_EQ(read_file(bin_ / "Ambientes.cfg"), "instance environments");
  EXPECT_EQ(read_file(bin_ / "ZURBEX.key"), "SEMILLA=secret");
}

TEST_F(ReleaseCopy, ReplacesAProgramThatIsStillRunning) {
  // Writing into a running executable fails (ETXTBSY); the copy goes beside
  // it and is renamed over it, and the running process keeps its own copy.
  fs::copy_file("/bin/sleep", bin_ / "Enlace");
  // The child replaces itself with the copied sleep binary, so bin_/Enlace is a running
  // executable.
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string exe = (bin_ / "Enlace").string();
    ::execl(exe.c_str(), exe.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  // Wait (bounded) until the child runs the program.
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec) == bin_ / "Enlace") break;
    ::usleep(10000);
  }
  copy();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(outcome_.ok) << outcome_.error;
  EXPECT_EQ(read_file(bin_ / "Enlace"), "agent 2");
  // No ".copia" temporary may be left behind.
  for (const auto& entry : fs::directory_iterator(bin_)) {
    EXPECT_EQ(entry.path().filename().string().find(".copia"), std::string::npos) << entry.path();
  }
}

TEST_F(ReleaseCopy, FailureNamesTheFileAndStops) {
  fs::remove_all(bin_);
  // bin_ is now a regular file, so the first name, Ajustes, cannot be placed under it; one log
  // line shows the copy stopped there.
  write_file(bin_, "a file where the directory should be");
  const auto lines = copy();
  EXPECT_FALSE(outcome_.ok);
  EXPECT_EQ(outcome_.failed_path, (release_ / "Ajustes").string());
  EXPECT_FALSE(outcome_.error.empty());
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(ReleaseCopy, MissingReleaseFolderFails) {
  // Listing fails, so failed_path is the folder itself.
  fs::remove_all(release_);
  copy();
  EXPECT_FALSE(outcome_.ok);
  EXPECT_EQ(outcome_.failed_path, release_.string());
}

TEST(JoinPath, AddsOneSeparator) {
  // Shows that only one separator appears between directory and name, with or without a trailing
  // '/'.
  EXPECT_EQ(join_path("/a/bin", "Enlace"), "/a/bin/Enlace");
  EXPECT_EQ(join_path("/a/bin/", "Enlace"), "/a/bin/Enlace");
  EXPECT_EQ(join_path("", "Enlace"), "Enlace");
}

}  // namespace
}  // namespace installer
