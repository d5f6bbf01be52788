/*
 * Carries out Aceptar through the callbacks and launcher in AcceptContext, reporting each step on
 * its EditorReport. run_accept asks about check findings first, then lists services, sets the
 * restart policy on each service in this directory, saves, and only then restarts the collected
 * services; finding_lines and save_question build the texts for the findings. A refusal or any
 * failure before the save leaves the file unwritten, and a failed save restarts nothing.
 */
#include "editor/settings/accept_procedure.h"

#include <algorithm>
#include <vector>

#include "editor/common/service_commands.h"

namespace editor_settings {
namespace {

using operator_common::ServiceRow;

// A service to restart, captured before saving: its name and its executable path with the quotes
// removed.
struct InstanceService {
  std::string name;
  std::string executable;
};

// Drops every double quote, so a quoted PathName such as "/opt/i1/bin/Enlace" becomes a plain
// path.
std::string without_quotes(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '"') out.push_back(c);
  }
  return out;
}

// True once a listing shows the service without a process (or no longer
// lists it). A listing that fails says nothing: not yet.
bool listed_as_stopped(const AcceptContext& context, const std::string& name) {
  const operator_common::ListingRun listing = context.list_services();
  if (!listing.succeeded) return false;
  std::vector<ServiceRow> rows;
  if (operator_common::parse_service_table(listing.output, &rows) != 0) return false;
  for (const auto& row : rows) {
    // The first row with the name decides; a process id of "0" counts as stopped.
    if (row.name == name) return row.process_id == "0";
  }
  return true;
}

// Stop, wait until stopped (two seconds at least, `stop_bound` at most),
// start. False when a launch that the rest depends on failed.
bool restart(const AcceptContext& context, operator_common::ServiceCommands& sc, const InstanceService& service) {
  EditorReport& report = *context.report;
  report.log("Deteniendo -k " + service.name);
  // A failed -k launch is only reported, while a failed sc stop ends the restart before any wait.
  if (!context.launcher->launch(service.executable, {service.name, "-k"})) {
    report.error("ERROR deteniendo el servicio (-k) => " + service.name);
  }
  report.log("Deteniendo stop " + service.name);
  if (!sc.stop(service.name)) {
    report.error("ERROR deteniendo el servicio (stop) => " + service.name);
    return false;
  }
  // Example with stop_bound 3000: after the 2000 ms wait and two 500 ms waits, waited is 3000, the
  // bound is reached and the error is reported; the start is then tried anyway.
  const std::chrono::milliseconds first(2000), step(500);
  context.wait(first);
  std::chrono::milliseconds waited = first;
  while (!listed_as_stopped(context, service.name)) {
    if (waited >= context.stop_bound) {
      report.error("ERROR el servicio no se detuvo en " + std::to_string(context.stop_bound.count() / 1000) +
                   " segundos => " + service.name);
      break;
    }
    context.wait(step);
    waited += step;
  }
  report.log("Iniciando -s " + service.name);
  if (!context.launcher->launch(service.executable, {service.name, "-s"})) {
    report.error("ERROR deteniendo el servicio (-s) => " + service.name);
  }
  report.log("Iniciando start " + service.name);
  // Returning false here also stops the restarts of any later services.
  if (!sc.start(service.name)) {
    report.error("ERROR iniciando el servicio => " + service.name);
    return false;
  }
  return true;
}

constexpr const char* kFindingsHeading = "La configuración tiene observaciones:";
// A dialog taller than this stops being read; the step log holds them all.
constexpr std::size_t kFindingsShown = 12;

