/*
 * InstanceOperations runs the installer's procedures (new instance, update, configure, stop,
 * start, remove) against an InstallerWindow, logging each step. It holds rows_ as lista_servicios
 * last read them and selected_, an index and a name taken from the window by bloquear; each
 * relisting replaces rows_ and finds the selection again by name, so pointers into rows_ do not
 * survive one. Handlers lock the window through bloquear and unlock it with desbloquear before
 * returning, except once ended_ is set and the program is ending. Services are driven through the
 * sc wrapper and by launching the agent; registration and the settings editor are waited for
 * within bounds from the settings.
 */
#include "installer/logic/instance_operations.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "editor/common/service_listing.h"
#include "editor/common/windows_command_line.h"
#include "installer/logic/next_service_name.h"
#include "installer/logic/release_copy.h"
#include "installer/logic/version_compare.h"
#include "platform/clock.h"
#include "platform/version_resource.h"

namespace installer {

namespace fs = std::filesystem;

namespace {

// File names of the agent, the settings editor and the settings file, joined to the release folder
// or to an instance's bin directory.
constexpr const char* kAgentProgram = "Enlace";
constexpr const char* kEditorProgram = "Ajustes";
constexpr const char* kSettingsFile = "ZURBEX.cfg";

// "YYYYMMDD hh:nn:ss", or with `file_form` "YYYYMMDD_hhnnss".
std::string time_stamp(bool file_form) {
  // Fields are zero-padded, so the result has 17 characters in the first form and 15 in the file
  // form; 32 bytes hold either.
  const platform::LocalTime now = platform::local_now();
  char text[32];
  std::snprintf(text, sizeof text, file_form ? "%04d%02d%02d_%02d%02d%02d" : "%04d%02d%02d %02d:%02d:%02d", now.year,
                now.month, now.day, now.hour, now.minute, now.second);
  return text;
}

// The eight lines of the version text, from the version fields.
std::string build_version_text(const std::map<std::string, std::string>& fields) {
  // A field missing from the map still gives its line, with the label alone; lines are joined by
  // newlines with none at the end.
  static const std::pair<const char*, const char*> kLines[] = {
      {"Compañia: ", "CompanyName"},       {"Descripción: ", "FileDescription"},
      {"VersiónArchivo: ", "FileVersion"}, {"NombreInterno: ", "InternalName"},
      {"Copyright: ", "LegalCopyright"},   {"NombreOriginal: ", "OriginalFilename"},
      {"NombreProducto: ", "ProductName"}, {"VersiónProducto: ", "ProductVersion"},
  };
  std::string text;
  for (const auto& [label, key] : kLines) {
    const auto it = fields.find(key);
    if (!text.empty()) text += "\n";
    text += label + (it == fields.end() ? std::string() : it->second);
  }
  return text;
}

// The directory that holds `directory` (which may end in a separator).
std::string parent_directory(std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  // Example: "/srv/b/bin/" loses its trailing separator, becomes "/srv/b/bin" and gives "/srv/b";
  // "/bin" gives "/", and a name without any separator gives an empty text.
  const size_t slash = directory.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : directory.substr(0, slash);
}

std::string with_separator(const std::string& directory) {
  // An empty directory gives "/"; "/srv/b" gives "/srv/b/".
  return !directory.empty() && directory.back() == '/' ? directory : directory + "/";
}

// Only an instance tree is removed with everything in it: an absolute
// directory other than the root of the file system that holds a bin
// directory with the instance's executable.
bool is_instance_root(const std::string& root, const std::string& command) {
  std::error_code ec;
  // relative_path() is empty for the root of the file system, so "/" is refused before anything on
  // disk is looked at.
  if (root.empty() || root.front() != '/' || fs::path(root).relative_path().empty()) return false;
  return fs::is_directory(fs::path(root) / "bin", ec) && !command.empty() &&
         fs::exists(fs::path(root) / "bin" / command, ec);
}

}  // namespace

InstanceOperations::InstanceOperations(InstallerSettings settings, InstallerWindow& window,
                                       operator_common::StepLogger& logger, operator_common::ProgramLauncher& launcher,
                                       WaitedRunner& runner)
    : settings_(std::move(settings)),
      window_(window),
      logger_(logger),
      launcher_(launcher),
      runner_(runner),
      sc_(launcher, settings_.sc_path) {
  version_text_ = build_version_text(settings_.version_fields);
  // own_version_ stays empty when the settings carry no ProductVersion; controlar_version compares
  // the installed agent with it.
  const auto it = settings_.version_fields.find("ProductVersion");
  own_version_ = it == settings_.version_fields.end() ? std::string() : it->second;
}

void InstanceOperations::registrar_linea(const std::string& line) { logger_.log(line); }

void InstanceOperations::show_and_log(const std::string& text) {
  registrar_linea(text);
  window_.show_message(text);
}

void InstanceOperations::wait(std::chrono::milliseconds how_long) {
  // A zero or negative wait returns at once without handing control to the window.
  if (how_long.count() > 0) window_.wait(how_long);
}

void InstanceOperations::bloquear() {
  busy_ = true;
  const int row = window_.selected_row();
  // A window selection outside rows_ counts as none; the name is kept too, so select_by_name can
  // find the same service after rows_ is rebuilt.
  selected_.index = row >= 0 && row < static_cast<int>(rows_.size()) ? row : -1;
  selected_.name = selected_.index >= 0 ? rows_[selected_.index].name : std::string();
  window_.set_enabled(false);
  registrar_linea("Bloqueado.");
}

void InstanceOperations::desbloquear() {
  busy_ = false;
  window_.set_enabled(true);
  registrar_linea("Desbloqueado.");
}

InstanceRow* InstanceOperations::selected_row() {
  if (selected_.index < 0 || selected_.index >= static_cast<int>(rows_.size())) return nullptr;
  return &rows_[selected_.index];
}

long InstanceOperations::selected_pid() {
  const InstanceRow* row = selected_row();
  return row ? row->process_id : 0;
}

void InstanceOperations::select_by_name() {
  selected_.index = -1;
  // With no saved name nothing is selected; otherwise the first row of that name wins, and a
  // service that left the list leaves no selection.
  for (size_t i = 0; i < rows_.size() && !selected_.name.empty(); ++i) {
    if (rows_[i].name == selected_.name) {
      selected_.index = static_cast<int>(i);
      break;
    }
  }
}

// --- start-up and the list ---------------------------------------------------

bool InstanceOperations::iniciar() {
  registrar_linea("Inicia instalador => " + time_stamp(false));
  registrar_linea(version_text_);
  registrar_linea("Controlando privilegios necesarios.");
  // Without elevation the program ends before anything is listed, and iniciar reports false.
  if (!settings_.elevated) {
    show_and_log("ERROR debe tener privilegios de administrador");
    ended_ = true;
    window_.end_program();
    return false;
  }
  registrar_linea("Privilegios aceptables.");
  registrar_linea("Carpeta origen => " + settings_.source_folder);
  return lista_servicios();
}

void InstanceOperations::after_shown() {
  if (!ended_ && rows_.empty()) BtNuevoClick();
}

std::string InstanceOperations::GetVerExe(const std::string& path) {
  registrar_linea("GetVerExe(" + path + ")");
  const auto fields = platform::read_version_resource(path);
  const auto it = fields.find("ProductVersion");
  return it == fields.end() ? std::string() : it->second;
}

bool InstanceOperations::lista_servicios() {
  if (ended_) return false;
  registrar_linea("Buscando servicios BEX.");
  const operator_common::ListingRun run = operator_common::run_service_listing(settings_.wmic_path);
  // A failed listing ends the program, so lista_servicios returns false only when ended_ is or
  // becomes set; callers take false as a sign to return without unlocking.
  if (!run.succeeded) {
    show_and_log("ERROR Wmic=>" + std::to_string(run.status) + ", " + run.output);
    ended_ = true;
    window_.end_program();
    return false;
  }
  // Cleared before reading, so when nothing matched or a column is missing the grid shows no rows
  // and the selection is lost.
  rows_.clear();
  const InstanceListing listing =
      read_instance_listing(run.output, [this](const std::string& path) { return GetVerExe(path); });
  switch (listing.outcome) {
    case InstanceListing::Outcome::kNoInstances:
      registrar_linea("Wmic=>");
      show_and_log("No hay ZURBEX instalados=>" + std::to_string(run.status) + ", " + run.output);
      break;
    case InstanceListing::Outcome::kMissingColumn:
      // Shown to the operator but not logged, unlike the no-instances outcome.
      window_.show_message("ERROR: no se encontró la clave " + std::to_string(listing.missing_column) + ", en:\n" +
                           run.output);
      break;
    case InstanceListing::Outcome::kListed:
      rows_ = listing.rows;
      break;
  }
  // The count restarts at the listed rows; BtNuevoClick adds one for its placeholder row.
  instance_count_ = static_cast<int>(rows_.size());
  select_by_name();
  window_.show_rows(rows_, selected_.index);
  if (listing.outcome == InstanceListing::Outcome::kListed) {
    // Appends the count to the logger's last line and logs the result as a new line.
    registrar_linea(logger_.last_line() + " Encontrados  => " + std::to_string(rows_.size()));
  }
  return true;
}

// --- building blocks ---------------------------------------------------------

bool InstanceOperations::launch_agent(const InstanceRow& row, const std::string& parameters) {
  return operator_common::ejecutar_elevado(launcher_, row.executable, parameters);
}

bool InstanceOperations::detener_servicio() {
  registrar_linea("Detener el servicio.");
  const InstanceRow* row = selected_row();
  // No selected row, a stopped service (0) and a row not installed yet (-1) all count as stopped,
  // and no command is sent.
  if (row == nullptr || row->process_id <= 0) {
    registrar_linea("Servicio detenido.");
    return true;
  }
  const std::string name = row->name;
  registrar_linea("Deteniendo el servicio.");
  // Two stop requests go out, the agent's own -k and the sc stop; a failure of either is only
  // reported, and the wait below still runs.
  if (!launch_agent(*row, name + " -k > " + row->directory)) registrar_linea("ERROR: 0, deteniendo 2 el servicio");
  if (!sc_.stop(name)) show_and_log("ERROR: 0, deteniendo el servicio, " + name);
  // The original waited for ever; a service that does not stop within the
  // bound ends the operation, so nothing is replaced under a running agent.
  const auto deadline = std::chrono::steady_clock::now() + settings_.stop_bound;
  // Each pass relists, so selected_pid reads the fresh process id; a service that left the list
  // reads 0 and ends the loop.
  while (selected_pid() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      show_and_log("ERROR: el servicio " + name + " no se detuvo en " +
                   std::to_string(settings_.stop_bound.count() / 1000) + " segundos, la operación se interrumpe");
      return false;
    }
    registrar_linea("Esperando que el servicio se detenga.");
    wait(settings_.stop_poll);
    // lista_servicios replaces rows_, so an InstanceRow pointer a caller held before
    // detener_servicio no longer points into the list.
    if (!lista_servicios()) return false;
  }
  registrar_linea("Servicio detenido.");
  return true;
}

