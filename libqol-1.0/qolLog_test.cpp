/*
 * Tests the log writer's whole life from the outside: where crear_log puts the file, how opening
 * starts or continues a file, the line prefix and cut, the level threshold, attach_log's ON/OFF
 * lines, and what cierralog leaves behind. Each test builds its own LogRoot, a temporary directory
 * published in an environment variable that crear_log reads. Dates come from
 * platform::ScopedClockOffset, so the marks and stamps that are checked are fixed. Messages on
 * standard error are captured and searched. The helpers below drop the log's own marks, so a test
 * counts only the lines it wrote.
 */
#include "qolLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "qolLog_test_support.h"
#include "tests/text_pattern.h"

namespace {

using log_test::count_matches;
using log_test::day;
using log_test::LogRoot;
using log_test::read_file;
using log_test::split_lines;

// Lines the log adds around what a test writes.
bool is_mark(const std::string& line) { return line.rfind("***", 0) == 0 || line.rfind("bajando thread", 0) == 0; }

// Reads the whole file and keeps each line that is not one of the log's own marks, so the result
// lines up one to one with the calls a test made.
std::vector<std::string> written_lines(const std::string& path) {
  std::vector<std::string> lines;
  for (const std::string& line : split_lines(read_file(path))) {
    if (!is_mark(line)) lines.push_back(line);
  }
  return lines;
}

// Each case gets a fresh root. In the second case the variable ends in "/" and the name carries a
// Windows-style directory, yet the file is still root/log/ZURTEST.log and the stderr trace shows
// the root with a single trailing slash. An empty extension gives a name without a dot.
TEST(QolLogCrear, NamesTheFileAfterTheRootAndTheName) {
  struct Case {
    std::string root_suffix;  // appended to the test root in the variable
    const char* nombre;
    const char* extension;
    std::string file;
  };
  const Case cases[] = {
      {"", "ZURTEST", "log", "ZURTEST.log"},
      {"/", "C:\\viejo\\dir/ZURTEST", "log", "ZURTEST.log"},  // only the file-name part counts
      {"", "SINEXT", "", "SINEXT"},
  };
  for (const Case& c : cases) {
    LogRoot root;
    // LogRoot has already set the variable; this overrides it only to add the case's suffix.
    const std::string value = root.root() + c.root_suffix;
    ::setenv(LogRoot::kVariable, value.c_str(), 1);
    ::testing::internal::CaptureStderr();
    // The 3 and 1 are max_historicos and modo, in the order LogRoot::open passes them.
    std::unique_ptr<QOL::qolLog> log(QOL::qolLog::crear_log(c.nombre, c.extension, LogRoot::kVariable, 3, 1));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(log, nullptr) << err;
    EXPECT_EQ(log->getRuta(), root.path(c.file));
    EXPECT_NE(err.find("A abrir " + root.path(c.file) + ", " + root.root() + "/\n"), std::string::npos) << err;
    EXPECT_NE(err.find("qolLog::abrelog => FIN\n"), std::string::npos);
  }
}

// The variable names a directory that does not exist yet, so crear_log must create both it and its
// log subdirectory.
TEST(QolLogCrear, CreatesTheRootAndLogDirectories) {
  LogRoot root;
  const std::string nested = root.root() + "/nuevo";
  ::setenv(LogRoot::kVariable, nested.c_str(), 1);
  std::unique_ptr<QOL::qolLog> log(QOL::qolLog::crear_log("ZURTEST", "log", LogRoot::kVariable, 3, 1));
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(std::filesystem::is_regular_file(nested + "/log/ZURTEST.log"));
}

// path() resolves under root/log, so "../archivo" plants a regular file at root/archivo; pointing
// the variable at it makes the log directory impossible to create.
TEST(QolLogCrear, UnopenableFileGivesNull) {
  LogRoot root;
  const std::string blocked = root.root() + "/archivo";
  root.write("../archivo", "no soy un directorio");
  ::setenv(LogRoot::kVariable, blocked.c_str(), 1);
  ::testing::internal::CaptureStderr();
  QOL::qolLog* log = QOL::qolLog::crear_log("ZURTEST", "log", LogRoot::kVariable, 3, 4);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, nullptr);
  EXPECT_NE(err.find("NO SE PUDO ABRIR LOG " + blocked + "/log/ZURTEST.log\n"), std::string::npos) << err;
  // Exactly one errno line must follow the failure, not one per attempt.
  EXPECT_EQ(count_matches(err, "ERROR=ERRNO={n} [{^]}]\n"), 1) << err;
}

