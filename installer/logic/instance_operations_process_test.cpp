// The installer's procedures against a private service manager: the real
// agent installed from a release folder, registered, started and stopped
// through its command line and the sc tool, listed with the wmic tool; only
// the window is scripted and the settings editor is a stand-in that records
// how it was run.
#include <gtest/gtest.h>

#include <memory>

#include "editor/common/program_launcher.h"
#include "editor/common/step_logger.h"
#include "installer/logic/installer_test_support.h"
#include "installer/logic/instance_operations.h"
#include "installer/logic/waited_runner.h"
#include "platform/svcmgr/test_daemon_harness.h"

namespace installer {
namespace {

using installer_test::read_file;
using installer_test::ScriptedWindow;
using installer_test::write_file;
namespace fs = std::filesystem;

// Each test gets its own service manager, a temporary directory that is also the current
// directory, a release folder, a log file and a scripted window; the operations object is rebuilt
// through make_operations when a test needs another installer version or stop bound.
class InstallerFlow : public testing::Test {
 protected:
  void SetUp() override {
    // Programs started without a directory of their own (the test services
    // run from a console) write beside them, in the test's directory.
    previous_directory_ = fs::current_path();
    // Changed before the service manager starts, so that programs started from it without a
    // directory of their own write into this test's directory.
    fs::current_path(tmp_.path());
    // The agent may take long to connect back on a loaded machine or under
    // a sanitizer.
    ASSERT_TRUE(daemon_.start(20000, 5000));
    // Set before make_operations runs, because the settings built there take the release folder
    // from this member.
    release_ = tmp_.path() / "release";
    installer_test::make_release(release_, "release 1");
    // The same file is read back by log_text, so every step the operations write can be checked
    // after a procedure returns.
    logger_.open((tmp_.path() / "Log.ins").string());
    // The installer's version equals the built agent's version, so updates in these tests pass the
    // version check; the refused-update test replaces this object with an older version.
    ops_ = make_operations(installer_test::build_version());
  }

  // Restores the directory taken in SetUp, so the next test does not start inside a directory that
  // is about to be removed.
  void TearDown() override { fs::current_path(previous_directory_); }

  // The 30 s stop bound replaces the 60 s default; the stuck-service test passes 1 s so that its
  // abort comes quickly. The window, logger, launcher and runner are shared with any earlier
  // object, so recorded messages and questions carry over.
  std::unique_ptr<InstanceOperations> make_operations(const std::string& own_version,
                                                      std::chrono::milliseconds stop_bound = std::chrono::seconds(30)) {
    InstallerSettings settings = installer_test::test_settings(release_, own_version);
    settings.stop_bound = stop_bound;
    return std::make_unique<InstanceOperations>(settings, window_, logger_, launcher_, runner_);
  }

  // Lists again (every 100 ms, at most 20 s) until `name`'s process id
  // satisfies `want`; returns the last one seen (-2 when not listed).
  template <typename Want>
  long wait_for_pid(const std::string& name, Want want) {
    // -2 is kept apart from the values rows use: -1 for a named but unregistered row, 0 for a
    // stopped service and a positive id for a running one.
    long pid = -2;
    svc_test::DaemonHarness::wait_until(
        [&] {
          // The return value is ignored; a failed listing shows up as a row that never reaches the
          // wanted id.
          ops_->lista_servicios();
          const InstanceRow* row = window_.row(name);
          pid = row ? row->process_id : -2;
          return want(pid);
        },
        20000);
    // On timeout the last id seen is still returned, and the caller's assertion reports it.
    return pid;
  }
  long wait_running(const std::string& name) {
    return wait_for_pid(name, [](long pid) { return pid > 0; });
  }

  // The directory is set before the click because the procedure asks the window's directory dialog
  // for it while it runs.
  void new_instance(const fs::path& directory) {
    window_.directory = directory.string();
    ops_->BtNuevoClick();
  }

