#pragma once
// "Ambientes.cfg": the predefined central environments the settings editor
// offers (a name, two central addresses, three central ports), in the
// editor's current directory. `CargaAmbientes` reads it at start (creating
// it when missing) and `CreAmbiente` adds an environment; existing files are
// changed in place, keeping every other byte. The window calls these and
// lists the environments in its radio group. One thread.
#include <optional>
#include <string>
#include <vector>

#include "editor/settings/editor_report.h"

namespace editor_settings {

constexpr const char* kEnvironmentsFileName = "Ambientes.cfg";

struct Environment {
  std::string name;
  std::string first_address;
  std::string second_address;
  int ports[3] = {0, 0, 0};  // direct, recovery, refresh
};

struct EnvironmentTable {
  std::vector<Environment> environments;  // in list order; no fixed limit
  bool loaded = false;                    // the list was read
  bool fatal = false;                     // a listed environment lacks IPS or PORTS: the editor ends
};

// `CargaAmbientes`: reads the file at `path`, creating it with its header
// when missing. Warnings and errors go to `report` as they arise.
EnvironmentTable CargaAmbientes(const std::string& path, EditorReport& report);

// `CreAmbiente`: adds the environment `name` with `addresses` ("IP1,IP2")
// and `ports` ("P1,P2,P3"), each optional, to the file at `path`, or writes
// the file anew (header, "[AMBIENTES]", "LISTA=") when it does not exist.
// Returns false after reporting an error when the file cannot be changed.
bool CreAmbiente(const std::string& path, EditorReport& report, const std::string& name = std::string(),
                 const std::optional<std::string>& addresses = std::nullopt,
                 const std::optional<std::string>& ports = std::nullopt);

// Whether `name` can name an environment: not empty, and nothing that would
// break the list or a section header (',', '[', ']', '\', '=', line breaks),
// and neither "AMBIENTES" nor "Otro".
bool is_valid_environment_name(const std::string& name);

}  // namespace editor_settings
