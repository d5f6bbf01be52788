/*
 * Tests `run_captured` and `start_detached` by starting shell scripts: captured streams and exit
 * status, arguments passed without shell parsing, the output bound, the time limit, the end of a
 * program noticed while its own child keeps the output pipe open, the working directory, start
 * errors, and detached starts. Each test has its own temporary directory for files the scripts
 * write.
 */
#include "platform/program_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class ProgramStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zur_program_start_" + std::to_string(platform::current_process_id()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Waits (at most five seconds) until `path` holds a whole line.
  bool wait_for_line(const fs::path& path) {
    // 500 tries of 10 ms each give the five-second bound. Requiring a final newline avoids reading
    // a file the script has created but not finished writing.
    for (int i = 0; i < 500; ++i) {
      const std::string text = read(path);
      if (!text.empty() && text.back() == '\n') return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }
  fs::path dir_;
};

TEST_F(ProgramStartTest, CapturesBothStreamsAndTheExitStatus) {
  const auto run =
      platform::run_captured("/bin/sh", {"-c", "echo salida; echo error >&2; exit 3"}, 1000, milliseconds(10000));
  EXPECT_EQ(run.start_error, 0);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.output, "salida\n");
  EXPECT_EQ(run.errors, "error\n");
  EXPECT_FALSE(run.succeeded());
}

TEST_F(ProgramStartTest, ArgumentsArriveUntouchedWithoutAShell) {
  // `sh` becomes `$0` and the rest become `$@`. Quotes, `$HOME` and `;` must come through
  // literally, and the empty argument must print as `[]`.
  const std::vector<std::string> args = {"-c", "printf '[%s]\\n' \"$@\"", "sh", "a b", "'c'", "$HOME", "x;y", "\"q\"",
                                         ""};
  // A bare name, so this also exercises the PATH lookup.
  const auto run = platform::run_captured("sh", args, 1000, milliseconds(10000));
  ASSERT_TRUE(run.succeeded()) << run.errors;
  EXPECT_EQ(run.output, "[a b]\n['c']\n[$HOME]\n[x;y]\n[\"q\"]\n[]\n");
}

TEST_F(ProgramStartTest, OutputBeyondTheBoundIsDropped) {
  // The extra 99000 bytes are still read and dropped, so `head` can finish and exit 0. The run
  // succeeds even though it is truncated.
  const auto run = platform::run_captured("/bin/sh", {"-c", "head -c 100000 /dev/zero"}, 1000, milliseconds(10000));
  EXPECT_TRUE(run.succeeded());
  EXPECT_EQ(run.output.size(), 1000u);
  EXPECT_TRUE(run.truncated);
}

TEST_F(ProgramStartTest, AProgramPastItsTimeLimitIsKilled) {
  const auto started = std::chrono::steady_clock::now();
  // `exec` turns the shell into `sleep`, so the kill at 300 ms ends the very process being waited
  // for. Output written before the kill is kept.
  const auto run = platform::run_captured("/bin/sh", {"-c", "echo antes; exec sleep 30"}, 1000, milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_TRUE(run.timed_out);
  EXPECT_FALSE(run.exited);
  EXPECT_EQ(run.end_signal, SIGKILL);
  EXPECT_EQ(run.output, "antes\n");
  EXPECT_FALSE(run.succeeded());
}

// The background `sleep` inherits standard output, so the pipe stays open after the shell exits.
// The run must still end as a success and not be counted as timed out.
TEST_F(ProgramStartTest, TheEndIsSeenWhileAChildStillHoldsTheOutput) {
  const fs::path pid_file = dir_ / "pid";
  const auto run = platform::run_captured(
      "/bin/sh", {"-c", "sleep 30 & echo $! > \"$1\"; echo fin; exit 0", "sh", pid_file.string()}, 1000,
      milliseconds(5000));
  EXPECT_TRUE(run.succeeded());
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.output, "fin\n");
  const int left = std::atoi(read(pid_file).c_str());
  // Stops the leftover `sleep`, whose pid the script wrote before printing `fin`.
  if (left > 0) ::kill(left, SIGKILL);
}

TEST_F(ProgramStartTest, RunsInTheWorkingDirectoryGiven) {
  const auto run = platform::run_captured("/bin/sh", {"-c", "pwd"}, 1000, milliseconds(10000), dir_.string());
  ASSERT_TRUE(run.succeeded()) << run.errors;
  EXPECT_EQ(run.output, dir_.string() + "\n");
  const auto missing =
      platform::run_captured("/bin/sh", {"-c", "pwd"}, 1000, milliseconds(10000), (dir_ / "no_existe").string());
  EXPECT_EQ(missing.start_error, ENOENT);
  EXPECT_FALSE(missing.succeeded());
}

TEST_F(ProgramStartTest, StartFailuresGiveTheErrorNumber) {
  std::ofstream(dir_ / "no_ejecutable") << "#!/bin/sh\n";
  struct Case {
    std::string program;
    int error;
  } cases[] = {{(dir_ / "no_existe").string(), ENOENT},
               {"zur_no_such_program_anywhere", ENOENT},
               {(dir_ / "no_ejecutable").string(), EACCES},
               {"", ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(platform::run_captured(c.program, {}, 100, milliseconds(5000)).start_error, c.error);
    // Both functions must report the same error number for every case.
    EXPECT_EQ(platform::start_detached(c.program, {}), c.error);
  }
}

TEST_F(ProgramStartTest, ADetachedProgramRunsOnWithoutTheCaller) {
  const fs::path out = dir_ / "hecho";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(platform::start_detached("/bin/sh", {"-c", "sleep 0.5; echo \"$1\" > \"$2\"", "sh", "a b", out.string()}),
            0);
  // The call returns as soon as the program runs, long before it ends.
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(450));
  EXPECT_FALSE(fs::exists(out));
  ASSERT_TRUE(wait_for_line(out));
  EXPECT_EQ(read(out), "a b\n");
}

TEST_F(ProgramStartTest, ADetachedProgramGetsNoInheritedDescriptors) {
  const fs::path out = dir_ / "descriptores";
  // Not close-on-exec, so only the closing of inherited descriptors can keep it out of the
  // program.
  const int kept = ::open((dir_ / "abierto").string().c_str(), O_CREAT | O_WRONLY, 0600);  // not close-on-exec
  ASSERT_GE(kept, 0);
  ASSERT_EQ(platform::start_detached("/bin/sh",
                                     {"-c", "ls /proc/$$/fd > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"", "sh", out.string()}),
            0);
  ::close(kept);
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(milliseconds(10));
  std::istringstream fds(read(out));
  std::string fd;
  std::vector<std::string> listed;
  while (fds >> fd) listed.push_back(fd);
  // 0, 1, 2 and the one ls opens to read the directory.
  EXPECT_LE(listed.size(), 4u) << read(out);
  // The descriptor number of `kept` must not appear among the shell's open descriptors.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), std::to_string(kept)), 0) << read(out);
}

}  // namespace