void InstanceOperations::configurar_restart() {
  registrar_linea("Configurando restart del servicio.");
  const InstanceRow* row = selected_row();
  // After a relisting the row may be gone; the saved name is used then.
  const std::string name = row ? row->name : selected_.name;
  if (!sc_.set_restart_policy(name)) show_and_log("ERROR: 0, configurando restart");
  registrar_linea("Restart del servicio, configurado.");
}

void InstanceOperations::activar_servicio() {
  // A process id of 1 or more means running; a stopped row (0) or a row not installed yet (-1) is
  // started by name.
  if (selected_pid() >= 1) return;
  const InstanceRow* row = selected_row();
  const std::string name = row ? row->name : selected_.name;
  registrar_linea("Activando el servicio (start).");
  if (!sc_.start(name)) show_and_log("ERROR: 0, iniciando el servicio => " + name);
}

bool InstanceOperations::crear_directorio(const std::string& path) {
  registrar_linea("Directorio => " + path);
  std::error_code ec;
  if (fs::is_directory(path, ec)) return true;
  registrar_linea("Creando directorio => " + path);
  // create_directory also returns false when the directory appeared meanwhile; is_directory tells
  // that case from a failure.
  if (!fs::create_directory(path, ec) && !fs::is_directory(path)) {
    window_.show_message("ERROR: creando directorio => " + path);
    return false;
  }
  registrar_linea("Directorio creado => " + path);
  return true;
}

