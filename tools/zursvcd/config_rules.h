#pragma once
// What the service manager accepts as a service's name, binary path, start
// type, error control and failure actions. Pure functions: any thread.
#include <cstdint>
#include <string>

#include "platform/svcmgr/service_types.h"

namespace zursvcd {

namespace svc = platform::svc;

// Names: 1..256 characters, no '/', '\\', control characters or spaces.
bool valid_service_name(const std::string& name);

// Run-as accounts: a user name of 1..32 letters, digits, '.', '_' or '-',
// not starting with '-' (the portable user-name set).
bool valid_account_name(const std::string& name);

// The executable named by a registered binary path: the text inside the
// double quotes, or the whole text when unquoted. The path must be absolute
// and carry no arguments (nothing after the closing quote); false otherwise.
bool executable_of(const std::string& binary_path, std::string* executable);

// 0 when the whole configuration is acceptable, else the Windows error.
int check_config(const svc::ServiceConfig& config);

// 0 or kErrorInvalidParameter.
int check_failure_actions(const svc::FailureActions& actions);

// Longest accepted list of dependencies and of failure actions.
constexpr size_t kMaxDependencies = 64;
constexpr size_t kMaxFailureActions = 16;

}  // namespace zursvcd
