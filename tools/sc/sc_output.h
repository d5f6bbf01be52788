#pragma once
// The texts sc prints for a status, a configuration and failure actions, in
// the Windows layout. Write to standard output; no state.
#include <string>

#include "platform/svcmgr/service_types.h"

namespace sc_tool {

void print_status(const std::string& name, const platform::svc::ServiceStatus& status, bool with_pid);
void print_config(const platform::svc::ServiceConfig& config);
void print_failure_actions(const platform::svc::ServiceConfig& config);

std::string lower(std::string text);

}  // namespace sc_tool
