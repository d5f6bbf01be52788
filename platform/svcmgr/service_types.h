#pragma once
// The data the service manager keeps per service (configuration, failure
// actions, status) with the Windows numbers for states, controls and start
// types. Plain values: copy them freely; no locking inside.
#include <cstdint>
#include <string>
#include <vector>

namespace platform::svc {

constexpr uint32_t kServiceWin32OwnProcess = 0x10;

constexpr uint32_t kStateStopped = 1;
constexpr uint32_t kStateStartPending = 2;
constexpr uint32_t kStateStopPending = 3;
constexpr uint32_t kStateRunning = 4;

constexpr uint32_t kControlStop = 1;
constexpr uint32_t kControlPause = 2;
constexpr uint32_t kControlContinue = 3;
constexpr uint32_t kControlInterrogate = 4;
constexpr uint32_t kControlShutdown = 5;

constexpr uint32_t kAcceptStop = 0x1;
constexpr uint32_t kAcceptPauseContinue = 0x2;
constexpr uint32_t kAcceptShutdown = 0x4;

constexpr uint32_t kStartBoot = 0;
constexpr uint32_t kStartSystem = 1;
constexpr uint32_t kStartAuto = 2;
constexpr uint32_t kStartDemand = 3;
constexpr uint32_t kStartDisabled = 4;

constexpr uint32_t kErrorControlIgnore = 0;
constexpr uint32_t kErrorControlNormal = 1;
constexpr uint32_t kErrorControlSevere = 2;
constexpr uint32_t kErrorControlCritical = 3;

// Failure-action reset period meaning "never forget the failure count".
constexpr uint32_t kResetNever = 0xFFFFFFFFu;

struct FailureAction {
  enum Kind : uint32_t { kNone = 0, kRestart = 1 };
  Kind kind = kNone;
  uint32_t delay_ms = 0;
  bool operator==(const FailureAction& o) const { return kind == o.kind && delay_ms == o.delay_ms; }
};

struct FailureActions {
  uint32_t reset_period_s = 0;
  std::vector<FailureAction> actions;
  bool operator==(const FailureActions& o) const { return reset_period_s == o.reset_period_s && actions == o.actions; }
};

struct ServiceConfig {
  std::string name;
  std::string display_name;
  std::string binary_path;  // as registered, e.g. "\"/opt/x/bin/Enlace\""
  uint32_t start_type = kStartDemand;
  uint32_t error_control = kErrorControlNormal;
  std::vector<std::string> dependencies;
  FailureActions failure_actions;
  // The user the process runs as; empty for the manager's own user (root,
  // "LocalSystem" in sc's words).
  std::string account;
};

struct ServiceStatus {
  uint32_t service_type = kServiceWin32OwnProcess;
  uint32_t state = kStateStopped;
  uint32_t controls_accepted = 0;
  uint32_t win32_exit_code = 0;
  uint32_t service_exit_code = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint_ms = 0;
  uint32_t process_id = 0;  // 0 unless the service's process runs
};

// One line of a listing: everything known about a service.
struct ServiceEntry {
  ServiceConfig config;
  ServiceStatus status;
  bool marked_for_deletion = false;
};

// "STOPPED", "START_PENDING", ... as sc prints them.
const char* state_name(uint32_t state);

}  // namespace platform::svc
