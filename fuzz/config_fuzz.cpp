// Feeds arbitrary bytes to the configuration reader, then applies the defaults
// and builds the settings report on whatever was read. Any crash, sanitizer
// report or a report beyond its buffer is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/config/Configuracion.h"
#include "agent/config/settings_defaults.h"
#include "agent/config/settings_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Configuracion cfg;
  cfg.load_text(std::string_view(reinterpret_cast<const char*>(data), size));
  cfg.get_names("ZURBEX");
  if (cfg.crea_seccion("ZURBEX") != 0) __builtin_trap();
  config::apply_defaults(cfg, "ZURBEX");
  if (config::build_settings_report(cfg, "ZURBEX", "fuzz").size() >= config::kSettingsReportCapacity) __builtin_trap();
  return 0;
}
