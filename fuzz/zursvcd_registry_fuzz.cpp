// Feeds arbitrary bytes to the service manager daemon as the text of its
// registry file. Findings: a crash or sanitizer report, a loaded record the
// daemon's own rules would refuse, or records that do not read back the same
// once written out again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/zursvcd/config_rules.h"
#include "tools/zursvcd/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<zursvcd::RegistryRecord> records;
  std::string error;
  if (!zursvcd::parse_registry(text, &records, &error)) {
    if (error.empty() || !records.empty()) __builtin_trap();
    return 0;
  }
  for (const auto& r : records) {
    if (zursvcd::check_config(r.config) != 0) __builtin_trap();
  }
  const std::string written = zursvcd::registry_text(records);
  std::vector<zursvcd::RegistryRecord> again;
  if (!zursvcd::parse_registry(written, &again, &error) || again.size() != records.size()) __builtin_trap();
  if (zursvcd::registry_text(again) != written) __builtin_trap();
  return 0;
}