bool InstanceOperations::controlar_version(const std::string& bin_directory) {
  const std::string current = GetVerExe(join_path(bin_directory, kAgentProgram));
  // Versions compare number by number: as text, 1.0.0.10 would count as older
  // than 1.0.0.9.
  if (compare_versions(current, own_version_) > 0) {
    // Only an installed version newer than own_version_ refuses; an equal or older one passes.
    show_and_log("ERROR de versiones. \nActual  :" + current + "\nNueva  :" + own_version_);
    return false;
  }
  return true;
}

std::string InstanceOperations::editor_path(const std::string& bin_directory) const {
  // An editor in the release folder is preferred to the one already in the instance's bin
  // directory.
  const std::string beside = join_path(settings_.source_folder, kEditorProgram);
  std::error_code ec;
  if (fs::is_regular_file(beside, ec)) return beside;
  return join_path(bin_directory, kEditorProgram);
}

int InstanceOperations::ejecutar_configurador(const std::string& editor, const std::string& bin_directory) {
  registrar_linea("Ejecutando el configurador => " + editor + ", " + bin_directory);
  if (!controlar_version(bin_directory)) return -1;
  const platform::CapturedRun run = runner_.run(editor, {"instalador"}, bin_directory, settings_.editor_bound);
  // Example: start error 2 returns 2, a timeout returns -1, and a normal exit with status 3
  // returns 3, which callers treat as a failure like the others.
  const int result = run.start_error == 0 && run.exited && !run.timed_out ? 0 : -1;
  registrar_linea("  Result=" + std::to_string(result) + ", rc=" + std::to_string(run.exit_status) +
                  ", ley=" + run.output);
  if (run.timed_out) {
    show_and_log("ERROR: el configurador no terminó en " +
                 std::to_string(std::chrono::duration_cast<std::chrono::minutes>(settings_.editor_bound).count()) +
                 " minutos y se lo detuvo");
  }
  // A failed start or run counts, and so does a non-zero exit status, with
  // or without output.
  if (result != 0) return run.start_error != 0 ? run.start_error : -1;
  return run.exit_status;
}

