/*
 * Drives daily rotation and the history under a shifted clock: the first line of a new date moves
 * the old file to its dated name and opens the new one with its header, a date seen again replaces
 * its dated file, no history empties the file in place, and opening trims only this log's dated
 * files. Failed moves, deletes, opens and closes keep the callers writing and report as each path
 * does.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "qolLog.h"
#include "qolLog_test_support.h"
#include "tests/text_pattern.h"

namespace {

using log_test::count_matches;
using log_test::day;
using log_test::LogRoot;
using log_test::read_file;
using log_test::split_lines;

// A file from a run of 14/03/2024; the log opened over it must keep 20240314 as its process date
// though the clock reads the 15th, so its first line rotates.
const char kYesterdaysFile[] = "*** INICIO(viejo) ***\n***    FECHA DE PROCESO 14/03/2024    ***\nlinea de ayer\n";

void set_daily_header(QOL::qolLog& log) {
  log.set_daily_header("Mar 14 2024", "08:00:00", [] { return std::string("DEBUG=99 VLOG=3"); });
}

TEST(QolLogRebobinar, FirstLineOfANewDayMovesYesterdaysFile) {
  for (int modo : {2, 3, 5, 4}) {
    LogRoot root;
    root.write("ZURTEST.log", kYesterdaysFile);
    platform::ScopedClockOffset clock(day(2024, 3, 15));
    ::testing::internal::CaptureStderr();
    auto log = root.open(3, modo);
    ASSERT_NE(log, nullptr);
    set_daily_header(*log);
    EXPECT_EQ(log->getFechaProceso(), 20240314);
    const unsigned char bytes[] = {0x41};
    log->volcar(0, 0, bytes, 1, 0);  // a dump never rotates
    log->escribir(0, "primera de hoy");
    log->cierralog();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(root.files(), (std::vector<std::string>{"ZURTEST.log", "ZURTEST.log.20240314"})) << modo;
    const std::string old = read_file(root.path("ZURTEST.log.20240314"));
    EXPECT_EQ(old.rfind(kYesterdaysFile, 0), 0u);
    EXPECT_EQ(count_matches(old, "*** INICIO("), 3);
    EXPECT_EQ(count_matches(old, "=>41\n"), 1);
    // The leaving mark, written only when a history is kept, must be the old file's last line.
    EXPECT_EQ(count_matches(old, "*** REBOBINADO - 15/03/2024-10:00:{n:2} ***\n{end}"), 1) << old;

    const auto lines = split_lines(read_file(root.log_path()));
    ASSERT_GE(lines.size(), 6u);
    // The new file opens with the arrival mark, the process date, the build header and the
    // provider's text, which the "%s \n" format follows with a space.
    EXPECT_TRUE(text_pattern::matches(lines[0], "*** REBOBINADO + 15/03/2024-10:00:{n:2} ***"));
    EXPECT_EQ(lines[1], "***    FECHA DE PROCESO 15/03/2024    ***");
    EXPECT_EQ(lines[2], "BUILD-DATE [Mar 14 2024-08:00:00]");
    EXPECT_EQ(lines[3], "DEBUG=99 VLOG=3 ");
    EXPECT_NE(lines[4].find("=>primera de hoy"), std::string::npos);
    EXPECT_EQ(log->getFechaProceso(), 20240315);
    EXPECT_EQ(count_matches(err, "PID {n:5+} => *** REBOBINADO - 15/03/2024-10:00:{n:2} ***\n"), 1) << err;
    // The history holds just the file this rotation made.
    EXPECT_EQ(log->getHistorico(), std::vector<std::string>{root.path("ZURTEST.log.20240314")});
  }
}

// Crosses a year end, 20241231 to 20250101. The second line of the new day must not rotate again,
// so today's file holds one REBOBINADO, its arrival mark.
TEST(QolLogRebobinar, DateChangeWhileRunningRotatesOnce) {
  LogRoot root;
  platform::ScopedClockOffset clock(day(2024, 12, 31, 23));
  auto log = root.open(3, 2);
  ASSERT_NE(log, nullptr);
  log->escribir(0, "vieja");
  {
    platform::ScopedClockOffset next_day(day(2025, 1, 1, 0));
    log->escribir(0, "nueva 1");
    log->escribir(0, "nueva 2");
  }
  log->cierralog();
  EXPECT_EQ(root.files(), (std::vector<std::string>{"ZURTEST.log", "ZURTEST.log.20241231"}));
  EXPECT_EQ(count_matches(read_file(root.path("ZURTEST.log.20241231")), "==>vieja\n"), 1);
  const std::string today = read_file(root.log_path());
  EXPECT_EQ(count_matches(today, "==>nueva {n:1}\n"), 2);
  EXPECT_EQ(count_matches(today, "REBOBINADO"), 1);
  EXPECT_EQ(count_matches(today, "BUILD-DATE [-]\n \n"), 1);  // no header given: empty fields
}

TEST(QolLogRebobinar, ClockSetBackReplacesTheHistoryFileOfThatDate) {
  LogRoot root;
  platform::ScopedClockOffset opening(day(2024, 3, 15));
  auto log = root.open(2, 1);
  ASSERT_NE(log, nullptr);
  const int days[] = {15, 14, 15, 14};
  for (int i = 0; i < 4; ++i) {
    platform::ScopedClockOffset clock(day(2024, 3, days[i]));
    log->escribir(0, "linea %d", i);
  }
  log->cierralog();
  // The second rotation to .20240315 replaced the first; the history holds
  // each name once and trimming never deletes the file just rotated.
  EXPECT_EQ(root.files(), (std::vector<std::string>{"ZURTEST.log", "ZURTEST.log.20240314", "ZURTEST.log.20240315"}));
  EXPECT_EQ(log->getHistorico(),
            (std::vector<std::string>{root.path("ZURTEST.log.20240314"), root.path("ZURTEST.log.20240315")}));
  EXPECT_EQ(count_matches(read_file(root.path("ZURTEST.log.20240315")), "==>linea 2\n"), 1);
  EXPECT_EQ(count_matches(read_file(root.path("ZURTEST.log.20240314")), "==>linea 1\n"), 1);
  EXPECT_EQ(count_matches(read_file(root.log_path()), "==>linea 3\n"), 1);
}

// With max_historicos 0 the day change empties ZURTEST.log in place: yesterday's lines are gone,
// no dated file appears and no leaving mark is written.
TEST(QolLogRebobinar, WithoutHistoryTheFileIsEmptiedInPlace) {
  LogRoot root;
  root.write("ZURTEST.log", kYesterdaysFile);
  platform::ScopedClockOffset clock(day(2024, 3, 15));
  auto log = root.open(0, 1);
  ASSERT_NE(log, nullptr);
  log->escribir(0, "hoy");
  log->cierralog();
  EXPECT_EQ(root.files(), std::vector<std::string>{"ZURTEST.log"});
  const std::string content = read_file(root.log_path());
  EXPECT_EQ(content.find("linea de ayer"), std::string::npos);
  EXPECT_EQ(content.find("REBOBINADO -"), std::string::npos);
  EXPECT_EQ(content.rfind("*** REBOBINADO + 15/03/2024", 0), 0u);
}

// Five dated files with max_historicos 3: the two oldest go. The untouched names have another
// base, a last part that is not eight digits, or a base that differs by one letter.
TEST(QolLogHistorico, OpeningTrimsOnlyThisLogsDatedFiles) {
  LogRoot root;
  const std::vector<std::string> untouched = {
      "OTRO.log.20240101", "ZURTEST.log.bak", "ZURTEST.log.2024x", "ZURTEST.log.20240101.gz", "ZURTEST.logs.20240101",
  };
  for (const auto& name : untouched) root.write(name, "x");
  for (int d = 1; d <= 5; ++d) root.write("ZURTEST.log.2024010" + std::to_string(d), "x");
  ::testing::internal::CaptureStderr();
  auto log = root.open(3, 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(log, nullptr);
  for (const auto& name : untouched) EXPECT_TRUE(root.exists(name)) << name;
  EXPECT_FALSE(root.exists("ZURTEST.log.20240101"));
  EXPECT_FALSE(root.exists("ZURTEST.log.20240102"));
  const std::vector<std::string> kept = {root.path("ZURTEST.log.20240103"), root.path("ZURTEST.log.20240104"),
                                         root.path("ZURTEST.log.20240105")};
  EXPECT_EQ(log->getHistorico(), kept);
  // One stderr line per dated file found, deleted or not.
  EXPECT_EQ(count_matches(err, "qolLog::max_unumlog()=>{w}ZURTEST.log.2024010{n:1} PID={n}\n"), 5) << err;
  EXPECT_EQ(log->max_unumlog(), 3);
}

// max_historicos 1, and .20240101 is a directory that cannot be deleted as a file. Adding
// .20240102 fails on it (first report); adding .20240103 gives two attempts, failing on it again
// (second report) and deleting .20240102. The history ends with two entries, above the limit.
TEST(QolLogHistorico, UndeletableFilesAreReportedAndKept) {
  LogRoot root;
  std::filesystem::create_directories(root.path("ZURTEST.log.20240101") + "/dentro");
  root.write("ZURTEST.log.20240102", "x");
  root.write("ZURTEST.log.20240103", "x");
  auto log = root.open(1, 1);
  ASSERT_NE(log, nullptr);
  log->cierralog();
  EXPECT_TRUE(root.exists("ZURTEST.log.20240101"));
  EXPECT_FALSE(root.exists("ZURTEST.log.20240102"));
  EXPECT_TRUE(root.exists("ZURTEST.log.20240103"));
  EXPECT_EQ(log->getHistorico(),
            (std::vector<std::string>{root.path("ZURTEST.log.20240101"), root.path("ZURTEST.log.20240103")}));
  const std::string content = read_file(root.log_path());
  EXPECT_EQ(count_matches(content, "PROBLEMAS DEPURANDO HISTORICO (SE IGNORA)=>NO ES POSIBLE BORRAR (" +
                                       root.path("ZURTEST.log.20240101") + ") ERRNO={n} [{^]}]\n"),
            2)
      << content;
}

// A non-empty directory at the history name makes the move fail. The file keeps yesterday's text
// and the new lines, the error appears once in the file after the header and once on standard
// error, and fecha_proceso still advances.
TEST(QolLogRebobinar, FailedMoveKeepsTheSameFileAndReportsOnce) {
  LogRoot root;
  root.write("ZURTEST.log", kYesterdaysFile);
  std::filesystem::create_directories(root.path("ZURTEST.log.20240314") + "/ocupado");
  platform::ScopedClockOffset clock(day(2024, 3, 15));
  ::testing::internal::CaptureStderr();
  auto log = root.open(3, 1);
  ASSERT_NE(log, nullptr);
  log->escribir(0, "primera");
  log->escribir(0, "segunda");
  log->cierralog();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string content = read_file(root.log_path());
  EXPECT_EQ(content.rfind(kYesterdaysFile, 0), 0u);
  EXPECT_EQ(count_matches(content, "==>primera\n"), 1);
  EXPECT_EQ(count_matches(content, "==>segunda\n"), 1);
  const std::string error_line = "*** REBOBINADO ERROR- ERRNO={n} [{^]}] CMD=(rename " + root.log_path() + " " +
                                 root.path("ZURTEST.log.20240314") + ")***\n\n";
  EXPECT_EQ(count_matches(content, error_line), 1) << content;
  EXPECT_EQ(count_matches(err, "PID {n} => " + error_line), 1) << err;
  EXPECT_EQ(count_matches(err, "ERROR: ejecutando comando de rebobinado 15/03/2024-10:00:{n:2} [ERRNO="), 1);
  EXPECT_EQ(log->getFechaProceso(), 20240315);
  // Only what opening found; the failed move added nothing.
  EXPECT_EQ(log->getHistorico(), std::vector<std::string>{root.path("ZURTEST.log.20240314")});
}

// max_historicos 0. A directory at the log path makes the day-change open fail, so the line goes
// to standard error with the caller's "==>" arrow. Once the path is free, the next day's rotation
// leaves stderr open and opens the file again.
TEST(QolLogRebobinar, UnreopenableFileFallsBackToStandardErrorAndRecovers) {
  LogRoot root;
  platform::ScopedClockOffset clock(day(2024, 3, 14));
  auto log = root.open(0, 1);
  ASSERT_NE(log, nullptr);
  std::filesystem::remove(root.log_path());
  std::filesystem::create_directory(root.log_path());  // the path is taken by a directory
  ::testing::internal::CaptureStderr();
  {
    platform::ScopedClockOffset next_day(day(2024, 3, 15));
    log->escribir(0, "a la salida de error");
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_matches(err, "PID {n:5+} =>NO SE PUDO ABRIR LOG " + root.log_path() + ", [ERRNO={n} ["), 1) << err;
  EXPECT_EQ(count_matches(err, "==>a la salida de error\n"), 1) << err;

  std::filesystem::remove(root.log_path());
  {
    platform::ScopedClockOffset third_day(day(2024, 3, 16));
    log->escribir(0, "de vuelta al archivo");
  }
  log->cierralog();
  EXPECT_EQ(count_matches(read_file(root.log_path()), "==>de vuelta al archivo\n"), 1);
}

// While it lives, no file of this process may grow: every write fails with
// EFBIG, as on a full disk.
class NoFileGrowth {
 public:
  // SIGXFSZ is ignored before the limit drops, since its default action ends the process; the
  // destructor restores both.
  NoFileGrowth() {
    ::getrlimit(RLIMIT_FSIZE, &saved_limit_);
    saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = saved_limit_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  ~NoFileGrowth() {
    ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
    std::signal(SIGXFSZ, saved_signal_);
  }
  NoFileGrowth(const NoFileGrowth&) = delete;
  NoFileGrowth& operator=(const NoFileGrowth&) = delete;

 private:
  struct rlimit saved_limit_ {};
  void (*saved_signal_)(int) = SIG_DFL;
};

// The close at the day change must flush buffered lines into a file that may not grow, and fails.
// The log reopens the same path, writes the error only there, and sets the new date so later lines
// do not retry; no dated file is made and nothing about rotation reaches standard error.
TEST(QolLogRebobinar, FailedCloseGoesOnWithTheSamePathUntilTheNextDay) {
  LogRoot root;
  platform::ScopedClockOffset clock(day(2024, 3, 14));
  auto log = root.open(3, 3);  // lines wait in the buffer: closing flushes them
  ASSERT_NE(log, nullptr);
  ::testing::internal::CaptureStderr();
  {
    platform::ScopedClockOffset next_day(day(2024, 3, 15));
    NoFileGrowth full_disk;  // the flush of the closing fails
    log->escribir(10, "uno");
    log->escribir(10, "dos");
  }
  log->cierralog();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log->getFechaProceso(), 20240315);  // no retry on every line
  EXPECT_EQ(root.files(), std::vector<std::string>{"ZURTEST.log"});
  EXPECT_EQ(count_matches(read_file(root.log_path()), "*** ERROR EN REBOBINADO ["), 1);
  EXPECT_EQ(err.find("REBOBINADO"), std::string::npos) << err;
}

}  // namespace
