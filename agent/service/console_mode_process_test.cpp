// Runs the real agent executable in a temporary instance tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "tests/child_process.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A window covering the whole day, so the working-hours wait returns at once.
const char kAllDay[] = "STARTTIME=00:00:00\nENDTIME=23:59:59\n";
// CONEXIONES=0 reads as its default 3: these keep all three slots unbuilt.
const char kNoSlots[] = "ROLINTERNO_1=C\nROLINTERNO_2=C\nROLINTERNO_3=C\n";

// Each test gets its own temporary instance tree with `inst/bin` and `inst/tmp` and a copy of the
// real executable in `bin`. Logs are read from `inst/log`.
class EnlaceProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() + "/inst";
    fs::create_directories(root_ + "/bin");
    fs::create_directories(root_ + "/tmp");
    ASSERT_TRUE(place_program(ZUR_BINARY_DIR "/Enlace", root_ + "/bin/Enlace"));
  }
  // The configuration is written next to the executable, as `bin/ZURBEX.cfg`.
  void write_config(const std::string& body) { std::ofstream(root_ + "/bin/ZURBEX.cfg") << body; }
  // The working directory is the temporary directory, not the instance root, so the agent has to
  // find its instance from its own location.
  bool start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    return agent_.start(root_ + "/bin/Enlace", args, env, dir_.path());
  }
  std::string log(const std::string& name = "ZURBEX.log") { return read_file(root_ + "/log/" + name); }

  TempDir dir_;
  std::string root_;
  ChildProcess agent_;
};

// " ... OK" is logged after the writers start, just before the reactor loop. The SIGINT must then
// pass through the stop control and the reactor's exception handler, which is why both of their
// log lines are expected.
TEST_F(EnlaceProcess, ConsoleRunReportsSettingsAndStopsCleanlyOnCtrlC) {
  write_config(std::string("[ZURBEX]\nDEBUG=10\n") + kNoSlots + kAllDay);
  ASSERT_TRUE(start({"ZURBEX", "-d"}));
  ASSERT_TRUE(eventually([&] { return log().find(" ... OK") != std::string::npos; }, 10s)) << agent_.err();
  agent_.signal(SIGINT);
  ASSERT_EQ(agent_.wait(10s), 0) << agent_.err();

  const std::string text = log();
  for (const char* expected :
       {"*** INICIO(", "***    FECHA DE PROCESO ", "Iniciando...", "BUILD-DATE [", "PARAMETROS [ZURBEX] \n",
        "  VERSION=[", "  TEST=[1] \n", "  DEBUG=[10] \n", "  CONEXIONES=[3] \n", "  ROLINTERNO_1=[C] \n",
        "  MMAX=[50000] \n", "Iniciando:ZURBEX", "Service control stop requested",
        "ERROR: exception -> deteniendo el servicio", "Shutting down", "CERRANDO LOG", "*** FIN("}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  // Without -n, -p or an order option, id, port and order print as 0.
  EXPECT_NE(agent_.out().find("Servicio [ZURBEX] id [0] port [0] orden [0]\n"), std::string::npos);
  const std::string err = agent_.err();
  EXPECT_NE(err.find("PutEnv=(ZURROOTDIR=" + root_ + ")"), std::string::npos) << err;
  EXPECT_NE(err.find("GENERAL=>HANDLE=[-1]"), std::string::npos);
  EXPECT_NE(err.find("FIN INICIALIZA"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ + "/data/sesiones.dat"));
}

// Each case must resolve ZURROOTDIR to the same instance root whatever argv[0] and working
// directory are.
TEST_F(EnlaceProcess, FindsItsInstanceWhateverArgv0AndWorkingDirectory) {
  write_config(std::string("[ZURBEX]\nDEBUG=10\n") + kNoSlots + kAllDay);
  struct Case {
    const char* argv0;
    std::string cwd;
  };
  const Case cases[] = {
      {"./Enlace", root_ + "/bin"},       // started from its own folder
      {"Enlace", dir_.path()},            // a bare name, as found in PATH
      {"../bin/Enlace", root_ + "/tmp"},  // relative from a sibling folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv0);
    // The log directory is removed so each case's " ... OK" comes from its own run.
    fs::remove_all(root_ + "/log");
    ChildProcess agent;
    ASSERT_TRUE(agent.start(root_ + "/bin/Enlace", {"ZURBEX", "-d"}, {}, c.cwd, c.argv0));
    EXPECT_TRUE(eventually([&] { return log().find(" ... OK") != std::string::npos; }, 10s)) << agent.err();
    agent.signal(SIGINT);
    EXPECT_EQ(agent.wait(10s), 0) << agent.err();
    EXPECT_NE(agent.err().find("PutEnv=(ZURROOTDIR=" + root_ + ")"), std::string::npos) << agent.err();
  }
}

// The own instance passes. The other directory misspells PORTSOURCE_1 and gets a suggestion, a
// missing directory cannot be read, and two extra arguments give usage with code 2.
TEST_F(EnlaceProcess, CheckOptionChecksTheOwnInstanceOrTheOneNamed) {
  write_config("[ZURBEX]\nCONEXIONES=1\nPORTSOURCE_1=5800\n");
  fs::create_directories(dir_.path() + "/other");
  std::ofstream(dir_.path() + "/other/ZURBEX.cfg") << "[ZURBEX]\nCONEXIONES=1\nPORTSORCE_1=5800\n";
  struct Case {
    std::vector<std::string> args;
    int rc;
    const char* text;
  };
  const Case cases[] = {
      {{"--check"}, 0, "PORTSOURCE_1=[5800] \n"},
      {{"--check", dir_.path() + "/other"}, 1, "did you mean PORTSOURCE_1?"},
      {{"--check", dir_.path() + "/none"}, 1, "error: cannot read "},
      {{"--check", "a", "b"}, 2, "Uso:"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_program(root_ + "/bin/Enlace", c.args, dir_.path(), 10s);
    EXPECT_EQ(run.rc, c.rc) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.text), std::string::npos) << c.text << "\n" << run.out << run.err;
  }
  // No --check run may create the log directory.
  EXPECT_FALSE(fs::exists(root_ + "/log")) << "a check starts nothing";
}

