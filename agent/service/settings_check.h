#pragma once
// The settings check ("Enlace --check"): reads an instance's "ZURBEX.cfg" and
// "ZURBEX.key" as the agent does, builds the same PARAMETROS report the agent
// would log, and lists what is wrong or probably unintended, with the line
// of the file where there is one. Never prints a secret value.
#include <string>
#include <vector>

namespace service::settings_check {

enum class Severity { Error, Warning };

struct Finding {
  Severity severity;
  unsigned line;  // 0 when the finding has no single line
  std::string text;
};

struct Result {
  bool loaded = false;  // the agent would have loaded the file
  std::string report;   // the effective settings, as the agent reports them
  std::vector<Finding> findings;
  int errors() const;
  int warnings() const;
};

// Checks `bin_dir`/ZURBEX.cfg and `bin_dir`/ZURBEX.key; `version` goes into
// the report's VERSION line.
Result check_instance(const std::string& bin_dir, const std::string& version);
// The same for the text of a "ZURBEX.cfg" not yet written (an editor's), with
// the instance's `bin_dir`/ZURBEX.key.
Result check_text(const std::string& text, const std::string& bin_dir, const std::string& version);

// The report, the findings ("error: line 7: ...") and a closing count.
std::string format(const Result& result);

}  // namespace service::settings_check
