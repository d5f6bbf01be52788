/*
 * Checks a service configuration field by field. check_config calls the single-field checks in a
 * fixed order and returns the first error it meets, so a configuration with several faults reports
 * only the earliest. executable_of both validates a binary path and extracts the executable from
 * it.
 */
#include "tools/zursvcd/config_rules.h"

#include "platform/svcmgr/errors.h"

namespace zursvcd {
using namespace platform::svc;

bool valid_service_name(const std::string& name) {
  if (name.empty() || name.size() > 256) return false;
  for (unsigned char c : name) {
    // Testing c <= ' ' rejects the blank and every control byte; bytes of 0x80 and above (UTF-8)
    // pass.
    if (c <= ' ' || c == '/' || c == '\\' || c == 0x7f) return false;
  }
  return true;
}

bool valid_account_name(const std::string& name) {
  // A leading '-' is refused so the name cannot be read as an option.
  if (name.empty() || name.size() > 32 || name.front() == '-') return false;
  for (unsigned char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool executable_of(const std::string& binary_path, std::string* executable) {
  std::string path = binary_path;
  if (!path.empty() && path.front() == '"') {
    const size_t close = path.find('"', 1);
    // The closing quote must be the last character: "\"/a\" -d" has its close at 3 but a size of
    // 7, so it is refused as carrying arguments.
    if (close == std::string::npos || close + 1 != path.size()) return false;
    path = path.substr(1, close - 1);
  } else if (path.find('"') != std::string::npos) {
    // An unquoted path may hold no quote at all, so "/opt/a\"b" fails.
    return false;
  }
  // "\"\"" unquotes to an empty path and fails here.
  if (path.empty() || path.front() != '/' || path.size() > 4096) return false;
  for (unsigned char c : path) {
    // The blank is allowed (c < ' ', not <=), so "/opt/zur 1/bin/Enlace" is accepted.
    if (c < ' ' || c == 0x7f) return false;
  }
  // check_config passes a null pointer and only wants the verdict.
  if (executable) *executable = path;
  return true;
}

int check_failure_actions(const FailureActions& actions) {
  if (actions.actions.size() > kMaxFailureActions) return kErrorInvalidParameter;
  for (const auto& a : actions.actions) {
    // Only the none and restart kinds are accepted; the count is checked first.
    if (a.kind != FailureAction::kNone && a.kind != FailureAction::kRestart) return kErrorInvalidParameter;
  }
  return kOk;
}

int check_config(const ServiceConfig& config) {
  if (!valid_service_name(config.name)) return kErrorInvalidName;
  if (config.display_name.size() > 256) return kErrorInvalidParameter;
  for (unsigned char c : config.display_name) {
    if (c < ' ') return kErrorInvalidParameter;
  }
  if (!executable_of(config.binary_path, nullptr)) return kErrorInvalidParameter;
  // The start type must lie between kStartSystem and kStartDisabled; the tests show 0 and 5
  // refused.
  if (config.start_type < kStartSystem || config.start_type > kStartDisabled) return kErrorInvalidParameter;
  if (config.error_control > kErrorControlCritical) return kErrorInvalidParameter;
  if (config.dependencies.size() > kMaxDependencies) return kErrorInvalidParameter;
  for (const auto& d : config.dependencies) {
    if (!valid_service_name(d)) return kErrorInvalidParameter;
    // Only a direct self-dependency is caught, by exact comparison; a name differing in case or
    // length passes.
    if (d == config.name) return kErrorCircularDependency;
  }
  // An empty account means none is set and skips the check.
  if (!config.account.empty() && !valid_account_name(config.account)) return kErrorInvalidServiceAccount;
  return check_failure_actions(config.failure_actions);
}

}  // namespace zursvcd
