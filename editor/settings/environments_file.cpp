/*
 * Reads and extends the environments file: a LISTA of names in the AMBIENTES section, then a
 * section per name with IPS and PORTS. CargaAmbientes creates a missing file through CreAmbiente,
 * parses it with read_document and builds an EnvironmentTable, reporting warnings as it goes.
 * CreAmbiente writes a missing file exclusively. Otherwise it edits the parsed ConfigDocument and
 * replaces the file's contents with its bytes, so other lines of the file are kept.
 */
#include "editor/settings/environments_file.h"

#include <cctype>
#include <cstdio>
#include <fstream>

#include "agent/config/config_syntax.h"
#include "editor/settings/config_document.h"
#include "platform/file_replace.h"
#include "platform/files.h"
#include "platform/process.h"

namespace editor_settings {
namespace {

constexpr const char* kSection = "AMBIENTES";
// The size limit passed to platform::read_whole_file whenever either function reads the file.
constexpr std::size_t kLargestFile = 4 * 1024 * 1024;

const char* const kHeader[] = {"#",
                               "#  Archivo con las IPs y puertos centrales",
                               "#",
                               "# Instrucciones:",
                               "#  Ingrese en la LISTA un nemotécnico de cada ambiente configurable",
                               "#  separados por coma, la interfaz gráfica automáticamente agregará",
                               "#  \"Otro\", que si se selecciona, permitirá modificar los valores.",
                               "#  Luego por cada uno de esos ambientes, ingrese las 2 posibles IPs",
                               "#  y los 3 puertos en el siguiente orden: directa, recupero, refresh"};

std::string trim(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// Always returns at least one piece: "" gives one empty piece, "a,,b" gives "a", "" and "b", and a
// trailing comma adds a final empty piece. Callers trim, then skip or count these.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = text.find(',', begin);
    pieces.push_back(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  return pieces;
}

// "%d,%d,%d" with the whole text used and every port a TCP port.
bool read_ports(const std::string& text, int ports[3]) {
  const std::vector<std::string> pieces = split_commas(text);
  if (pieces.size() != 3) return false;
  for (int i = 0; i < 3; ++i) {
    const std::string piece = trim(pieces[i]);
    if (piece.empty() || piece.size() > 5 || piece.find_first_not_of("0123456789") != std::string::npos) return false;
    ports[i] = std::stoi(piece);
    if (ports[i] < 1 || ports[i] > 65535) return false;
  }
  return true;
}

// Returns 0, or -1 with problem holding the platform error text or "línea N: " and the parser's
// message; both callers prefix it with the path.
int read_document(const std::string& path, ConfigDocument* document, std::string* problem) {
  std::string bytes;
  if (const int error = platform::read_whole_file(path, kLargestFile, &bytes)) {
    *problem = platform::error_text(error);
    return -1;
  }
  if (!document->parse(std::move(bytes))) {
    *problem = "línea " + std::to_string(document->problem_line()) + ": " + document->problem();
    return -1;
  }
  return 0;
}

// The environment's own section, with IPS and PORTS only when given, is added only for a non-empty
// name, so an empty name gives the header and a bare "LISTA=".
std::string new_file_text(const std::string& name, const std::optional<std::string>& addresses,
                          const std::optional<std::string>& ports) {
  std::string text;
  for (const char* line : kHeader) text += std::string(line) + "\r\n";
  text += "[AMBIENTES]\r\nLISTA=" + name + "\r\n";
  if (!name.empty()) {
    text += "[" + name + "]\r\n";
    if (addresses) text += "IPS=" + *addresses + "\r\n";
    if (ports) text += "PORTS=" + *ports + "\r\n";
  }
  return text;
}

// Writes a file that does not exist yet; an existing one is never replaced.
int write_new_file(const std::string& path, const std::string& text) {
  // The 'x' in the mode makes fopen fail when the file already exists, and 'e' asks for
  // close-on-exec. The errno from the first failing fopen, fwrite or fclose is returned.
  std::FILE* file = std::fopen(path.c_str(), "wxe");
  if (file == nullptr) return errno;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int error = written ? 0 : errno;
  if (std::fclose(file) != 0 && error == 0) return errno;
  return error;
}

}  // namespace

// Besides config_syntax::is_valid_name, refuses blanks at either end, commas, '=', tabs, line
// breaks and NUL, which would break the LISTA split or a key line.
bool is_valid_environment_name(const std::string& name) {
  // "AMBIENTES" is the list's own section; "Otro" is the window's last choice.
  return config_syntax::is_valid_name(name) && name == trim(name) &&
         name.find_first_of(",=\r\n\t") == std::string::npos && name.find('\0') == std::string::npos &&
         name != kSection && name != "Otro";
}

EnvironmentTable CargaAmbientes(const std::string& path, EditorReport& report) {
  EnvironmentTable table;
  report.log("CargaAmbientes => " + path);
  // Creating with no name writes only the header and an empty LISTA, so the read below ends in the
  // empty-list warning.
  if (!platform::is_regular_file(path)) CreAmbiente(path, report);

  ConfigDocument document;
  std::string problem;
  if (read_document(path, &document, &problem) != 0) {
    report.error("Advertencia: " + path + " " + problem);
    report.error("Advertencia: se usarán los valores de ambientes por defecto");
    // loaded stays false on these early returns: the list was never read.
    return table;
  }
  if (!document.has_section(kSection)) {
    report.error("Advertencia: " + path + " no existe la secciòn AMBIENTES");
    report.error("Advertencia: se usarán los valores de ambientes por defecto");
    return table;
  }
  const std::string list = trim(document.get(kSection, "LISTA").value_or(""));
  if (list.empty()) {
    report.error("Advertencia: " + path + " la lista de AMBIENTES está vacía");
    return table;
  }
  std::vector<std::string> names;
  for (const auto& piece : split_commas(list)) {
    // Empty pieces name nothing (a trailing comma, or two in a row).
    if (!trim(piece).empty()) names.push_back(trim(piece));
  }
  // Set before the entries are checked, so a table cut short or marked fatal still counts as
  // loaded.
  table.loaded = true;

  for (const auto& name : names) {
    const std::string addresses = document.get(name, "IPS").value_or("");
    const std::string ports = document.get(name, "PORTS").value_or("");
    // An absent section or key reads as empty. The environments loaded so far stay in the table,
    // but fatal tells the caller to end.
    if (addresses.empty() || ports.empty()) {
      report.error("ERROR: " + name + " se requiere la lista de IPs y PORTS, el programa terminará");
      table.fatal = true;
      return table;
    }
    Environment environment;
    environment.name = name;
    const std::vector<std::string> pieces = split_commas(addresses);
    // Too few addresses stop all further loading, while bad ports below skip only this entry;
    // addresses after the second are ignored.
    if (pieces.size() < 2) {
      report.error("Advertencia: " + name + " requiere 2 IPs separadas por coma en IPS, no se cargan más ambientes");
      return table;
    }
    environment.first_address = trim(pieces[0]);
    environment.second_address = trim(pieces[1]);
    if (!read_ports(ports, environment.ports)) {
      report.error("Advertencia: " + name + " PORTS=" + ports +
                   " no son 3 puertos separados por coma, el ambiente no se carga");
      continue;
    }
    // The Reg index is the count loaded so far, not the LISTA position, so a skipped entry shifts
    // the later indexes.
    report.log("Reg: " + std::to_string(table.environments.size()) + ", " + name + ", " + environment.first_address +
               ", " + environment.second_address + "\n, " + std::to_string(environment.ports[0]) + ", " +
               std::to_string(environment.ports[1]) + ", " + std::to_string(environment.ports[2]));
    table.environments.push_back(std::move(environment));
  }
  return table;
}

bool CreAmbiente(const std::string& path, EditorReport& report, const std::string& name,
                 const std::optional<std::string>& addresses, const std::optional<std::string>& ports) {
  report.log("CreAmbiente [" + name + ";" + addresses.value_or("") + ";" + ports.value_or("") + "]");
  if (!name.empty() && !is_valid_environment_name(name)) {
    report.error("ERROR: nombre de ambiente inválido: " + name);
    return false;
  }
  if (!platform::is_regular_file(path)) {
    if (const int error = write_new_file(path, new_file_text(name, addresses, ports))) {
      report.error("ERROR: no se pudo crear " + path + ": " + platform::error_text(error));
      return false;
    }
    return true;
  }

  // An existing file is changed in place, never written anew: what the
  // operator wrote in it stays.
  ConfigDocument document;
  std::string problem;
  if (read_document(path, &document, &problem) != 0) {
    report.error("ERROR: " + path + " " + problem + ", no se agrega el ambiente");
    return false;
  }
  bool ok = true;
  // With no section, set creates one with LISTA=name. An existing LISTA gets ",name" after its
  // trimmed value, and a section without LISTA gets none; IPS and PORTS are set only for a
  // non-empty name.
  if (!document.has_section(kSection)) {
    ok = document.set(kSection, "LISTA", name, &problem);
  } else if (const auto list = document.get(kSection, "LISTA")) {
    const std::string old = trim(*list);
    ok = document.set(kSection, "LISTA", old.empty() ? name : old + "," + name, &problem);
  }
  if (ok && !name.empty() && addresses) ok = document.set(name, "IPS", *addresses, &problem);
  if (ok && !name.empty() && ports) ok = document.set(name, "PORTS", *ports, &problem);
  if (!ok) {
    report.error("ERROR: " + path + " " + problem + ", no se agrega el ambiente");
    return false;
  }
  if (const int error = platform::replace_file_contents(path, document.bytes())) {
    report.error("ERROR: no se pudo escribir " + path + ": " + platform::error_text(error));
    return false;
  }
  return true;
}

}  // namespace editor_settings
