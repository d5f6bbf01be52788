/*
 * Implements the process-wide service task. `svc` completes and reads the settings, reports
 * RUNNING and waits for the working-hours window. It then builds the plain and FIX-type slots
 * through `build_connection`, starts every acceptor and then every lead writer, and turns the
 * reactor until `st_wrk`'s stop flag is set. `handle_control` sets that flag from the control
 * thread and wakes the reactor with a notification that ACE dispatches to `handle_exception`.
 * Shutdown then runs back through threads, writers, the status socket, board slots, acceptors, the
 * reactor registration and shared memory.
 */
#include "agent/service/Service_.h"

#include <ace/OS_NS_unistd.h>
#include <ace/Reactor.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/config/Configuracion.h"
#include "agent/config/settings.h"
#include "agent/config/settings_defaults.h"
#include "agent/config/settings_report.h"
#include "agent/local/st_share_memory_server.h"
#include "agent/relay/st_wrk.h"
#include "agent/relay/status_board.h"
#include "agent/relay/working_hours.h"
#include "agent/service/connection_factory.h"
#include "agent/service/status_server.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "qolLog.h"

namespace service {

namespace {

QOL::qolLog* trace_log() { return st_wrk::instance().log; }

}  // namespace

Service_& Service_::instance() {
  // Created on first call by a thread-safe static initialization and never deleted, so the object
  // is not destroyed at process exit.
  static Service_* single = new Service_();
  return *single;
}

Service_::Service_()
    : seconds_now([] { return segundos_desde_medianoche(); }), sleep_one_second([] { ACE_OS::sleep(1); }) {}

void Service_::set_status_reporter(StatusReporter r) { status_reporter_ = std::move(r); }

// Example: START_PENDING twice sends check points 0 then 1 with a 5000 ms hint, and a following
// RUNNING resets the check point to 0 and sends it without advancing it.
int Service_::report_status(uint32_t state, uint32_t wait_hint) {
  std::lock_guard<std::mutex> guard(report_lock_);
  if (state != 0) state_ = state;
  const uint32_t actual = state_;
  const bool pending = actual == SERVICE_START_PENDING || actual == SERVICE_STOP_PENDING;
  if (!pending) checkpoint_ = 0;
  if (pending && wait_hint == 0) wait_hint = 5000;
  // In console mode there is no reporter and -1 comes back, but a pending state still advances the
  // check point.
  int rc = status_reporter_ ? status_reporter_(actual, checkpoint_, wait_hint) : -1;
  if (pending) ++checkpoint_;
  return rc;
}

void Service_::handle_control(uint32_t control) {
  // Any other control, such as INTERROGATE, only resends the stored state.
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) {
    report_status(0);
    return;
  }
  report_status(SERVICE_STOP_PENDING, 0);
  log_line(trace_log(), 0, "Service control stop requested\n");
  st_wrk::instance().stop = 1;
  // Setting the flag alone is not enough while the reactor waits. The notification makes
  // `handle_events` return so the loop in `svc` rechecks stop. Before `svc` sets a reactor there
  // is nothing to wake, and its start-up loops test the flag themselves.
  if (ACE_Reactor* r = reactor()) r->notify(this, ACE_Event_Handler::EXCEPT_MASK);
}

// Runs in the reactor thread; returning 0 keeps this handler registered until `svc` removes it.
int Service_::handle_exception(ACE_HANDLE) {
  log_line(trace_log(), 1, "ERROR: exception -> deteniendo el servicio\n");
  st_wrk::instance().stop = 1;
  return 0;
}

