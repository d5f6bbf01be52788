/*
 * Exercises QtWaitedRunner with real processes. A shell command's output, error text, exit status
 * and working directory are captured while a timer keeps firing. A time limit ends a long sleep,
 * and a missing program or working directory is reported as a start error.
 */
#include "installer/window/waited_runner_qt.h"

#include <gtest/gtest.h>

#include <QTimer>

#include "installer/logic/installer_test_support.h"

namespace installer {
namespace {

TEST(QtWaitedRunner, RunsInTheDirectoryAndKeepsTheEventLoopTurning) {
  installer_test::TempDir tmp;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  // A 20 ms timer over a run of at least half a second fires many times while the loop turns; five
  // ticks is a loose bound.
  timer.start(20);
  QtWaitedRunner runner;
  const platform::CapturedRun run = runner.run("/bin/sh", {"-c", "sleep 0.5; pwd; echo fallo >&2; exit 4"},
                                               tmp.path().string(), std::chrono::seconds(20));
  EXPECT_EQ(run.start_error, 0);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exit_status, 4);
  EXPECT_EQ(run.output, tmp.path().string() + "\n");
  EXPECT_EQ(run.errors, "fallo\n");
  // The window repaints meanwhile: its timers fire.
  EXPECT_GE(ticks, 5);
}

TEST(QtWaitedRunner, ProgramPastItsBoundIsEndedAndReported) {
  QtWaitedRunner runner;
  const auto start = std::chrono::steady_clock::now();
  const platform::CapturedRun run = runner.run("/bin/sleep", {"30"}, "", std::chrono::milliseconds(300));
  // The 300 ms limit must end the 30-second sleep well before 10 seconds pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(run.timed_out);
  EXPECT_FALSE(run.succeeded());
}

TEST(QtWaitedRunner, MissingProgramOrDirectoryIsAStartError) {
  QtWaitedRunner runner;
  EXPECT_NE(runner.run("/nonexistent/Ajustes", {"instalador"}, "", std::chrono::seconds(5)).start_error, 0);
  EXPECT_NE(runner.run("/bin/true", {}, "/nonexistent/bin", std::chrono::seconds(5)).start_error, 0);
}

}  // namespace
}  // namespace installer
