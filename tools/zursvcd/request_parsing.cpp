/*
 * Turns a decoded client request into checked values for the daemon: a new service's
 * configuration, a changed configuration, failure actions, a control code or a list pattern. The
 * configuration readers finish with check_config, and the failure reader with
 * check_failure_actions, so every value they accept has passed the configuration rules.
 */
#include "tools/zursvcd/request_parsing.h"

#include "platform/svcmgr/errors.h"
#include "tools/zursvcd/config_rules.h"
#include "tools/zursvcd/service_account.h"

namespace zursvcd {
using namespace platform::svc;

int read_new_service(const Message& m, ServiceConfig* config) {
  if (!take_config(m, config)) return kErrorInvalidParameter;
  // Defaulting happens before check_config, so an empty display name never reaches the rule check.
  if (config->display_name.empty()) config->display_name = config->name;
  config->account = normalize_account(config->account);
  return check_config(*config);
}

int read_config_change(const Message& m, const ServiceConfig& current, ServiceConfig* next) {
  *next = current;
  // Each field is changed only when the request carries its key; a key whose value is not a number
  // rejects the whole change and leaves `*next` partly written.
  if (m.has("start") && !m.get_u32("start", &next->start_type)) return kErrorInvalidParameter;
  if (m.has("error") && !m.get_u32("error", &next->error_control)) return kErrorInvalidParameter;
  // A present but empty display name resets it to the service's name, as read_new_service does.
  if (m.has("display")) next->display_name = m.get("display").empty() ? next->name : m.get("display");
  if (m.has("path")) next->binary_path = m.get("path");
  if (m.has("deps")) next->dependencies = split_names(m.get("deps"));
  if (m.has("account")) next->account = normalize_account(m.get("account"));
  return check_config(*next);
}

int read_failure_actions(const Message& m, FailureActions* actions) {
  if (!m.get_u32("reset", &actions->reset_period_s) || !parse_actions(m.get("actions"), &actions->actions) ||
      check_failure_actions(*actions) != 0) {
    return kErrorInvalidParameter;
  }
  return kOk;
}

int read_control_code(const Message& m, uint32_t* code) {
  // Code 0 is rejected; codes up to kControlShutdown pass, and any code above it must lie in
  // 128..255, so 6 or 127 is rejected while 200 is accepted.
  if (!m.get_u32("code", code) || *code == 0 || (*code > kControlShutdown && (*code < 128 || *code > 255))) {
    return kErrorInvalidParameter;
  }
  return kOk;
}

// "%" matches every name in a LIKE pattern, so a LIST with no pattern lists all services.
std::string read_list_pattern(const Message& m) { return m.has("pattern") ? m.get("pattern") : "%"; }

}  // namespace zursvcd