TEST_F(EnlaceProcess, ExitCodesOfTheRunModes) {
  struct Case {
    const char* name;
    bool config;
    std::vector<std::string> args;
    int exit_code;
    const char* in_stderr;
  } cases[] = {
      {"no arguments: dispatcher refuses", true, {}, 0, "No es posible iniciar el servicio"},
      {"unknown option", true, {"ZURBEX", "-x"}, 1, "Uso: Enlace nameservice"},
      {"start type 0", true, {"srvcZURBEX_3", "-i0"}, 1, "Uso:"},
      {"set start type 0", true, {"srvcZURBEX_3", "-t0"}, 1, "Uso:"},
      {"start and stop together", true, {"srvcZURBEX_3", "-s", "-k"}, 1, "Uso:"},
      {"missing option argument", true, {"ZURBEX", "-n"}, 1, "Uso:"},
      {"console without configuration", false, {"ZURBEX", "-d"}, 255, "Cargando Configuracion"},
      {"install without configuration", false, {"srvcZURBEX_3", "-i2"}, 255, "Cargando Configuracion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The configuration is removed for every case and rewritten only where the case asks for one.
    fs::remove(root_ + "/bin/ZURBEX.cfg");
    if (c.config) write_config(std::string("[ZURBEX]\n") + kNoSlots + kAllDay);
    ChildProcess agent;
    ASSERT_TRUE(agent.start(root_ + "/bin/Enlace", c.args, {}, dir_.path()));
    EXPECT_EQ(agent.wait(10s), c.exit_code) << agent.err();
    EXPECT_NE(agent.err().find(c.in_stderr), std::string::npos) << agent.err();
  }
}

// A line without '=' makes loading fail before the log opens, so no log file appears.
TEST_F(EnlaceProcess, MalformedConfigurationStopsTheStart) {
  write_config("[ZURBEX]\nDEBUG=1\nthis line has no equals sign\n");
  ASSERT_TRUE(start({"ZURBEX", "-d"}));
  EXPECT_EQ(agent_.wait(10s), 255);
  EXPECT_NE(agent_.err().find("Cargando Configuracion"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ + "/log/ZURBEX.log"));
}

// PROCESS_ID from the environment wins over -n, and an empty PROCESS_ID falls back to the plain
// name. Without -d the service dispatcher refuses, so each run exits 0 after logging that refusal.
TEST_F(EnlaceProcess, LogNameFollowsProcessIdThenTheIdOption) {
  write_config(std::string("[ZURBEX]\n") + kNoSlots + kAllDay);
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* log_name;
  } cases[] = {
      {{"ZURBEX", "-n", "5"}, {{"PROCESS_ID", "7"}}, "ZURBEX.7.log"},
      {{"ZURBEX", "-n", "5"}, {}, "ZURBEX.5.log"},
      {{"ZURBEX"}, {{"PROCESS_ID", ""}}, "ZURBEX.log"},
  };
  for (const auto& c : cases) {
    ChildProcess agent;
    ASSERT_TRUE(agent.start(root_ + "/bin/Enlace", c.args, c.env, dir_.path()));
    EXPECT_EQ(agent.wait(10s), 0) << agent.err();
    EXPECT_NE(log(c.log_name).find("No es posible iniciar el servicio"), std::string::npos) << c.log_name;
  }
}

TEST_F(EnlaceProcess, UnwritableLogDirectoryStopsTheStart) {
  write_config(std::string("[ZURBEX]\n") + kNoSlots + kAllDay);
  // A regular file at the log path makes the log directory unusable.
  std::ofstream(root_ + "/log") << "a file where the log directory should be";
  ASSERT_TRUE(start({"ZURBEX", "-d"}));
  EXPECT_EQ(agent_.wait(10s), 255);
  EXPECT_NE(agent_.err().find("PROBLEMAS EN LA APERTURA DEL LOG ZURBEX/log.ZURROOTDIR"), std::string::npos)
      << agent_.err();
}

TEST_F(EnlaceProcess, StopRequestEndsTheWaitForWorkingHours) {
  // A window that opens in two hours and closes in three.
  const time_t now = std::time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  const int secs = t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
  auto hms = [](int s) {
    // The wrap keeps times past midnight valid. For example, at 23:00 the start 82800 + 7200
    // becomes 3600, which is "01:00:00".
    s %= 86400;
    char b[16];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    return std::string(b);
  };
  write_config("[ZURBEX]\n" + std::string(kNoSlots) + "DEBUG=10\nSTARTTIME=" + hms(secs + 7200) +
               "\nENDTIME=" + hms(secs + 10800) + "\n");
  ASSERT_TRUE(start({"ZURBEX", "-d"}));
  // This line is logged only when there is a positive wait, so the agent is known to be inside the
  // one-second loop.
  ASSERT_TRUE(eventually([&] { return log().find("Fuera del horario a dormir") != std::string::npos; }, 10s));
  const auto asked = std::chrono::steady_clock::now();
  agent_.signal(SIGTERM);
  EXPECT_EQ(agent_.wait(10s), 0);
  // Ending well within five seconds shows that the wait checks the stop flag each second instead
  // of sleeping through the window.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_NE(log().find("CERRANDO LOG"), std::string::npos);
}

}  // namespace
