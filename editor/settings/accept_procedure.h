#pragma once
// What Aceptar does once every field passed its check: when there are
// changes, it first runs the agent's settings check on the text about to be
// saved and, when the check finds anything, shows the findings (errors
// first) and goes on only if the operator agrees. Then it finds this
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
#include <vector>

#include "agent/service/settings_check.h"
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
  // The settings check's findings on exactly what `save` would write; unset
  // or empty when there is nothing to say (a text that cannot even be made
  // is left to `save`, which reports why).
  std::function<std::vector<service::settings_check::Finding>()> check;
  // Shows `question` (the findings and whether to save anyway) and returns
  // the operator's answer; `errors` says whether any finding is an error, so
  // that the answer offered first is No.
  std::function<bool(const std::string& question, bool errors)> confirm_save;
  std::function<void(std::chrono::milliseconds)> wait;
  // How long a restart waits for the stopped service before starting it.
  std::chrono::milliseconds stop_bound{30000};
};

enum class AcceptOutcome {
  stopped,     // an error was shown; the window stays open
  declined,    // the check found something and the operator chose not to save
  no_changes,  // nothing to save ("No hubo cambios")
  saved        // saved (and restarts launched)
};

AcceptOutcome run_accept(const AcceptContext& context, bool changed);

// The findings as the operator reads them, one line each, errors first:
// "ERROR: línea 7: ..." or "Advertencia: ..." (no line number).
std::vector<std::string> finding_lines(std::vector<service::settings_check::Finding> findings);

// The question shown before saving: a heading, at most `shown` finding
// lines (then how many more there are, which the step log holds in full),
// and "¿Guardar de todos modos?".
std::string save_question(const std::vector<std::string>& lines, std::size_t shown);

}  // namespace editor_settings