// The check on what is about to be saved: true to go on saving. Asked
// before anything else is done, so that a No leaves the services and the
// file as they were.
bool checked_or_agreed(const AcceptContext& context) {
  // No check callback means nothing to ask, so saving goes on.
  if (!context.check) return true;
  std::vector<service::settings_check::Finding> findings = context.check();
  if (findings.empty()) return true;
  const bool errors =
      std::any_of(findings.begin(), findings.end(), [](const service::settings_check::Finding& finding) {
        return finding.severity == service::settings_check::Severity::Error;
      });
  // Errors come first; the step log gets every line while the question shows at most
  // kFindingsShown of them.
  const std::vector<std::string> lines = finding_lines(std::move(findings));
  std::string logged = kFindingsHeading;
  for (const auto& line : lines) logged += "\n" + line;
  EditorReport& report = *context.report;
  report.log(logged);
  // An unset confirm_save counts as No.
  const bool agreed = context.confirm_save && context.confirm_save(save_question(lines, kFindingsShown), errors);
  report.log(std::string("Guardar de todos modos= ") + (agreed ? "Sí" : "No"));
  return agreed;
}

}  // namespace

std::vector<std::string> finding_lines(std::vector<service::settings_check::Finding> findings) {
  // The comparator ranks only an error before a non-error, so the stable sort keeps the original
  // order within each group.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const service::settings_check::Finding& a, const service::settings_check::Finding& b) {
                     return a.severity == service::settings_check::Severity::Error &&
                            b.severity != service::settings_check::Severity::Error;
                   });
  std::vector<std::string> lines;
  for (const auto& finding : findings) {
    std::string line = finding.severity == service::settings_check::Severity::Error ? "ERROR: " : "Advertencia: ";
    // A line of 0 gets no line number.
    if (finding.line > 0) line += "línea " + std::to_string(finding.line) + ": ";
    lines.push_back(line + finding.text);
  }
  return lines;
}

std::string save_question(const std::vector<std::string>& lines, std::size_t shown) {
  std::string text = std::string(kFindingsHeading) + "\n";
  for (std::size_t i = 0; i < lines.size() && i < shown; ++i) text += "\n" + lines[i];
  // Example: four lines with shown 3 print three, then "(y 1 observación más, en Log.cfg)"; more
  // than one remaining line uses the plural.
  if (lines.size() > shown) {
    const std::size_t more = lines.size() - shown;
    text += "\n(y " + std::to_string(more) + (more == 1 ? " observación más" : " observaciones más") + ", en Log.cfg)";
  }
  return text + "\n\n¿Guardar de todos modos?";
}

AcceptOutcome run_accept(const AcceptContext& context, bool changed) {
  EditorReport& report = *context.report;
  report.log("Aguarde . . .");
  // The check runs only when something changed, and before the listing, so a No touches neither
  // services nor file.
  if (changed && !checked_or_agreed(context)) return AcceptOutcome::declined;

  const operator_common::ListingRun listing = context.list_services();
  if (!listing.succeeded) {
    report.error("ERROR Wmic=>" + std::to_string(listing.status) + ", " + listing.output);
    return AcceptOutcome::stopped;
  }
  std::vector<ServiceRow> rows;
  // A nonzero result stops with that number in the message, before anything is launched.
  if (const int missing = operator_common::parse_service_table(listing.output, &rows)) {
    report.error("ERROR: no se encontró la clave " + std::to_string(missing) + ", en:\n" + listing.output);
    return AcceptOutcome::stopped;
  }

  operator_common::ServiceCommands sc(*context.launcher, context.sc_path);
  std::vector<InstanceService> to_restart;
  for (const auto& row : rows) {
    const std::string directory = operator_common::executable_directory(row.path_name);
    report.log(directory + "<=>" + context.current_directory);
    // Rows from other directories are skipped, though their comparison is still logged.
    if (!operator_common::is_same_directory(directory, context.current_directory)) continue;
    report.log("Modificando propiedades del restart");
    // The policy is applied to each matching row even without changes or under the installer; one
    // failure stops before the save.
    if (!sc.set_restart_policy(row.name)) {
      report.error("ERROR actualizando SCM =>" + row.name);
      return AcceptOutcome::stopped;
    }
    if (!context.installer) to_restart.push_back({row.name, without_quotes(row.path_name)});
  }

  if (changed && !context.save()) return AcceptOutcome::stopped;

  for (const auto& service : to_restart) {
    if (!restart(context, sc, service)) break;
  }
  // Restarts also run when nothing changed, since to_restart depends only on the installer flag.
  return changed ? AcceptOutcome::saved : AcceptOutcome::no_changes;
}

}  // namespace editor_settings