// The first settings of a new instance are the release's; settings already
// in the directory are kept in a dated copy first.
bool InstanceOperations::first_configuration(const std::string& bin_directory) {
  const std::string source = join_path(settings_.source_folder, kSettingsFile);
  const std::string target = join_path(bin_directory, kSettingsFile);
  std::error_code ec;
  if (fs::exists(target, ec)) {
    // The copy takes the file's name with "_" and the YYYYMMDD_hhnnss stamp appended; a failed
    // copy stops before the release's settings replace the file.
    const std::string kept = target + "_" + time_stamp(true);
    registrar_linea("Resguardando configuración existente => " + kept);
    if (!copy_file_replacing(target, kept).ok) return false;
  }
  return copy_file_replacing(source, target).ok;
}

bool InstanceOperations::register_service(const InstanceRow& row) {
  // Example: directory "/srv/b/bin/" gives root "/srv/b", the output file "/srv/b/log/Enlace.out"
  // and parameters "name -i2 > /srv/b/log/Enlace.out 2>&1".
  const std::string root = parent_directory(row.directory);
  const std::string out_file = root + "/log/Enlace.out";
  const std::string parameters = row.name + " -i2 > " + out_file + " 2>&1";
  registrar_linea("Registrando servicio => " + row.executable + "[" + parameters + "]");
  // Waited for, unlike the other commands: the restart policy and the start
  // that follow need the registration done. The agent takes the text after
  // the name and option as further arguments and passes over them; what it
  // prints goes where that text says.
  const platform::CapturedRun run = runner_.run(row.executable, operator_common::split_windows_command_line(parameters),
                                                row.directory, settings_.register_bound);
  if (run.start_error != 0) {
    show_and_log("ERROR: 0, registrando el servicio");
    return false;
  }
  // The captured output and then the errors replace the file's content; when the file cannot be
  // opened nothing is written and registration goes on.
  if (FILE* out = std::fopen(out_file.c_str(), "w")) {
    std::fwrite(run.output.data(), 1, run.output.size(), out);
    std::fwrite(run.errors.data(), 1, run.errors.size(), out);
    std::fclose(out);
  }
  if (!run.succeeded()) {
    // A run that did not exit normally shows -1 in place of an exit status.
    show_and_log("ERROR: " + std::to_string(run.exited ? run.exit_status : -1) + ", registrando el servicio => " +
                 out_file);
    return false;
  }
  return true;
}

// --- operations --------------------------------------------------------------

