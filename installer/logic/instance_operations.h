#pragma once
// The installer's procedures, without a window: the start-up checks, the
// instance list (`lista_servicios`) and the operations on the selected
// instance: new instance (`BtNuevoClick`), install or update
// (`SG1DblClick`, also F2), update (`PUM1MActClick`), configure
// (`PUM1ConfClick`), stop (`PUM1MIDetClick`), start (`PUM1MRunClick`) and
// remove (`PUM1MRemClick`). Every step is written through the step logger;
// service changes go through the agent's own command line and `sc`; the
// settings editor runs on the instance and is waited for.
//
// The operator-facing parts (questions, messages, directory dialog, grid,
// lock, waits) come from an InstallerWindow; programs start through the
// launcher and the waited runner given, so the whole flow runs in tests.
// Single-threaded: call everything from the window's thread.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "editor/common/program_launcher.h"
#include "editor/common/service_commands.h"
#include "editor/common/step_logger.h"
#include "installer/logic/installer_window.h"
#include "installer/logic/waited_runner.h"

namespace installer {

struct InstallerSettings {
  // The release folder the instances are installed from (the current
  // directory when the installer starts).
  std::string source_folder;
  // The installer's own version fields (CompanyName ... ProductVersion).
  std::map<std::string, std::string> version_fields;
  std::string sc_path;
  std::string wmic_path;
  // Whether the process has the rights to change services.
  bool elevated = false;

  std::chrono::milliseconds stop_poll{1000};                      // between listings while a service stops
  std::chrono::milliseconds stop_bound{60000};                    // longest wait for a service to stop
  std::chrono::milliseconds start_wait{2000};                     // after the agent's start command
  std::chrono::milliseconds remove_wait{3000};                    // around the removal commands
  std::chrono::milliseconds register_bound{60000};                // longest run of the agent's registration
  std::chrono::milliseconds editor_bound{std::chrono::hours(8)};  // longest run of the settings editor
};

class InstanceOperations {
 public:
  // Every reference must outlive this object.
  InstanceOperations(InstallerSettings settings, InstallerWindow& window, operator_common::StepLogger& logger,
                     operator_common::ProgramLauncher& launcher, WaitedRunner& runner);

  // Start-up: the first log lines, the rights check and the first listing.
  // False when the program must end (no rights, or `wmic` failed).
  bool iniciar();
  // After the window is shown: a new instance at once when none is installed.
  void after_shown();

  // Refreshes the rows from `wmic`. False when the program must end.
  bool lista_servicios();

  void BtNuevoClick();
  void SG1DblClick();
  void PUM1MActClick();
  void PUM1ConfClick();
  void PUM1MIDetClick();
  void PUM1MRunClick();
  void PUM1MRemClick();

  // Closing is refused while an operation runs.
  bool can_close() const { return !busy_; }
  bool busy() const { return busy_; }
  bool ended() const { return ended_; }

  const std::vector<InstanceRow>& rows() const { return rows_; }
  // The version text shown on a double click on the logo.
  const std::string& version_text() const { return version_text_; }
  const std::string& own_version() const { return own_version_; }
  const InstallerSettings& settings() const { return settings_; }

 private:
  // The instance an operation works on, followed through every new listing
  // by its service name.
  struct Selected {
    int index = -1;
    std::string name;
  };

  void registrar_linea(const std::string& line);
  void show_and_log(const std::string& text);
  void bloquear();
  void desbloquear();
  bool confirmar(const std::string& question) { return window_.confirmar(question); }
  void wait(std::chrono::milliseconds how_long);

  // The selected row, or null when no row is selected.
  InstanceRow* selected_row();
  long selected_pid();
  void select_by_name();

  std::string GetVerExe(const std::string& path);
  bool detener_servicio();
  void configurar_restart();
  void activar_servicio();
  bool crear_directorio(const std::string& path);
  bool controlar_version(const std::string& bin_directory);
  int ejecutar_configurador(const std::string& editor_path, const std::string& bin_directory);
  std::string editor_path(const std::string& bin_directory) const;
  bool first_configuration(const std::string& bin_directory);
  bool register_service(const InstanceRow& row);

  // Launches the instance's agent with a parameters text.
  bool launch_agent(const InstanceRow& row, const std::string& parameters);

  InstallerSettings settings_;
  InstallerWindow& window_;
  operator_common::StepLogger& logger_;
  operator_common::ProgramLauncher& launcher_;
  WaitedRunner& runner_;
  operator_common::ServiceCommands sc_;

  std::string version_text_;
  std::string own_version_;
  std::vector<InstanceRow> rows_;
  int instance_count_ = 0;
  Selected selected_;
  bool busy_ = false;
  bool new_instance_ = false;
  bool ended_ = false;
};

}  // namespace installer
