#pragma once
// The agent's service object: `svc` is the orchestrator that completes the
// settings, waits for the working-hours window, builds and starts the
// connections, turns the reactor until a stop is requested and shuts
// everything down in order. `handle_control` is called from the control
// thread (service manager or console); `handle_exception` runs in the reactor.
// One process-wide instance (`Service_::instance`).
#include <ace/Event_Handler.h>
#include <ace/Task.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class ACE_Reactor;
struct Settings;

namespace service {

// Service states and controls with their service-manager numbers.
enum : uint32_t {
  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_STOP_PENDING = 3,
  SERVICE_RUNNING = 4,
  SERVICE_CONTROL_STOP = 1,
  SERVICE_CONTROL_INTERROGATE = 4,
  SERVICE_CONTROL_SHUTDOWN = 5,
};

class Service_ : public ACE_Task<ACE_MT_SYNCH> {
 public:
  static Service_& instance();

  int svc() override;
  int handle_exception(ACE_HANDLE) override;
  void handle_control(uint32_t control);

  // Reports a state to the service manager; 0 keeps the current state.
  // Returns -1 when there is no service manager (console mode). Any thread:
  // the main thread and the control handler's thread both report.
  int report_status(uint32_t state, uint32_t wait_hint = 0);

  // Where status reports go in service mode; unset in console mode.
  using StatusReporter = std::function<int(uint32_t state, uint32_t checkpoint, uint32_t wait_hint)>;
  void set_status_reporter(StatusReporter r);

  // Time source of the working-hours wait and its pacing, replaceable by tests.
  std::function<int()> seconds_now;
  std::function<void()> sleep_one_second;

 private:
  Service_();
  void wait_for_working_hours(const Settings& settings);

  std::atomic<uint32_t> state_{SERVICE_STOPPED};
  std::mutex report_lock_;          // one report at a time, with its check point
  uint32_t checkpoint_ = 0;         // under reporte_lock_
  StatusReporter status_reporter_;  // set before any thread reports
};

}  // namespace service
