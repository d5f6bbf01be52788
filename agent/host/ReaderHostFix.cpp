/*
 * Reads a FIX-type host connection one message at a time on its own thread and queues each
 * message, whole, to the local writer's queue. iniciar starts the thread and returns only once svc
 * has signalled that it runs; detener sets parar_, shuts the socket down for reading and joins.
 * svc derives its read and queue deadlines from the settings. It then loops: read one message,
 * wrap it in a block, check the activity hours and the connection, and enqueue. Every way out of
 * the loop, including a failed buffer allocation, ends in hang_up_local.
 */
#include "agent/host/ReaderHostFix.h"

#include <ace/OS_NS_sys_socket.h>
#include <ace/OS_NS_sys_time.h>

#include <cstring>
#include <memory>
#include <new>

#include "agent/relay/fix_message_read.h"
#include "agent/relay/queue_messages.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"

namespace {

// Lead-in deadline used when the configured timeout is below 1; otherwise svc uses five times the
// timeout, so a timeout of 4 gives 20 seconds.
constexpr int kDefaultLeadInSeconds = 30;
// Per-message queue deadline used when time_queue is 0 or negative.
constexpr int kDefaultQueueSeconds = 30;
// Shown in the first read trace, as the line has always shown it.
constexpr int kInitialReadMark = 10055;

}  // namespace

// A null settings pointer is replaced by default Settings, so svc can read settings_ without a
// check. The handle is taken once here and is never re-read, so detener can shut it down even
// while svc is blocked in a read.
ReaderHostFix::ReaderHostFix(SharedSettings settings, ACE_SOCK_Stream* socket, interface_msg_queue* cola_lw,
                             message_queue* cola_writer, interface_conexion* conexion)
    : settings_(settings ? std::move(settings) : std::make_shared<const Settings>()),
      socket_(socket),
      handle_(socket ? socket->get_handle() : ACE_INVALID_HANDLE),
      cola_lw_(cola_lw),
      cola_writer_(cola_writer),
      conexion_(conexion),
      log_(st_wrk::instance().log) {}

ReaderHostFix::~ReaderHostFix() {
  // Stops a thread that is still counted, so the members it uses outlive it.
  if (thr_count() > 0) detener();
  // Detaches the log that svc attached to com_.
  com_.set_log(nullptr);
  const std::string n = nombre();
  log_line(log_, 10, "%s::~%s", n.c_str(), n.c_str());
}

int ReaderHostFix::iniciar() {
  const std::string n = nombre();
  log_line(log_, 10, "%s::iniciar()", n.c_str());
  // Cleared before activation so that the new thread's loop runs.
  parar_ = false;
  if (activate(THR_NEW_LWP | THR_JOINABLE, 1) == -1) {
    log_line(log_, 0, "%s::iniciar()=>ERROR ACTIVANDO THREAD %s\n", n.c_str(), texto_error_sistema().c_str());
    return -1;
  }
  // Blocks until svc reaches thread_activated, so the caller knows the thread is running when 0 is
  // returned.
  startup_.wait_for_thread();
  return 0;
}

int ReaderHostFix::detener() {
  const std::string n = nombre();
  log_line(log_, 10, "%s=>detener()>>>%d H=%d", n.c_str(), static_cast<int>(thr_count()), static_cast<int>(handle_));
  // Set before the shutdown, so that when the unblocked read returns the loop condition ends it.
  parar_ = true;
  // A read blocked in the lead-in (which retries for ever on a quiet line)
  // returns once the socket is shut down for reading.
  if (handle_ != ACE_INVALID_HANDLE) ACE_OS::shutdown(handle_, ACE_SHUTDOWN_READ);
  // Joins the thread, which was activated joinable, after svc has sent its hang-up.
  wait();
  log_line(log_, 10, "%s=>detener()<<<%d FIN", n.c_str(), static_cast<int>(thr_count()));
  return 0;
}