  std::string log_text() const { return read_file(tmp_.path() / "Log.ins"); }
  // Used only in failure messages, listing every service whose name contains BEX.
  std::string wmic_listing() { return daemon_.run_tool("wmic", {"service", "where", "name like '%BEX%'"}).out; }

  // Matches ERROR anywhere in any message, not only at its start.
  bool has_error_message() const {
    for (const auto& m : window_.messages) {
      if (m.find("ERROR") != std::string::npos) return true;
    }
    return false;
  }

  svc_test::DaemonHarness daemon_;
  installer_test::TempDir tmp_;
  fs::path previous_directory_;
  fs::path release_;
  ScriptedWindow window_;
  operator_common::StepLogger logger_{std::chrono::milliseconds(0)};
  operator_common::DetachedLauncher launcher_;
  DirectWaitedRunner runner_;
  // Held by pointer so a test can replace it with one built for another version or stop bound.
  std::unique_ptr<InstanceOperations> ops_;
};

// One instance goes through new, stop, start, update, configure and remove, each step checked
// against the files, the listing and the service manager.
TEST_F(InstallerFlow, LifeOfAnInstanceFromNewToRemovedKeepingItsDirectory) {
  // With no services installed, the start-up listing reports a count of 0 and leaves the grid
  // empty.
  ASSERT_TRUE(ops_->iniciar());
  EXPECT_TRUE(window_.has_message_starting("No hay ZURBEX instalados=>0, "));
  EXPECT_TRUE(window_.rows.empty());

  // No instance yet: the new-instance procedure follows at once.
  const fs::path root = tmp_.path() / "instancias" / "a";
  // after_shown runs the new-instance procedure at once when nothing is installed, so the dialog's
  // answer must be ready before the call.
  window_.directory = root.string();
  ops_->after_shown();
  ASSERT_FALSE(has_error_message()) << window_.messages.back();
  EXPECT_EQ(window_.questions.front(), "Se dará de alta un nuevo servicio, ¿desea continuar?.");
  for (const char* sub : {"bin", "log", "tmp"}) EXPECT_TRUE(fs::is_directory(root / sub)) << sub;
  EXPECT_EQ(read_file(root / "bin" / "release.mark"), "release 1");
  EXPECT_EQ(read_file(root / "bin" / "ZURBEX.cfg"), read_file(release_ / "ZURBEX.cfg"));
  // One line so far: the settings editor ran once, on the new instance's bin directory.
  EXPECT_EQ(read_file(root / "bin" / "ajustes.runs"), (root / "bin").string() + " instalador\n");
  EXPECT_TRUE(fs::exists(root / "log" / "Enlace.out"));
  EXPECT_TRUE(window_.enabled);

  const long first_pid = wait_running("srvcZURBEX_0");
  ASSERT_GT(first_pid, 0) << wmic_listing();
  const InstanceRow* row = window_.row("srvcZURBEX_0");
  ASSERT_NE(row, nullptr);
  // The directory comes from the listing with a trailing separator.
  EXPECT_EQ(row->directory, (root / "bin").string() + "/");
  EXPECT_EQ(row->command, "Enlace");
  EXPECT_EQ(row->version, installer_test::build_version());
  // The restart-on-failure action set by configurar_restart, as the sc tool reports it.
  EXPECT_NE(daemon_.run_tool("sc", {"qfailure", "srvcZURBEX_0"}).out.find("RESTART -- Delay = 1000"),
            std::string::npos);
  const std::string log = log_text();
  // Only the presence of each step is checked, not their order.
  for (const char* line : {"### INICIO: Nuevo ", "Registrando servicio => ", "Restart del servicio, configurado.",
                           "Activando el servicio (start).", "Hecho!!!", "### FIN: Nuevo "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }

  // Stop: the procedure waits until the listing shows it stopped.
  ASSERT_TRUE(window_.select("srvcZURBEX_0"));
  // The stop procedure returns only once the listing shows the service stopped, so the id is 0
  // right after the call with no further wait.
  ops_->PUM1MIDetClick();
  EXPECT_EQ(window_.questions.back(), "Se detendrá el servicio, ¿desea continuar?.");
  ASSERT_NE(window_.row("srvcZURBEX_0"), nullptr);
  EXPECT_EQ(window_.row("srvcZURBEX_0")->process_id, 0);
  EXPECT_FALSE(svc_test::DaemonHarness::process_alive(static_cast<pid_t>(first_pid)));

  // Start again.
  ops_->PUM1MRunClick();
  EXPECT_EQ(window_.questions.back(), "Se activará el servicio, ¿desea continuar?.");
  const long second_pid = wait_running("srvcZURBEX_0");
  ASSERT_GT(second_pid, 0);

  // Update with a newer release: programs replaced, the instance's own
  // files kept, the service running again.
  write_file(root / "bin" / "ZURBEX.cfg", read_file(root / "bin" / "ZURBEX.cfg") + "; cambiado en la instancia\n");
  // A file the release does not provide, written to check that an update keeps the instance's own
  // files.
  write_file(root / "bin" / "Ambientes.cfg", "[AMBIENTES]\nLISTA=PROPIO\n");
  // Changing the mark shows whether the update copied the programs again.
  write_file(release_ / "release.mark", "release 2");
  const std::string kept_settings = read_file(root / "bin" / "ZURBEX.cfg");
  ASSERT_TRUE(window_.select("srvcZURBEX_0"));
  // A double click on an installed row runs the install-or-update procedure, which here updates.
  ops_->SG1DblClick();
  ASSERT_FALSE(has_error_message()) << window_.messages.back();
  EXPECT_EQ(window_.questions.back(), "Se actualizará el servicio, ¿desea continuar?.");
  EXPECT_EQ(read_file(root / "bin" / "release.mark"), "release 2");
  EXPECT_EQ(read_file(root / "bin" / "ZURBEX.cfg"), kept_settings);
  EXPECT_EQ(read_file(root / "bin" / "Ambientes.cfg"), "[AMBIENTES]\nLISTA=PROPIO\n");
  const long third_pid = wait_running("srvcZURBEX_0");
  EXPECT_GT(third_pid, 0);
  // A different id proves the service was stopped and started again rather than left running.
  EXPECT_NE(third_pid, second_pid);

  // Configure: stopped, the editor run on the instance, started again.
  ASSERT_TRUE(window_.select("srvcZURBEX_0"));
  ops_->PUM1ConfClick();
  ASSERT_FALSE(has_error_message()) << window_.messages.back();
  EXPECT_EQ(window_.questions.back(), "Se detendrá el servicio para permitir su re configuración, ¿desea continuar?.");
  const std::string bin = (root / "bin").string();
  // Three editor runs in all: one at creation, one during the update and one from this configure.
  EXPECT_EQ(read_file(root / "bin" / "ajustes.runs"),
            bin + " instalador\n" + bin + " instalador\n" + bin + " instalador\n");
  const long fourth_pid = wait_running("srvcZURBEX_0");
  EXPECT_GT(fourth_pid, 0);
  EXPECT_NE(fourth_pid, third_pid);

  // Remove, answering No to the directory question.
  ASSERT_TRUE(window_.select("srvcZURBEX_0"));
  // The first answer confirms the removal; the second declines removing the directory.
  window_.answers = {true, false};
  ops_->PUM1MRemClick();
  EXPECT_EQ(window_.questions.back(), "¿Desea remover también el directorio (" + root.string() + "?)");
  // Waits until the service is no longer listed at all.
  EXPECT_EQ(wait_for_pid("srvcZURBEX_0", [](long pid) { return pid == -2; }), -2);
  EXPECT_EQ(wmic_listing(), "No Instance(s) Available.\n\n");
  // The directory was kept, so the agent's program is still there.
  EXPECT_TRUE(fs::exists(root / "bin" / "Enlace"));
  EXPECT_FALSE(svc_test::DaemonHarness::process_alive(static_cast<pid_t>(fourth_pid)));
  EXPECT_NE(log_text().find("### FIN: Remover "), std::string::npos);
  EXPECT_TRUE(window_.enabled);
}

// Answering yes to both questions removes the instance's whole root, not only its bin directory.
TEST_F(InstallerFlow, RemoveWithItsDirectory) {
  ASSERT_TRUE(ops_->iniciar());
  const fs::path root = tmp_.path() / "b";
  new_instance(root);
  ASSERT_GT(wait_running("srvcZURBEX_0"), 0) << wmic_listing();
  ASSERT_TRUE(window_.select("srvcZURBEX_0"));
  window_.answers = {true, true};
  ops_->PUM1MRemClick();
  EXPECT_FALSE(fs::exists(root));
  EXPECT_NE(log_text().find(" Directorio (" + root.string() + "), removido."), std::string::npos);
  EXPECT_EQ(wait_for_pid("srvcZURBEX_0", [](long pid) { return pid == -2; }), -2);
}

TEST_F(InstallerFlow, RefusedUpdateCopiesNothingAndLeavesTheServiceRunning) {
  ASSERT_TRUE(ops_->iniciar());
  const fs::path root = tmp_.path() / "c";
  new_instance(root);
  const long pid = wait_running("srvcZURBEX_0");
  ASSERT_GT(pid, 0) << wmic_listing();

  // An installer older than the instance refuses to update it, whichever
  // way the update is asked for.
  write_file(release_ / "release.mark", "release 0");
  ops_ = make_operations("0.0.0.1");
  ASSERT_TRUE(ops_->lista_servicios());
  using Update = void (*)(InstanceOperations&);
  const Update updates[] = {[](InstanceOperations& ops) { ops.SG1DblClick(); },
                            [](InstanceOperations& ops) { ops.PUM1MActClick(); }};
  for (const Update update : updates) {
    // Cleared each round so that indices 0 and 1 refer to this attempt's messages.
    window_.messages.clear();
    ASSERT_TRUE(window_.select("srvcZURBEX_0"));
    update(*ops_);
    ASSERT_GE(window_.messages.size(), 2u);
    EXPECT_EQ(window_.messages[0],
              "ERROR de versiones. \nActual  :" + installer_test::build_version() + "\nNueva  :0.0.0.1");
    EXPECT_EQ(window_.messages[1], "ERROR =>-1, actualizando la configuración");
    EXPECT_EQ(read_file(root / "bin" / "release.mark"), "release 1");
    // Still one line: the editor did not run during the refused update.
    EXPECT_EQ(read_file(root / "bin" / "ajustes.runs"), (root / "bin").string() + " instalador\n");
    // The same process is alive, so the refused update never stopped the service.
    EXPECT_TRUE(svc_test::DaemonHarness::process_alive(static_cast<pid_t>(pid)));
    EXPECT_TRUE(window_.enabled);
  }
}

// Two instances created in a row take numbers 0 and 1, so the next one must take 2.
TEST_F(InstallerFlow, NewInstanceAfterZeroAndOneIsNumberTwo) {
  const fs::path zero = tmp_.path() / "cero";
  const fs::path one = tmp_.path() / "uno";
  ASSERT_TRUE(ops_->iniciar());
  new_instance(zero);
  new_instance(one);
  ASSERT_GT(wait_running("srvcZURBEX_1"), 0) << wmic_listing();
  ASSERT_TRUE(window_.select("srvcZURBEX_1"));
  new_instance(tmp_.path() / "dos");
  ASSERT_FALSE(has_error_message()) << window_.messages.back();
  EXPECT_GT(wait_running("srvcZURBEX_2"), 0) << wmic_listing();
  EXPECT_NE(log_text().find("2 srvcZURBEX|1"), std::string::npos);
  ASSERT_NE(window_.row("srvcZURBEX_2"), nullptr);
  // The third instance's row points at the directory chosen for it, not at an earlier instance's.
  EXPECT_EQ(window_.row("srvcZURBEX_2")->directory, (tmp_.path() / "dos" / "bin").string() + "/");
}

TEST_F(InstallerFlow, TakenNameIsPassedOverForTheNextFreeOne) {
  // The manager lists by name, so srvcZURBEX_9 comes last and gives 10,
  // which is taken.
  for (const char* name : {"srvcZURBEX_9", "srvcZURBEX_10"}) {
    // These services are created with the sc tool directly, outside the installer, as existing
    // instances.
    const std::string path = daemon_.make_service(name, "mode=run");
    ASSERT_EQ(daemon_.run_tool("sc", {"create", name, "binPath=", path}).status, 0);
  }
  ASSERT_TRUE(ops_->iniciar());
  ASSERT_EQ(window_.rows.size(), 2u);
  // Names sort as text: "srvcZURBEX_10" comes before "srvcZURBEX_9" because '1' sorts before '9',
  // so _9 is the last row and gives 10, which is already taken.
  EXPECT_EQ(window_.rows.back().name, "srvcZURBEX_9");
  // The editor fails, so the new row is named but not registered.
  installer_test::make_release(release_, "release 1", 3);
  new_instance(tmp_.path() / "once");
  EXPECT_NE(log_text().find("Nombre srvcZURBEX_10 en uso, se usará srvcZURBEX_11"), std::string::npos);
  ASSERT_EQ(window_.rows.size(), 3u);
  EXPECT_EQ(window_.rows.back().name, "srvcZURBEX_11");
  // -1 marks the new row as named but not registered as a service.
  EXPECT_EQ(window_.rows.back().process_id, -1);
  EXPECT_EQ(window_.messages.back(), "ERROR =>3, actualizando la configuración");
}

TEST_F(InstallerFlow, NewInstanceInAnExistingDirectoryKeepsADatedCopyOfItsSettings) {
  const fs::path root = tmp_.path() / "existente";
  fs::create_directories(root / "bin");
  write_file(root / "bin" / "ZURBEX.cfg", "[ZURBEX]\nDEBUG=300\n");
  write_file(root / "bin" / "Ambientes.cfg", "[AMBIENTES]\nLISTA=VIEJO\n");
  installer_test::make_release(release_, "release 1", 1);
  ASSERT_TRUE(ops_->iniciar());
  new_instance(root);
  // The instance's settings are replaced by the release's copy, while Ambientes.cfg keeps its
  // existing content.
  EXPECT_EQ(read_file(root / "bin" / "ZURBEX.cfg"), read_file(release_ / "ZURBEX.cfg"));
  EXPECT_EQ(read_file(root / "bin" / "Ambientes.cfg"), "[AMBIENTES]\nLISTA=VIEJO\n");
  int dated = 0;
  for (const auto& entry : fs::directory_iterator(root / "bin")) {
    const std::string name = entry.path().filename().string();
    // A prefix test: rfind from position 0 only matches at the start of the name.
    if (name.rfind("ZURBEX.cfg_", 0) == 0) {
      ++dated;
      // Only the length of the suffix is compared with a sample name of the same shape, so any
      // timestamp passes.
      EXPECT_EQ(name.size(), std::string("ZURBEX.cfg_20250301_093000").size()) << name;
      EXPECT_EQ(read_file(entry.path()), "[ZURBEX]\nDEBUG=300\n");
    }
  }
  // Exactly one saved copy, holding the settings as they were before the new instance.
  EXPECT_EQ(dated, 1);
  EXPECT_TRUE(fs::is_directory(root / "log"));
  EXPECT_TRUE(fs::is_directory(root / "tmp"));
}

TEST_F(InstallerFlow, ServiceThatDoesNotStopEndsTheUpdateWithinTheBound) {
  // This service ignores stop requests, so stopping it can only end by the 1 s bound given below.
  const std::string path = daemon_.make_service("atascado", "mode=ignore-stop");
  ASSERT_EQ(daemon_.run_tool("sc", {"create", "srvcZURBEX_5", "binPath=", path}).status, 0);
  ASSERT_EQ(daemon_.run_tool("sc", {"start", "srvcZURBEX_5"}).status, 0);
  ops_ = make_operations(installer_test::build_version(), std::chrono::seconds(1));
  ASSERT_TRUE(ops_->iniciar());
  ASSERT_TRUE(window_.select("srvcZURBEX_5"));
  ASSERT_GT(window_.rows[0].process_id, 0);
  const auto start = std::chrono::steady_clock::now();
  ops_->SG1DblClick();
  // 15 s leaves room for the listings taken around the 1 s bound while still catching a wait that
  // ignores it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  ASSERT_FALSE(window_.messages.empty());
  EXPECT_EQ(window_.messages.back(),
            "ERROR: el servicio srvcZURBEX_5 no se detuvo en 1 segundos, la operación se interrumpe");
  // The update stopped before copying anything into the stuck service's directory.
  EXPECT_FALSE(fs::exists(daemon_.dir() + "/atascado/bin/release.mark"));
  EXPECT_TRUE(window_.enabled);
  // The busy flag was cleared on the aborted path, so the window may be closed again.
  EXPECT_TRUE(ops_->can_close());
}

TEST_F(InstallerFlow, RemoveRefusesADirectoryThatIsNoInstance) {
  // A service whose program does not live in a bin directory: the directory
  // above it is no instance tree and stays.
  const fs::path loose = tmp_.path() / "suelto";
  fs::create_directories(loose);
  // The program lives in a plain directory and not in bin, so the directory two levels above it is
  // the test's own temporary directory, which removal refuses.
  fs::create_symlink(ZUR_BINARY_DIR "/svctestsvc", loose / "svctestsvc");
  ASSERT_EQ(daemon_.run_tool("sc", {"create", "srvcZURBEX_7", "binPath=", (loose / "svctestsvc").string()}).status, 0);
  ASSERT_TRUE(ops_->iniciar());
  ASSERT_TRUE(window_.select("srvcZURBEX_7"));
  window_.answers = {true, true};
  ops_->PUM1MRemClick();
  EXPECT_TRUE(window_.has_message_starting("ERROR: removiendo directorio (" + tmp_.path().string() + ")"));
  // The release folder, which lives under that refused directory, is still there.
  EXPECT_TRUE(fs::exists(release_ / "Enlace"));
  EXPECT_TRUE(fs::exists(loose / "svctestsvc"));
}

TEST_F(InstallerFlow, NoAnswerToTheNewInstanceQuestionChangesNothing) {
  ASSERT_TRUE(ops_->iniciar());
  // A single no answers the first question, so nothing else is asked or created.
  window_.answers = {false};
  window_.directory = (tmp_.path() / "nunca").string();
  ops_->after_shown();
  EXPECT_EQ(window_.questions.size(), 1u);
  EXPECT_FALSE(fs::exists(tmp_.path() / "nunca"));
  EXPECT_TRUE(window_.enabled);
  EXPECT_FALSE(ops_->busy());
}

TEST_F(InstallerFlow, CancelledDirectoryDialogEndsTheNewInstance) {
  ASSERT_TRUE(ops_->iniciar());
  // An empty directory is how the scripted dialog reports a cancel.
  window_.directory.clear();
  ops_->BtNuevoClick();
  const std::string log = log_text();
  // The text is matched as the procedure writes it, including its spelling and the exit line that
  // follows.
  EXPECT_NE(log.find("ERROR: Selecccionando directorio.\n### Salida: Nuevo \n"), std::string::npos);
  EXPECT_TRUE(window_.enabled);
  EXPECT_TRUE(window_.rows.empty());
}

struct WmicFailureCase {
  const char* label;
  // Written as an executable script unless empty, in which case the configured path points at a
  // program that does not exist.
  std::string script;  // the stand-in wmic; empty: a program that does not exist
  std::string message;
};

class WmicFailure : public testing::TestWithParam<WmicFailureCase> {};

// Builds its own objects without the fixture, since a failing listing needs no service manager.
TEST_P(WmicFailure, EndsTheProgramAfterItsMessage) {
  const WmicFailureCase& c = GetParam();
  installer_test::TempDir tmp;
  const fs::path release = tmp.path() / "release";
  installer_test::make_release(release, "release 1");
  InstallerSettings settings = installer_test::test_settings(release, "1.0.0.1");
  settings.wmic_path = (tmp.path() / "wmic").string();
  if (!c.script.empty()) write_file(settings.wmic_path, c.script, fs::perms(0755));
  ScriptedWindow window;
  operator_common::StepLogger logger{std::chrono::milliseconds(0)};
  operator_common::DetachedLauncher launcher;
  DirectWaitedRunner runner;
  InstanceOperations ops(settings, window, logger, launcher, runner);
  EXPECT_FALSE(ops.iniciar());
  EXPECT_TRUE(window.ended);
  EXPECT_TRUE(ops.ended());
  ASSERT_EQ(window.messages.size(), 1u);
  // A prefix match, since the message may carry more text after it.
  EXPECT_EQ(window.messages[0].rfind(c.message, 0), 0u) << window.messages[0];
  // Nothing runs once the program is ending.
  ops.after_shown();
  EXPECT_TRUE(window.questions.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WmicFailure,
    testing::Values(WmicFailureCase{"NonZeroExit", "#!/bin/sh\necho 'ERROR:'\nexit 3\n", "ERROR Wmic=>3, ERROR:"},
                    WmicFailureCase{"NotThere", "", "ERROR Wmic=>-1, "}),
    [](const testing::TestParamInfo<WmicFailureCase>& info) { return std::string(info.param.label); });

TEST(InstallerStart, WithoutRightsEndsBeforeListing) {
  installer_test::TempDir tmp;
  InstallerSettings settings = installer_test::test_settings(tmp.path(), "1.0.0.1");
  settings.elevated = false;
  // This path is never created, so the test only passes if the rights check ends start-up before
  // any listing.
  settings.wmic_path = (tmp.path() / "never-run").string();
  ScriptedWindow window;
  operator_common::StepLogger logger{std::chrono::milliseconds(0)};
  std::vector<std::string> lines;
  // Collects every line the logger shows, to check the start-up lines in order.
  logger.set_display([&](const std::string& line) { lines.push_back(line); });
  operator_common::DetachedLauncher launcher;
  DirectWaitedRunner runner;
  InstanceOperations ops(settings, window, logger, launcher, runner);
  EXPECT_FALSE(ops.iniciar());
  EXPECT_EQ(window.messages, std::vector<std::string>{"ERROR debe tener privilegios de administrador"});
  EXPECT_TRUE(window.ended);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("Inicia instalador => ", 0), 0u);
  // Every version field is empty except the product name and version that the test settings
  // provide.
  EXPECT_EQ(lines[1],
            "Compañia: \nDescripción: \nVersiónArchivo: \nNombreInterno: \nCopyright: \n"
            "NombreOriginal: \nNombreProducto: ZURBEX\nVersiónProducto: 1.0.0.1");
  EXPECT_EQ(lines[2], "Controlando privilegios necesarios.");
  EXPECT_EQ(lines.back(), "ERROR debe tener privilegios de administrador");
}

}  // namespace
}  // namespace installer
