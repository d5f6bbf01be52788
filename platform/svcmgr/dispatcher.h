#pragma once
// The service side of the manager, for a program that runs as a service:
// the counterpart of StartServiceCtrlDispatcher, RegisterServiceCtrlHandler
// and SetServiceStatus. Call start_dispatcher from the main thread; it runs
// the table's service main on a thread of its own, delivers controls to the
// registered handler on the calling thread, and returns once the service has
// reported STOPPED and its main has returned. register_handler and
// set_status may be called from any thread while the dispatcher runs.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/svcmgr/service_types.h"

namespace platform::svc {

struct TableEntry {
  std::string name;
  std::function<void(int argc, char** argv)> main;
};

using Handler = std::function<void(uint32_t control)>;
using StatusHandle = uintptr_t;  // 0 is no handle

// 0 after the service stopped; kErrorFailedServiceControllerConnect at once
// when the process was not started by the manager (no connect-back
// information in its environment) or the manager refuses it;
// kErrorServiceAlreadyRunning when a dispatcher already runs;
// kErrorInvalidParameter for an empty table. The process owns a single
// service, so the first entry runs whatever its name (as on Windows), with
// argv = { service name }.
int start_dispatcher(const std::vector<TableEntry>& table);

// The handle for set_status, or 0 (with `error` set) when no dispatcher runs.
// The name is not checked: the process runs one service.
StatusHandle register_handler(const std::string& name, Handler handler, int* error = nullptr);

// Reports the service's status (process_id and service_type are ignored).
// 0, kErrorInvalidHandle, or kErrorInvalidParameter for an unknown state.
// While the manager is unreachable the last status is kept and sent when the
// connection is made again.
int set_status(StatusHandle handle, const ServiceStatus& status);

}  // namespace platform::svc
