/*
 * Implements the part every local reader shares: the constructor builds the log name from the kind
 * and the id, and uses an empty Settings when none is given. iniciar starts one joinable thread
 * and returns only once that thread has called thread_activated. detener, which stop_on_destroy
 * also runs, flags the stop, shuts the socket down for receiving and joins the thread. The thread
 * marks when it starts reading in an atomic tick count that other threads read through
 * reading_since, and it ends through finish, which queues READERERROR and MB_HANGUP for the host
 * writer.
 */
#include "agent/local/LocalReaderBase.h"

#include <ace/OS_NS_sys_socket.h>

#include "agent/relay/queue_messages.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"

LocalReaderBase::LocalReaderBase(const char* kind_name, interface_msg_queue* cola_host, const ACE_HANDLE* socket,
                                 int rol, interface_conexion* conexion_host, interface_msg_queue* cola_local, int id,
                                 SharedSettings settings)
    : cola_host_(cola_host),
      socket_(socket),
      rol_(rol),
      conexion_host_(conexion_host),
      cola_local_(cola_local),
      id_(id),
      nombre_(kind_name + std::to_string(id)),
      settings_(settings ? std::move(settings) : std::make_shared<const Settings>()),
      kind_(kind_name) {}

void LocalReaderBase::stop_on_destroy() {
  log_line(st_wrk::instance().log, 10, "%s::~%s", nombre_.c_str(), kind_);
  detener();
}

int LocalReaderBase::iniciar() {
  // Exactly one thread, made joinable so that the wait in detener can join it.
  if (activate(THR_NEW_LWP | THR_JOINABLE, 1) == -1) {
    log_line(st_wrk::instance().log, 0, "%s::iniciar()=>ERROR ACTIVANDO THREAD %s\n", nombre_.c_str(),
             texto_error_sistema().c_str());
    return -1;
  }
  // Blocks until svc has called thread_activated, so a return of 0 means the thread is running.
  wait_for_thread();
  return 0;
}

int LocalReaderBase::detener() {
  QOL::qolLog* log = st_wrk::instance().log;
  log_line(log, 10, "%s::detener()=>%d\n", nombre_.c_str(), static_cast<int>(thr_count()));
  // A count of zero means the thread has ended or never started, so there is nothing to wake and
  // only the join follows.
  if (thr_count() > 0) {
    detenido_ = true;
    ACE_OS::shutdown(*socket_, ACE_SHUTDOWN_READ);
    log_line(log, 10, "%s::detener()=> esperando fin...\n", nombre_.c_str());
  }
  // Joins the thread also when it ended on its own.
  wait();
  log_line(log, 10, "%s::detener()=>fin\n", nombre_.c_str());
  return 0;
}

void LocalReaderBase::mark_reading_started() {
  // Only the reader's thread stores here, so a relaxed check is enough to keep the first call the
  // one that counts.
  if (reading_since_.load(std::memory_order_relaxed) != 0) return;
  // A clock reading of 0 would read as "not yet".
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  // The release pairs with the acquire in reading_since, so another thread that sees a nonzero
  // value sees the stored moment.
  reading_since_.store(now != 0 ? now : 1, std::memory_order_release);
}

bool LocalReaderBase::reading_since(std::chrono::steady_clock::time_point& since) const {
  const auto ticks = reading_since_.load(std::memory_order_acquire);
  if (ticks == 0) return false;
  // Rebuilds the time point from the stored tick count; a clock that read 0 was stored as 1 and
  // comes back one tick late.
  since = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
  return true;
}

int LocalReaderBase::finish(QOL::qolLog* log, int queue_deadline, int resultado) {
  const char* n = nombre_.c_str();
  log_line(log, 10, "%s::svc()=>saliendo...", n);
  ACE_OS::shutdown(*socket_, ACE_SHUTDOWN_READ);
  message_queue* cola = cola_host_->getMsgQueue();
  // A result of -3 means the host side was found not ready, so no diagnostic is sent; otherwise
  // READERERROR goes only if the host side is ready now.
  if (resultado != -3 && conexion_host_->listo()) {
    // Each message gets its own deadline, so with queue_deadline at 30 the two can take up to 60
    // seconds in all.
    const ACE_Time_Value plazo = deadline_from_now(queue_deadline);
    ACE_Message_Block* mb = make_block(READERERROR, nullptr, 0);
    if (!mb) {
      log_line(log, 0, "%s::Svc() badalloc Error new mb6 %s\n", n, "sin memoria");
    } else if (enqueue(cola, mb, &plazo) != 0) {
      log_line(log, 0, "%s::svc()=>ERROR ENCOLANDO DIAGNOSTICO PARA HOST %s\n", n, texto_error_sistema().c_str());
    }
  }
  // The hang-up waits for room too, but not for ever: a host writer that has
  // already gone does not drain its queue.
  ACE_Message_Block* mb = make_block(ACE_Message_Block::MB_HANGUP, nullptr, 0);
  const ACE_Time_Value plazo = deadline_from_now(queue_deadline);
  if (!mb) {
    log_line(log, 0, "%s::Svc() badalloc Error new mb7 %s\n", n, "sin memoria");
  } else if (enqueue(cola, mb, &plazo) == 0) {
    log_line(log, 0, "%s::svc()=>ENCOLANDO HANGUP AL WRITER-HOST\n", n);
  } else {
    log_line(log, 0, "%s::svc()=>ERROR ENCOLANDO HANGUP AL WRITER-LOCAL\n", n);
  }
  // Set also when the loop ended on its own, so later checks of the flag see the session as over.
  detenido_ = true;
  log_line(log, 10, "%s::svc()=> FIN", n);
  return resultado;
}
