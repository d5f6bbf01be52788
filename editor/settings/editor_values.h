#pragma once
// The settings the editor shows and saves, read from and written to the
// section "ZURBEX" of "ZURBEX.cfg". Reading applies the editor's fall-backs
// (IP_AS_n, IPTARGET_n) and its DEBUG rule; saving keeps a dated copy and
// changes only the editor's keys, in place. The window calls these.
#include <chrono>
#include <string>

#include "editor/settings/config_document.h"

namespace editor_settings {

constexpr const char* kConfigFileName = "ZURBEX.cfg";
constexpr const char* kConfigSection = "ZURBEX";

struct EditorValues {
  std::string first_address;                // IP_ZUR_1 (also written as IP_ZUR_3)
  std::string second_address;               // IP_ZUR_2
  std::string central_ports[3];             // PORTTARGET_1..3: direct, recovery, refresh
  std::string local_address = "127.0.0.1";  // IPSOURCE_1
  std::string local_ports[3];               // PORTSOURCE_1..3
  std::string debug_level = "200";          // DEBUG
  std::string inactivity = "1";             // TEST
  std::string role = "MCAS";                // ROL
  bool direct = false;                      // ROL reads "MCDIR"
};

// The values of the section (the defaults above where a key is missing).
EditorValues read_editor_values(const ConfigDocument& document);

// `guardar_configuracion` on the file at `path`: copies it to
// PATH_YYYYMMDD_hhnnss (the local time `now`), then writes CFGVER (the
// editor's product version), DEBUG, TEST, ROL, IP_ZUR_1, IP_ZUR_2, IP_ZUR_3,
// PORTTARGET_1..3, IPSOURCE_1, PORTSOURCE_1..3 into the section, each where
// it stands, and replaces the file in one step. ROL becomes "MCDIR" when
// `values.direct`; an unticked "Directo" turns a "MCDIR" in the file into
// "MCAS" and leaves any other role as it is. Returns an empty text, or the
// error to show (nothing is changed then).
std::string guardar_configuracion(const std::string& path, const EditorValues& values,
                                  const std::string& product_version, std::chrono::system_clock::time_point now);

// The bytes `guardar_configuracion` would write to the file at `path`, put
// in `text`, without copying or writing anything: the same reading and the
// same changes, so that what is checked is what gets saved. Returns an empty
// text, or the error `guardar_configuracion` would show.
std::string text_to_save(const std::string& path, const EditorValues& values, const std::string& product_version,
                         std::string* text);

// "YYYYMMDD hh:nn:ss" and "YYYYMMDD_hhnnss" in local time.
std::string log_time_text(std::chrono::system_clock::time_point when);
std::string backup_time_text(std::chrono::system_clock::time_point when);

}  // namespace editor_settings