// Uses lstat so a symlink reports its own mode, not its target's; returns 0 when the path is
// missing, and keeps the special bits along with the permission bits.
unsigned mode_of(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST(QolLogCrear, FilesAreOnlyForTheOwnerAndTheGroupAndALinkIsNeverFollowed) {
  enum class Planted { nothing, link_to_file, dangling_link };
  const struct {
    const char* name;
    Planted planted;
    bool opens;
  } cases[] = {
      {"fresh instance", Planted::nothing, true},
      {"link to another file", Planted::link_to_file, false},
      {"link to nowhere", Planted::dangling_link, false},
  };
  // With the mask cleared, the modes observed below are exactly the ones the log asks for, not
  // narrowed by the process umask; the old mask is restored after the loop.
  const mode_t saved_mask = ::umask(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogRoot root;
    const std::string instance = root.root() + "/instancia";
    const std::string victim = root.root() + "/ajeno";
    ::setenv(LogRoot::kVariable, instance.c_str(), 1);
    // Plants a symlink where the log file would go, aimed either at an existing file or at a path
    // that does not exist; in both cases crear_log must fail, leave the link in place and neither
    // write to nor create its target.
    if (c.planted != Planted::nothing) {
      std::filesystem::create_directories(instance + "/log");
      if (c.planted == Planted::link_to_file) std::ofstream(victim) << "no tocar\n";
      std::filesystem::create_symlink(victim, instance + "/log/ZURTEST.log");
    }
    ::testing::internal::CaptureStderr();
    std::unique_ptr<QOL::qolLog> log(QOL::qolLog::crear_log("ZURTEST", "log", LogRoot::kVariable, 3, 1));
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.opens) {
      ASSERT_NE(log, nullptr) << err;
      // The log directory is expected to be 0750 and the file 0640.
      EXPECT_EQ(mode_of(instance + "/log"), 0750u);
      EXPECT_EQ(mode_of(instance + "/log/ZURTEST.log"), 0640u);
      // The next day's file is a new one, created the same way.
      platform::ScopedClockOffset tomorrow(day(2099, 1, 2));
      // The clock now reads a later day, so this write makes the log start a new file; the checks
      // that follow require the same 0640 mode, one REBOBINADO mark and the new line.
      log->escribir(0, "otro dia");
      log->cierralog();
      EXPECT_EQ(mode_of(instance + "/log/ZURTEST.log"), 0640u);
      const std::string today = read_file(instance + "/log/ZURTEST.log");
      EXPECT_EQ(count_matches(today, "*** REBOBINADO + "), 1) << today;
      EXPECT_EQ(count_matches(today, "==>otro dia\n"), 1);
    } else {
      EXPECT_EQ(log, nullptr);
      EXPECT_NE(err.find("NO SE PUDO ABRIR LOG " + instance + "/log/ZURTEST.log\n"), std::string::npos) << err;
      EXPECT_NE(err.find(instance + "/log/ZURTEST.log es un enlace simbolico: el log no lo sigue\n"), std::string::npos)
          << err;
      EXPECT_TRUE(std::filesystem::is_symlink(instance + "/log/ZURTEST.log"));
      if (c.planted == Planted::link_to_file) {
        EXPECT_EQ(read_file(victim), "no tocar\n");
      }
      if (c.planted == Planted::dangling_link) {
        EXPECT_FALSE(std::filesystem::exists(victim));
      }
    }
  }
  ::umask(saved_mask);
}