void InstanceOperations::BtNuevoClick() {
  bloquear();
  if (!confirmar("Se dará de alta un nuevo servicio, ¿desea continuar?.")) {
    desbloquear();
    return;
  }
  // Set while the directory is chosen, so a double click in the grid meanwhile does nothing.
  new_instance_ = true;
  registrar_linea("### INICIO: Nuevo ");
  registrar_linea("Directorio corriente => " + settings_.source_folder);
  std::string chosen;
  if (!window_.choose_directory(&chosen) || chosen.empty()) {
    registrar_linea("ERROR: Selecccionando directorio.");
    registrar_linea("### Salida: Nuevo ");
    desbloquear();
    new_instance_ = false;
    return;
  }
  while (chosen.size() > 1 && chosen.back() == '/') chosen.pop_back();
  registrar_linea("Directorio destino => " + chosen);
  std::error_code ec;
  // create_directories also builds missing parents; the procedure goes on only if the directory
  // exists afterwards.
  if (fs::is_directory(chosen, ec)) {
    registrar_linea("Directorio destino existente => " + chosen);
  } else {
    registrar_linea("Creando directorio destino => " + chosen);
    fs::create_directories(chosen, ec);
    if (ec || !fs::is_directory(chosen)) {
      window_.show_message("ERROR: creando directorio => " + chosen);
      desbloquear();
      new_instance_ = false;
      return;
    }
    registrar_linea("Directorio destino, creado => " + chosen);
  }

  const std::string root = with_separator(chosen);
  registrar_linea("Directorio destino => " + root);
  registrar_linea("Creando carpetas en " + root + "...");
  // The results of these three calls are not checked here.
  crear_directorio(root + "bin");
  crear_directorio(root + "log");
  crear_directorio(root + "tmp");
  registrar_linea("Carpetas creadas ...");

  std::vector<std::string> listed;
  // Names are taken before the placeholder row is appended, so next_service_name sees only
  // installed services.
  for (const auto& row : rows_) listed.push_back(row.name);
  rows_.push_back(InstanceRow{});
  const int index = static_cast<int>(rows_.size()) - 1;
  // Grid rows count the title row: instance i is grid row i + 1.
  registrar_linea("RowCount= " + std::to_string(rows_.size() + 1) + ", Row= " + std::to_string(selected_.index + 1) +
                  ", ind=" + std::to_string(index + 1));
  const NextServiceName next = next_service_name(listed);
  if (!listed.empty()) registrar_linea(std::to_string(next.parts) + " " + next.first_two);
  if (next.was_taken) registrar_linea("Nombre " + next.computed + " en uso, se usará " + next.name);
  InstanceRow& row = rows_.back();
  row.name = next.name;
  row.alias = next.name;
  row.directory = root + "bin/";
  row.command = kAgentProgram;
  row.executable = row.directory + row.command;
  // -1 marks a row not installed yet: SG1DblClick then skips its question, writes the first
  // settings and registers the service.
  row.process_id = -1;
  registrar_linea("Row= " + std::to_string(selected_.index + 1) + ", RowCount=" + std::to_string(rows_.size() + 1));
  ++instance_count_;
  registrar_linea("Cantidad de BEXs = " + std::to_string(instance_count_));
  // The new row is selected by index and name, and show_rows selects it in the window too, so the
  // bloquear inside SG1DblClick picks it up.
  selected_ = {index, row.name};
  window_.show_rows(rows_, index);
  registrar_linea("Pid= " + std::to_string(row.process_id));

  registrar_linea("A SG1DblClick");
  new_instance_ = false;
  // SG1DblClick ignores calls while busy_ or new_instance_ is set, so both are cleared first; it
  // locks the window again itself.
  busy_ = false;
  SG1DblClick();
  // When the program is ending the window is left locked.
  if (ended_) return;
  registrar_linea("### FIN: Nuevo ");
  desbloquear();
}