namespace {

// "hh:mm:ss" of seconds since midnight.
std::string clock_text(int seconds) {
  char text[16];
  // Example: 3725 seconds gives "01:02:05".
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

// The product version out of the version text "path;date,time;a.b.c.d;host".
std::string version_text(const std::string& verinfo) {
  const size_t first = verinfo.find(';');
  const size_t second = first == std::string::npos ? first : verinfo.find(';', first + 1);
  if (second == std::string::npos) return verinfo;
  const size_t third = verinfo.find(';', second + 1);
  return verinfo.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
}

}  // namespace

// Holds the start-up until the working-hours window opens. A stop request ends
// the wait within a second.
void Service_::wait_for_working_hours(const Settings& settings) {
  st_wrk& w = st_wrk::instance();
  const relay::WorkingHours hours{settings.starttime, settings.endtime};
  log_line(trace_log(), 10, "Horario - desde-hasta [%d-%d]...", hours.start, hours.finish);
  int remaining = hours.wait_until_open(seconds_now());
  if (remaining > 0) {
    log_line(trace_log(), 10, "Fuera del horario a dormir %d segundos\n", remaining);
    // Sleeping one second at a time lets a stop request end the wait within a second. The window
    // check after each sleep ends the wait early if the clock already shows the window open.
    while (remaining > 0 && !w.stop) {
      sleep_one_second();
      --remaining;
      if (!hours.outside(seconds_now())) break;
    }
  }
  // Cleared however the wait ended, including on a stop request.
  w.fuera_horario = 0;
}

int Service_::svc() {
  std::fputs("::svc\n", stderr);
  st_wrk& w = st_wrk::instance();
  ACE_Reactor* r = ACE_Reactor::instance();
  reactor(r);
  w.stop = 0;
  w.set_parameters("");
  // A copy of the product name keeps `seccion` valid for the whole run.
  const std::string section_text = w.product;
  const char* seccion = section_text.c_str();

  w.cfg->open();
  // A missing section is created so the defaults can be written into it.
  if (w.cfg->get_names(seccion).empty()) w.cfg->crea_seccion(seccion);
  config::apply_defaults(*w.cfg, seccion);
  const std::string report = config::build_settings_report(*w.cfg, seccion, w.verinfo);
  // From here on every task works with these values; nothing looks the
  // configuration up again.
  const SharedSettings settings = std::make_shared<const Settings>(read_settings(*w.cfg, seccion));
  w.set_parameters(report);
  log_line(trace_log(), 0, "%s", report.c_str());

  // Reported before the working-hours wait, which can last hours, so the service is not left
  // start-pending.
  report_status(SERVICE_RUNNING);
  // This thread turns the reactor from here on, whoever created it.
  r->owner(ACE_Thread::self());

  w.mark_activity();
  log_line(trace_log(), 0, "Iniciando:%s\n", seccion);

  session_status::StatusBoard& board = session_status::StatusBoard::instance();
  board.set_process(w.service_name_text, version_text(w.verinfo), clock_text(settings->starttime),
                    clock_text(settings->endtime));
  wait_for_working_hours(*settings);
  board.set_inside_window(true);

  std::vector<std::unique_ptr<interface_Client_Accept>> acceptors;
  std::vector<std::unique_ptr<interface_Writers>> writers;
  std::vector<int> slot_numbers;  // the slot of each acceptor
  // Slots are numbered from 1, and a stop request ends the building early.
  for (int n = 1; n <= settings->connection_count && !w.stop; ++n) {
    const ConnectionSettings slot = settings->connection(n);
    char role_key[64], type_key[64];
    std::snprintf(role_key, sizeof role_key, "ROLINTERNO_%d", n);
    std::snprintf(type_key, sizeof type_key, "TYPESOURCE_%d", n);
    const std::string& internal_role = slot.rolinterno;
    log_line(trace_log(), 0, "rolinicio, tiporol %s,%s, %s, %d\n", role_key, type_key, slot.typesource_text.c_str(),
             internal_role.empty() ? 0 : static_cast<int>(internal_role[0]));
    const int type = slot.typesource;
    log_line(trace_log(), 0, "valor tiporol y rol %d, %s \n", type, internal_role.c_str());
    // Only TYPESOURCE 0 or 1 with a ROLINTERNO starting with 'G' is built. For example,
    // ROLINTERNO_n=C leaves the slot unbuilt.
    if ((type != 0 && type != 1) || internal_role.empty() || internal_role[0] != 'G') continue;
    BuiltConnection c;
    // A failed build, such as an allocation failure inside the factory, skips the slot without
    // stopping the start.
    if (!build_connection(type, n, slot.mcas(), settings, r, c)) continue;
    board.add_slot(n, settings->ipsource_1 + ":" + slot.portsource,
                   std::string(type == 1 ? "FIX" : "plain") + (slot.mcas() ? " MCAS" : ""));
    // The slot listens once its lead host writer has reached the host.
    board.set_slot_state(n, session_status::SlotState::Connecting);
    // The three vectors stay parallel, so index k in each describes the same slot.
    slot_numbers.push_back(n);
    acceptors.push_back(std::move(c.acceptor));
    writers.push_back(std::move(c.writer));
  }

  // On the first acceptor that fails, stop is set and the rest are left unstarted. Shutdown below
  // still runs for all of them.
  for (size_t k = 0; k < acceptors.size(); ++k) {
    log_line(trace_log(), 10, "iniciando acceptor %d ...\n", static_cast<int>(k));
    if (acceptors[k]->iniciar() == -1) {
      log_line(trace_log(), 0, "ERROR: problemas iniciando escuchas\n");
      w.stop = 1;
      break;
    }
  }
  status_socket::StatusServer status_server;
  // The status socket is opened only when ZURROOTDIR is set; a failure to start it is logged and
  // is not fatal.
  if (const char* root = std::getenv("ZURROOTDIR"); root && !w.stop) {
    std::string error;
    if (!status_server.start(status_socket::path_for_root(root), error)) {
      log_line(trace_log(), 0, "ERROR: status: %s\n", error.c_str());
    }
  }
  ACE_OS::sleep(1);
  log_line(trace_log(), 10, "iniciando writer size %d ...\n", static_cast<int>(writers.size()));
  for (size_t k = 0; k < writers.size(); ++k) {
    log_line(trace_log(), 10, "iniciando writer %d ...\n", static_cast<int>(k));
    if (writers[k]->iniciar() == -1) {
      log_line(trace_log(), 0, "ERROR: problemas iniciando to-host-writer\n");
      w.stop = 1;
      break;
    }
  }
  ACE_OS::sleep(1);
  log_line(trace_log(), 10, " ... OK\n");

  // A stop set while starting skips this loop and goes straight to shutdown.
  while (!w.stop) {
    log_line(trace_log(), 10, "RControl::handle_events...[stop=%d]\n", static_cast<int>(w.stop));
    // A reactor that fails at once (it should not) must not turn this loop
    // into a spin: pace it.
    if (r->handle_events() == -1 && !w.stop) ACE_OS::sleep(ACE_Time_Value(0, 100000));
    log_line(trace_log(), 10, "\tRControl::handle_events...[stop=%d]\n", static_cast<int>(w.stop));
  }

  w.stop = 1;
  log_line(trace_log(), 1, "Esperando Threads...\n");
  // Returns once every thread activated on this task has exited.
  wait();
  log_line(trace_log(), 1, "Deteniendo to-host queue (%d)...\n", static_cast<int>(writers.size()));
  // Writers are stopped and destroyed before the acceptors they were linked to with
  // `set_acceptor_1`.
  for (auto& writer : writers) {
    writer->detener();
    writer.reset();
  }
  status_server.stop();
  for (int n : slot_numbers) board.set_slot_state(n, session_status::SlotState::Stopped);
  log_line(trace_log(), 1, "Deteniendo Escuchas ...\n");
  for (auto& acceptor : acceptors) acceptor->close();
  log_line(trace_log(), 1, "Eliminando Escuchas ...\n");
  acceptors.clear();
  // DONT_CALL avoids a `handle_close` callback. The purge drops any stop notification still queued
  // for this object.
  r->remove_handler(this, ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
  r->purge_pending_notifications(this);
  QOLZUR::st_share_memory_server::instance().cerrar();
  log_line(trace_log(), 1, "Shutting down\n");
  return 0;
}

}  // namespace service
