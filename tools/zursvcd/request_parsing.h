#pragma once
// What the daemon reads out of a client's request before it acts on it:
// the values of CREATE, CONFIG, FAILURE, CONTROL and LIST, checked with the
// configuration rules. Pure functions on the decoded line (any thread), so
// that the fuzz targets run exactly what the daemon runs.
#include <cstdint>
#include <string>

#include "platform/svcmgr/service_types.h"
#include "platform/svcmgr/wire.h"

namespace zursvcd {

namespace svc = platform::svc;

// The service a CREATE registers: 0, or the Windows error for the request.
// An empty display name becomes the name; the account is normalised
// (normalize_account). Whether the account exists is for the caller to ask.
int read_new_service(const svc::Message& m, svc::ServiceConfig* config);

// `current` with the fields a CONFIG carries changed, into `next`.
int read_config_change(const svc::Message& m, const svc::ServiceConfig& current, svc::ServiceConfig* next);

int read_failure_actions(const svc::Message& m, svc::FailureActions* actions);

// The control code of a CONTROL: 1..5 or 128..255.
int read_control_code(const svc::Message& m, uint32_t* code);

// The LIKE pattern of a LIST ("%", every service, when absent).
std::string read_list_pattern(const svc::Message& m);

}  // namespace zursvcd
