/*
 * Turns the ZURBEX section of a parsed document into the editor's values, and writes them back.
 * read_editor_values starts from the EditorValues defaults and takes what the file holds.
 * text_to_save reads and parses the file afresh, then applies one set per editor key in a fixed
 * order. guardar_configuracion first copies the file to a timestamped name, then calls
 * text_to_save and replaces the file with the resulting text.
 */
#include "editor/settings/editor_values.h"

#include <ctime>

#include "platform/file_replace.h"
#include "platform/process.h"

namespace editor_settings {
namespace {

// Passed to platform::read_whole_file as its size argument for the settings file.
constexpr std::size_t kLargestConfigFile = 4 * 1024 * 1024;

// A present but empty value is returned as it is; only a missing key gets the fallback.
std::string value_or(const ConfigDocument& document, const char* key, const std::string& fallback) {
  const auto value = document.get(kConfigSection, key);
  return value ? *value : fallback;
}

// The first of the keys that holds a non-empty value.
std::string first_filled(const ConfigDocument& document, std::initializer_list<const char*> keys,
                         const std::string& fallback) {
  for (const char* key : keys) {
    const auto value = document.get(kConfigSection, key);
    if (value && !value->empty()) return *value;
  }
  return fallback;
}

std::string format_time(std::chrono::system_clock::time_point when, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Both formats used here need at most 17 characters with a four-digit year, plus the terminator.
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

EditorValues read_editor_values(const ConfigDocument& document) {
  EditorValues values;
  // Each fallback is the struct's own default, so a key missing from the file keeps it.
  values.first_address = first_filled(document, {"IP_ZUR_1", "IP_AS_1", "IPTARGET_1"}, values.first_address);
  values.second_address = first_filled(document, {"IP_ZUR_2", "IP_AS_2", "IPTARGET_2"}, values.second_address);
  const char* central[] = {"PORTTARGET_1", "PORTTARGET_2", "PORTTARGET_3"};
  const char* local[] = {"PORTSOURCE_1", "PORTSOURCE_2", "PORTSOURCE_3"};
  for (int i = 0; i < 3; ++i) {
    values.central_ports[i] = value_or(document, central[i], values.central_ports[i]);
    values.local_ports[i] = value_or(document, local[i], values.local_ports[i]);
  }
  values.local_address = value_or(document, "IPSOURCE_1", values.local_address);
  // A level at or below the default, or no number at all, shows the default;
  // a level beyond what the field holds shows its largest, which logs as much.
  const std::string debug = value_or(document, "DEBUG", values.debug_level);
  // Worked cases: 0300 strips to 300, which is above 200, and shows 300; 150 stays at 200; 12345
  // has more than three digits and shows 999; 000 becomes 0 and shows 200; an empty or non-numeric
  // DEBUG shows 200. At most three digits keep stoi in range.
  if (!debug.empty() && debug.find_first_not_of("0123456789") == std::string::npos) {
    const std::size_t digits = debug.find_first_not_of('0');
    const std::string number = digits == std::string::npos ? "0" : debug.substr(digits);
    if (number.size() > 3) {
      values.debug_level = "999";
    } else if (std::stoi(number) > 200) {
      values.debug_level = number;
    }
  }
  values.inactivity = value_or(document, "TEST", values.inactivity);
  // Any other role, or a missing ROL, leaves role at MCAS and direct false.
  if (value_or(document, "ROL", values.role) == "MCDIR") {
    values.role = "MCDIR";
    values.direct = true;
  }
  return values;
}

std::string log_time_text(std::chrono::system_clock::time_point when) { return format_time(when, "%Y%m%d %H:%M:%S"); }

std::string backup_time_text(std::chrono::system_clock::time_point when) { return format_time(when, "%Y%m%d_%H%M%S"); }

std::string text_to_save(const std::string& path, const EditorValues& values, const std::string& product_version,
                         std::string* text) {
  std::string bytes;
  if (const int error = platform::read_whole_file(path, kLargestConfigFile, &bytes)) {
    return "ERROR: no se pudo leer " + path + ": " + platform::error_text(error);
  }
  ConfigDocument document;
  if (!document.parse(bytes)) {
    return "ERROR: " + path + " línea " + std::to_string(document.problem_line()) + ": " + document.problem();
  }

  std::string role;
  if (values.direct) {
    role = "MCDIR";
  } else if (document.get(kConfigSection, "ROL") == std::optional<std::string>("MCDIR")) {
    role = "MCAS";
  }
  // A key absent from the file is appended after the section's last key line, so absent keys come
  // out in this order.
  const std::pair<const char*, std::string> keys[] = {{"CFGVER", product_version},
                                                      {"DEBUG", values.debug_level},
                                                      {"TEST", values.inactivity},
                                                      {"ROL", role},
                                                      {"IP_ZUR_1", values.first_address},
                                                      {"IP_ZUR_2", values.second_address},
                                                      {"IP_ZUR_3", values.first_address},
                                                      {"PORTTARGET_1", values.central_ports[0]},
                                                      {"PORTTARGET_2", values.central_ports[1]},
                                                      {"PORTTARGET_3", values.central_ports[2]},
                                                      {"IPSOURCE_1", values.local_address},
                                                      {"PORTSOURCE_1", values.local_ports[0]},
                                                      {"PORTSOURCE_2", values.local_ports[1]},
                                                      {"PORTSOURCE_3", values.local_ports[2]}};
  for (const auto& [key, value] : keys) {
    // An empty role means ROL is not written at all.
    if (std::string(key) == "ROL" && value.empty()) continue;
    std::string problem;
    // The document lives only in memory and text is not yet set, so a refusal here changes nothing
    // on disk.
    if (!document.set(kConfigSection, key, value, &problem)) {
      return "ERROR: " + std::string(key) + "=" + value + ": " + problem;
    }
  }
  *text = document.bytes();
  return {};
}

std::string guardar_configuracion(const std::string& path, const EditorValues& values,
                                  const std::string& product_version, std::chrono::system_clock::time_point now) {
  // For example, ZURBEX.cfg at 14:05:09 local time is copied to ZURBEX.cfg_YYYYMMDD_140509.
  const std::string backup = path + "_" + backup_time_text(now);
  // The copy comes first, so a failed copy returns before the file is read or written.
  if (const int error = platform::copy_file(path, backup)) {
    return "ERROR: no se pudo copiar " + path + " a " + backup + ": " + platform::error_text(error);
  }
  std::string text;
  // text_to_save reads path again, so the saved text builds on the file as it stands after the
  // copy.
  if (std::string problem = text_to_save(path, values, product_version, &text); !problem.empty()) return problem;
  if (const int error = platform::replace_file_contents(path, text)) {
    return "ERROR: no se pudo escribir " + path + ": " + platform::error_text(error);
  }
  return {};
}

}  // namespace editor_settings