int ReaderHostFix::svc() {
  const std::string current_name = nombre();
  const char* n = current_name.c_str();
  log_line(log_, 10, "%s::svc()", n);
  startup_.thread_activated();
  static const char* const kSteps[] = {"%s::pasosvc(00)",    "%s::pasosvc(000)",    "%s::pasosvc(0000)",
                                       "%s::pasosvc(00000)", "%s::pasosvc(000000)", "%s::pasosvc(0000000)",
                                       "%s::pasosvc2()"};
  for (const char* step : kSteps) log_line(log_, 10, step, n);

  st_wrk& w = st_wrk::instance();
  const int timeout = settings_->timeout;
  // With a timeout of 0 this is 30 seconds; with 6 it is 30 seconds too (5 × 6).
  const ACE_Time_Value plazo_cabecera(timeout < 1 ? kDefaultLeadInSeconds : 5 * static_cast<time_t>(timeout));
  const int time_queue = settings_->time_queue;
  const int queue_deadline = time_queue > 0 ? time_queue : kDefaultQueueSeconds;
  log_line(log_, 10, "%s::pasosvc(3)", n);

  ACE_INET_Addr remote, local;
  socket_->get_remote_addr(remote);
  socket_->get_local_addr(local);
  // Published here, so puerto_local reports 0 until the thread reaches this point.
  puerto_local_ = local.get_port_number();
  log_line(log_, 10, "%s::svc()=>puerto remoto %d..%d.", n, remote.get_port_number(), puerto_local_.load());
  log_line(log_, 10, "%s::pasosvc(4)", n);

  std::unique_ptr<unsigned char[]> buffer;
  try {
    buffer.reset(new unsigned char[record_layout::kFixMaxMessage]);
  } catch (const std::bad_alloc& e) {
    log_line(log_, 0, "%s::Svc() badalloc ERROR new %d %s\n", n, record_layout::kFixMaxMessage, e.what());
    // With no buffer the loop is skipped, but the local writer is still hung up below.
    parar_ = true;
  }
  log_line(log_, 10, "%s::pasosvc5()", n);
  log_line(log_, 10, "%s::pasosvc(6)", n);

  while (!parar_) {
    log_line(log_, 10, "%s::svc()=>recibiendo mensajes de host H=%d...", n, static_cast<int>(handle_));
    com_.set_log(log_);
    std::memset(buffer.get(), 0, record_layout::kFixMaxMessage);
    log_line(log_, 10, "%s::svc()=>lectura inicial por registro... H=%d", n, kInitialReadMark);
    log_line(log_, 10, "%s::svc()=>lectura por registro... H=%d", n, static_cast<int>(handle_));
    int es_bloque = 0;
    int resultado = 0;
    // Returns 0 when the host disconnects, a negative value on error, and otherwise the message's
    // length in bytes.
    const int r = REG_ReadFix(buffer.get(), handle_, &plazo_cabecera, es_bloque, resultado, n, timeout, log_);
    if (r == 0) {
      log_line(log_, 0, "%s::svc()=>Desconexion\n", n);
      break;
    }
    if (r < 0) {
      log_line(log_, 0, "%s::svc()=>ERROR (%d) LEYENDO REGISTRO ZUR\n", n, r);
      break;
    }
    ACE_Message_Block* mb = make_block(ACE_Message_Block::MB_DATA, buffer.get(), static_cast<size_t>(r));
    if (!mb) {
      log_line(log_, 0, "%s::Svc() badalloc ERROR new Mb3 %s\n", n, "sin memoria");
      break;
    }
    // Activity is recorded for every message read, before the out-of-hours check can end the
    // thread.
    w.mark_activity();
    if (w.fuera_horario) {
      log_line(log_, 0, "%s::svc()=>salir thread fuera horario", n);
      mb->release();
      break;
    }
    log_line(log_, 10, "%s::svc()=>recibiendo mensajes de host=>OK, H=%d, RC=%d, LONGITUD=%d", n,
             static_cast<int>(handle_), r, r);
    // A null or not-ready connection ends the reader at its first message. The block is released,
    // not queued.
    if (!conexion_ || !conexion_->listo()) {
      log_line(log_, 0, "Sin conexion ");
      mb->release();
      break;
    }
    message_queue* cola = cola_lw_ ? cola_lw_->getMsgQueue() : nullptr;
    log_line(log_, 10, "%s::svc()=>Q-HOST=> Count=%d, Bytes=%d", n, cola ? static_cast<int>(cola->message_count()) : 0,
             cola ? static_cast<int>(cola->message_bytes()) : 0);
    // Each message gets TIME_QUEUE seconds from its own arrival: a deadline
    // counted from the session's start would grow without bound.
    ACE_Time_Value plazo = deadline_from_now(queue_deadline);
    // Length and type are captured before the enqueue, because once the block is queued it belongs
    // to the local writer's thread.
    const int largo = static_cast<int>(mb->length());
    const int type = static_cast<int>(mb->msg_type());
    // Enqueued directly, so that a refused block is still ours to dump. No
    // second reference is taken: the block's reference count has no lock,
    // and the local writer releases it on its own thread.
    if (!cola || cola->enqueue_tail(mb, &plazo) == -1) {
      log_line(log_, 0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA LOCAL\n", n);
      log_line(log_, 0, "\t%s::Message_Block=>Long=%d Type=%d ", n, largo, type);
      if (log_) log_->volcar(0, 0, mb->rd_ptr(), largo, 0);
      mb->release();
      break;
    }
  }

  // Reached on every exit: disconnect, read error, allocation failure, out of hours, no connection
  // or a refused enqueue.
  hang_up_local(n);
  log_line(log_, 10, "%s::svc() FIN", n);
  return 0;
}

void ReaderHostFix::hang_up_local(const char* n) {
  message_queue* cola = cola_lw_ ? cola_lw_->getMsgQueue() : nullptr;
  log_line(log_, 10, "%s::svc()=>Enviando HangUp a (%x)", n, static_cast<unsigned>(reinterpret_cast<uintptr_t>(cola)));
  ACE_Message_Block* mb = make_block(ACE_Message_Block::MB_HANGUP, nullptr, 0);
  // The hang-up waits at most 3 seconds for room in the queue. A failure is only logged.
  const ACE_Time_Value plazo = deadline_from_now(3);
  if (!cola || !mb || enqueue(cola, mb, &plazo) == -1) {
    log_line(log_, 0, "%s::svc()=>Error Enviando HangUp a (%x)", n,
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(cola)));
  }
}
