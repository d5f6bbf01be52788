#pragma once
// The "PARAMETROS" report: the effective settings as the agent sees them after
// the defaults, one "  KEY=[value] " line each, written to the log at start-up
// and repeated at the top of every daily log file. Built once by the
// orchestrator's start-up thread.
#include <cstddef>
#include <string>

#include "agent/config/Configuracion.h"

namespace config {

// The report always fits a buffer of this many characters, terminator included.
constexpr std::size_t kSettingsReportCapacity = 8000;
// The last line of a report that did not fit; the lines before it are whole.
constexpr const char kSettingsReportCutLine[] = "  ...PARAMETROS CORTADOS...\n";

// Lists the settings of `seccion` in the fixed order, with one block per
// connection 1..CONEXIONES. A report longer than the capacity is cut at a line
// boundary and ends with kSettingsReportCutLine.
std::string build_settings_report(Configuracion& cfg, const char* seccion, const std::string& version);

}  // namespace config
