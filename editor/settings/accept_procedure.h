#pragma once
// What Aceptar does once every field passed its check: it finds this
// instance's services in the wmic listing (those whose executable lives in
// the current directory), re-applies their restart policy with sc, saves the
// settings and then, unless the installer started the editor, restarts the
// services with the agent's -k/-s and sc stop/start. The settings are on
// disk before any restart is launched, so a service never starts again with
// the old ones. The window calls run_accept; tests drive it with a recording
// launcher and a listing of their own. One thread.
#include <chrono>
#include <functional>
#include <string>

#include "editor/common/program_launcher.h"
#include "editor/common/service_listing.h"
#include "editor/settings/editor_report.h"

namespace editor_settings {

struct AcceptContext {
  EditorReport* report = nullptr;
  operator_common::ProgramLauncher* launcher = nullptr;
  std::string sc_path;
  std::string current_directory;
  bool installer = false;  // started by the installer, which restarts the service itself
  std::function<operator_common::ListingRun()> list_services;
  // `guardar_configuracion` with the fields' values; reports its own error
  // and returns false when nothing could be saved.
  std::function<bool()> save;
  std::function<void(std::chrono::milliseconds)> wait;
  // How long a restart waits for the stopped service before starting it.
  std::chrono::milliseconds stop_bound{30000};
};

enum class AcceptOutcome {
  stopped,     // an error was shown; the window stays open
  no_changes,  // nothing to save ("No hubo cambios")
  saved        // saved (and restarts launched)
};

AcceptOutcome run_accept(const AcceptContext& context, bool changed);

}  // namespace editor_settings