void InstanceOperations::SG1DblClick() {
  // A double click while another procedure holds the lock, or while a new instance is being set
  // up, is ignored.
  if (busy_ || new_instance_) return;
  bloquear();
  registrar_linea("### INICIO: Actualización ");
  InstanceRow* row = selected_row();
  if (row == nullptr) {
    desbloquear();
    return;
  }
  // Only the placeholder row from BtNuevoClick has a negative process id.
  const bool is_new = row->process_id < 0;
  if (!is_new && !confirmar("Se actualizará el servicio, ¿desea continuar?.")) {
    desbloquear();
    registrar_linea("Actualización cancelada ");
    return;
  }
  // The version check comes before anything is stopped or copied, so that a
  // refused update leaves the instance as it was.
  const std::string destination = row->directory;
  if (!controlar_version(destination)) {
    show_and_log("ERROR =>-1, actualizando la configuración");
    desbloquear();
    return;
  }
  registrar_linea("A detener el servicio ...");
  // A failed stop unlocks only when the program is not ending.
  if (!detener_servicio()) {
    if (!ended_) desbloquear();
    return;
  }
  // detener_servicio may have relisted and replaced rows_, so the row is looked up again;
  // destination was copied beforehand for the same reason.
  row = selected_row();
  // pid is used only in the error message below.
  const long pid = row ? row->process_id : -1;

  registrar_linea("Copiando [" + settings_.source_folder + "] a [" + destination + "] ...");
  const CopyOutcome copied =
      copiar_archivos(settings_.source_folder, destination, [this](const std::string& line) { registrar_linea(line); });
  if (!copied.ok) {
    show_and_log("ERROR: copiando " + copied.failed_path + " => " + copied.error);
    desbloquear();
    return;
  }
  registrar_linea("Copiados ");

  // Only a new instance gets the release's settings file; an existing one keeps its own and goes
  // straight to the editor.
  if (is_new && !first_configuration(destination)) {
    window_.show_message("ERROR: copiando archivo de configuración básico");
    window_.show_message("Proceso= " + std::to_string(pid) + ", archivo [" +
                         join_path(settings_.source_folder, kSettingsFile) + "]");
    desbloquear();
    return;
  }

  const int rc = ejecutar_configurador(editor_path(destination), destination);
  if (rc != 0) {
    show_and_log("ERROR =>" + std::to_string(rc) + ", actualizando la configuración");
    desbloquear();
    return;
  }

  // Registration comes before any relisting: the placeholder row is not in the service list, so a
  // relisting would drop it and its selection.
  if (is_new) {
    const InstanceRow* current = selected_row();
    // register_service shows its own error; a missing row unlocks without one.
    if (current == nullptr || !register_service(*current)) {
      desbloquear();
      return;
    }
  }
  configurar_restart();
  // This relisting brings in the registered service, found again by name, so activar_servicio
  // reads its real process id.
  if (!lista_servicios()) return;
  activar_servicio();
  if (!lista_servicios()) return;
  desbloquear();
  registrar_linea("Hecho!!!");
}

void InstanceOperations::PUM1MActClick() {
  if (busy_) return;
  bloquear();
  registrar_linea("### INICIO: Actualizar ");
  // With no row the version check is skipped, detener_servicio treats it as stopped and
  // SG1DblClick returns on the missing row.
  const InstanceRow* row = selected_row();
  // Checked before the service is stopped: a refused update leaves it running.
  if (row != nullptr && !controlar_version(row->directory)) {
    show_and_log("ERROR =>-1, actualizando la configuración");
    desbloquear();
    registrar_linea("### FIN: Actualizar ");
    return;
  }
  // Relisted so the update works on the current rows; after a false from either, the window is
  // unlocked unless ended_ is set.
  if (!detener_servicio() || !lista_servicios()) {
    if (!ended_) desbloquear();
    return;
  }
  new_instance_ = false;
  // With the flags cleared, SG1DblClick's guard lets the call through; it asks its own question
  // and locks again.
  busy_ = false;
  SG1DblClick();
  if (ended_) return;
  desbloquear();
  registrar_linea("### FIN: Actualizar ");
}

void InstanceOperations::PUM1ConfClick() {
  if (busy_) return;
  bloquear();
  if (selected_row() != nullptr &&
      confirmar("Se detendrá el servicio para permitir su re configuración, ¿desea continuar?.")) {
    registrar_linea("### INICIO: Configurar ");
    // Copied before detener_servicio relists and replaces rows_.
    const std::string bin_directory = selected_row()->directory;
    // Checked before the service is stopped: a refused configuration leaves
    // it running.
    if (!controlar_version(bin_directory)) {
      show_and_log("ERROR: -1, configurando el servicio");
    } else if (detener_servicio()) {
      const int rc = ejecutar_configurador(editor_path(bin_directory), bin_directory);
      if (rc != 0) {
        show_and_log("ERROR: " + std::to_string(rc) + ", configurando el servicio");
      } else if (lista_servicios()) {
        activar_servicio();
      }
    }
  }
  if (ended_) return;
  desbloquear();
  registrar_linea("### FIN: Configurar ");
}