// day() defaults to 10:00, which is why both timestamps below read 10:00 with only the seconds
// left free.
TEST(QolLogAbrir, NewFileStartsWithInicioAndTodaysProcessDate) {
  LogRoot root;
  platform::ScopedClockOffset clock(day(2024, 3, 15));
  auto log = root.open(3, 1);
  ASSERT_NE(log, nullptr);
  // The process date is returned as a YYYYMMDD integer.
  EXPECT_EQ(log->getFechaProceso(), 20240315);
  log->cierralog();
  const auto lines = split_lines(read_file(root.log_path()));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "*** INICIO(" + root.log_path() + ") ***");
  EXPECT_TRUE(text_pattern::matches(lines[1], "*** INICIO({*}) - 15/03/2024-10:00:{n:2} ***")) << lines[1];
  EXPECT_EQ(lines[2], "***    FECHA DE PROCESO 15/03/2024    ***");
  EXPECT_TRUE(text_pattern::matches(lines[3], "*** FIN({*}ZURTEST.log) - 15/03/2024-10:00:{n:2} ***")) << lines[3];
}

// The file already belongs to 14/03/2024 by its first process-date line, which the later
// 01/01/2020 line does not override. At 23:00 on that day the log continues the file: the old text
// stays at its start, a second 14/03/2024 date line is appended, and no other file appears.
TEST(QolLogAbrir, ContinuesAFileOfTheSameDay) {
  LogRoot root;
  root.write("ZURTEST.log",
             "*** INICIO(x) ***\n***    FECHA DE PROCESO 14/03/2024    ***\nlinea vieja\n"
             "***    FECHA DE PROCESO 01/01/2020    ***\n");
  platform::ScopedClockOffset clock(day(2024, 3, 14, 23));
  auto log = root.open(3, 2);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->getFechaProceso(), 20240314);  // the first process-date line counts
  log->escribir(0, "linea nueva");
  log->cierralog();
  const std::string content = read_file(root.log_path());
  EXPECT_EQ(content.rfind("*** INICIO(x) ***\n***    FECHA DE PROCESO 14/03/2024    ***\nlinea vieja\n", 0), 0u);
  EXPECT_EQ(count_matches(content, "***    FECHA DE PROCESO 14/03/2024    ***\n"), 2);
  EXPECT_EQ(count_matches(content, "linea nueva\n"), 1);
  EXPECT_EQ(root.files(), std::vector<std::string>{"ZURTEST.log"});  // no rotation on the same day
}

// The clock is set to 09:08:07.005. The prefix is expected to be HHMMSS.mmm:(thread id)==>, so
// f[0] must be 090807 and the id must be the calling thread's.
TEST(QolLogEscribir, PrefixCarriesTimeAndThreadId) {
  LogRoot root;
  platform::LocalTime at = day(2024, 3, 15, 9);
  at.minute = 8;
  at.second = 7;
  at.millisecond = 5;
  platform::ScopedClockOffset clock(at);
  auto log = root.open(3, 1);
  ASSERT_NE(log, nullptr);
  log->escribir(0, "hola %d", 7);
  log->cierralog();
  const auto lines = written_lines(root.log_path());
  ASSERT_EQ(lines.size(), 1u);
  std::vector<std::string> f;  // time, milliseconds, thread id
  ASSERT_TRUE(text_pattern::matches(lines[0], "{n:6}.{n:3}:({n})==>hola 7", &f)) << lines[0];
  EXPECT_EQ(f[0], "090807");
  EXPECT_EQ(std::stoul(f[2]), platform::current_thread_id());
}

// A trailing newline is not doubled, an empty text still yields one line, and a 7000-character
// text is cut to 5999 characters.
TEST(QolLogEscribir, EndsEveryLineAndCutsLongTexts) {
  struct Case {
    std::string text;
    std::string expected;  // after the prefix
  };
  const Case cases[] = {
      {"sin salto", "sin salto"},
      {"con salto\n", "con salto"},
      {"", ""},
      {std::string(7000, 'x'), std::string(5999, 'x')},
  };
  LogRoot root;
  auto log = root.open(3, 3);
  ASSERT_NE(log, nullptr);
  for (const Case& c : cases) log->escribir(0, "%s", c.text.c_str());
  log->cierralog();
  const auto lines = written_lines(root.log_path());
  ASSERT_EQ(lines.size(), std::size(cases));  // one line each, no doubled newline
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t arrow = lines[i].find("==>");
    ASSERT_NE(arrow, std::string::npos);
    EXPECT_EQ(lines[i].substr(arrow + 3), cases[i].expected) << i;
  }
}