void InstanceOperations::PUM1MIDetClick() {
  if (busy_) return;
  bloquear();
  if (selected_row() != nullptr && confirmar("Se detendrá el servicio, ¿desea continuar?.")) {
    registrar_linea("### INICIO: Detener ");
    if (detener_servicio()) lista_servicios();
  }
  if (ended_) return;
  desbloquear();
  registrar_linea("### FIN: Detener ");
}

void InstanceOperations::PUM1MRunClick() {
  if (busy_) return;
  bloquear();
  // Relisted first so the question and the check below see the current process id; a false return
  // means the program is ending, so nothing is unlocked.
  if (!lista_servicios()) return;
  if (selected_row() == nullptr || !confirmar("Se activará el servicio, ¿desea continuar?.")) {
    desbloquear();
    return;
  }
  registrar_linea("### INICIO: Activar ");
  const InstanceRow* row = selected_row();
  // Only a stopped row is started: the agent's -s first, then after start_wait a relisting and, if
  // the service still shows no process, sc start.
  if (row != nullptr && row->process_id < 1) {
    registrar_linea("Activando el servicio (-s).");
    if (!launch_agent(*row, row->name + " -s > " + row->directory)) {
      window_.show_message("ERROR: 0, activando el servicio");
    }
    wait(settings_.start_wait);
    if (!lista_servicios()) return;
    activar_servicio();
    if (!lista_servicios()) return;
  }
  desbloquear();
  registrar_linea("### FINI: Activar ");
}

void InstanceOperations::PUM1MRemClick() {
  if (busy_) return;
  // Read from the window before confirming and before locking, so declining leaves the window
  // enabled and logs nothing.
  const int chosen = window_.selected_row();
  if (chosen < 0 || chosen >= static_cast<int>(rows_.size())) return;
  if (!confirmar("Se removerá el servicio, ¿desea continuar?.")) return;
  bloquear();
  registrar_linea("### INICIO: Remover ");
  // The row as it was chosen: once removed, the service leaves the list.
  const InstanceRow* chosen_row = selected_row();
  if (chosen_row == nullptr) {
    desbloquear();
    return;
  }
  // A copy, because detener_servicio and later relistings replace rows_ and this service leaves
  // the list.
  const InstanceRow row = *chosen_row;
  registrar_linea("Deteniendo el servicio.");
  if (!detener_servicio()) {
    if (!ended_) desbloquear();
    return;
  }
  // After the stop the agent's -k is sent again, then the service is deleted with sc and the
  // agent's -r runs with its output sent to the instance's log file.
  if (!launch_agent(row, row.name + " -k > " + row.directory)) registrar_linea("ERROR: 0, deteniendo 2 el servicio");
  wait(settings_.remove_wait);
  registrar_linea("Removiendo el servicio.");
  if (!sc_.remove(row.name)) show_and_log("ERROR: 0, eliminando el servicio, " + row.name);
  const std::string root = parent_directory(row.directory);
  if (!launch_agent(row, row.name + " -r > " + root + "/log/Enlace.out 2>&1")) {
    show_and_log("ERROR: 0, removiendo el servicio");
  }
  wait(settings_.remove_wait);

  // The directory goes only after a second confirmation and only when is_instance_root holds;
  // otherwise the error is shown even though the operator agreed.
  if (confirmar("¿Desea remover también el directorio (" + root + "?)")) {
    std::error_code ec;
    bool removed = false;
    if (is_instance_root(root, row.command)) {
      fs::remove_all(root, ec);
      // Counts as removed only when no error was reported and the directory is gone.
      removed = !ec && !fs::exists(root, ec);
    }
    if (removed) {
      registrar_linea(" Directorio (" + root + "), removido.");
    } else {
      show_and_log("ERROR: removiendo directorio (" + root + ")");
    }
  }
  registrar_linea(" Servicio removido.");
  // The list is read twice, remove_wait apart; a false from either means the program is ending, so
  // the window stays locked.
  if (!lista_servicios()) return;
  wait(settings_.remove_wait);
  if (!lista_servicios()) return;
  registrar_linea("### FIN: Remover ");
  desbloquear();
}

}  // namespace installer