// A line is written only when its level is at most the threshold and the threshold is not
// negative. So (10,11) is dropped, (-1,-5) is dropped even though -5 < -1, and 400 shows that
// there is no upper cap.
TEST(QolLogEscribir, ThresholdDecidesAndNegativeSilencesAll) {
  struct Case {
    int nivel;
    int level;
    bool written;
  };
  const Case cases[] = {
      {10, 10, true}, {10, 11, false}, {0, 0, true}, {-1, 0, false}, {-1, -5, false}, {400, 400, true},
  };
  for (const Case& c : cases) {
    LogRoot root;
    auto log = root.open(3, 1, c.nivel);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->getNivel(), c.nivel);
    log->escribir(c.level, "linea");
    const unsigned char byte = 0x41;
    // volcar at level 0 must add nothing when the threshold is negative.
    if (log->getNivel() < 0) log->volcar(0, 0, &byte, 1, 0);  // dumps are silenced too
    log->cierralog();
    EXPECT_EQ(written_lines(root.log_path()).size(), c.written ? 1u : 0u) << c.nivel << " " << c.level;
  }
}

// attach_log writes "LOGGING ON..." when a null field gets a log and "LOGGING OFF..." when a log
// is replaced by null; assigning the same log again writes nothing.
TEST(QolLogAdjuntar, WritesOnAndOffOnlyAroundNull) {
  LogRoot root;
  auto first = root.open(3, 1);
  ASSERT_NE(first, nullptr);
  QOL::qolLog* field = nullptr;
  QOL::attach_log(field, first.get());
  EXPECT_EQ(field, first.get());
  QOL::attach_log(field, first.get());  // log replacing log: nothing
  QOL::attach_log(field, nullptr);
  EXPECT_EQ(field, nullptr);
  // Both messages are level 99, so with the threshold at 98 the second ON/OFF pair is dropped and
  // only the first pair of lines remains.
  first->setNivel(98);  // both lines are level 99
  QOL::attach_log(field, first.get());
  QOL::attach_log(field, nullptr);
  first->cierralog();
  const auto lines = written_lines(root.log_path());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("==>LOGGING ON..."), std::string::npos);
  EXPECT_NE(lines[1].find("==>LOGGING OFF..."), std::string::npos);
}

// Runs for modo 1 and 4. Closing twice, then writing and dumping, must put the FIN mark in the
// file once and send the later output to standard error.
TEST(QolLogCerrar, WritesTheEndMarkOnceAndLaterLinesToStandardError) {
  for (int modo : {1, 4}) {
    LogRoot root;
    auto log = root.open(3, modo);
    ASSERT_NE(log, nullptr);
    ::testing::internal::CaptureStderr();
    log->cierralog();
    log->cierralog();
    log->escribir(0, "despues del cierre");
    const unsigned char bytes[] = {0x30, 0x31};
    log->volcar(0, 0, bytes, 2, 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Each call traces its steps in increasing order, from 0 to 17.
    std::vector<std::vector<int>> calls;
    for (const std::string& line : split_lines(err)) {
      if (line.rfind("cierralog ", 0) != 0) continue;
      // The step number starts after the 10-character "cierralog " prefix. Step 0 opens a new
      // call, and the following steps must rise strictly.
      const int step = std::stoi(line.substr(10));
      if (step == 0) calls.emplace_back();
      // A step seen before any step 0 means a trace line was missed.
      ASSERT_FALSE(calls.empty());
      if (!calls.back().empty()) {
        EXPECT_GT(step, calls.back().back());
      }
      calls.back().push_back(step);
    }
    ASSERT_EQ(calls.size(), 2u) << err;
    for (const auto& steps : calls) EXPECT_EQ(steps.back(), 17);
    if (modo == 4) {
      EXPECT_EQ(calls[0].size(), 18u);  // the asynchronous close runs every step
    }
    EXPECT_EQ(count_matches(err, "{n:6}.{n:3}:({n})==>despues del cierre\n"), 1) << err;
    // The dump of 0x30 0x31 with hex only must appear on standard error as a single hex line.
    EXPECT_EQ(count_matches(err, "==>3031\n"), 1) << err;
    const std::string content = read_file(root.log_path());
    EXPECT_EQ(count_matches(content, "*** FIN("), 1);
    EXPECT_EQ(content.find("despues del cierre"), std::string::npos);
  }
}

}  // namespace
