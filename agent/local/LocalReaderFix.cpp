/*
 * Reads FIX-type messages from one local client on the reader's thread and queues each whole
 * message as one MB_DATA block for the host writer. svc runs two loops: the inner one reads
 * messages while the host side is ready and the agent is within hours, and the outer one pauses
 * for a second whenever the host side is not ready, then tries again. Leaving hours, a stop, or
 * any result from read_message other than kGoOn ends the session, and finish then reports that
 * result to the host writer.
 */
#include "agent/local/LocalReaderFix.h"

#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "agent/relay/fix_message_read.h"
#include "agent/relay/queue_messages.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"

namespace {

constexpr int kGoOn = 1;
constexpr int kDefaultLeadInSeconds = 30;
constexpr int kDefaultQueueSeconds = 30;
constexpr int kSliceMs = 100;
constexpr int kNotReadyPauseMs = 1000;

}  // namespace

LocalReaderFix::LocalReaderFix(interface_msg_queue* cola_host, const ACE_HANDLE* socket, int rol,
                               interface_conexion* conexion_host, interface_msg_queue* cola_local, int id,
                               SharedSettings settings)
    : LocalReaderBase("LocalReaderFix", cola_host, socket, rol, conexion_host, cola_local, id, std::move(settings)) {}

LocalReaderFix::~LocalReaderFix() { stop_on_destroy(); }

int LocalReaderFix::svc() {
  st_wrk& w = st_wrk::instance();
  QOL::qolLog* log = w.log;
  const char* n = nombre_.c_str();
  log_line(log, 10, "%s::svc()\n", n);
  thread_activated();
  const int timeout = settings_->timeout;
  // Deadline for a message's header: five times the timeout, so a timeout of 6 gives 30 seconds; a
  // timeout of 0 or less gives 30 seconds.
  const ACE_Time_Value plazo_cabecera(timeout > 0 ? 5 * static_cast<time_t>(timeout) : kDefaultLeadInSeconds);
  const int time_queue = settings_->time_queue;
  const int queue_deadline = time_queue > 0 ? time_queue : kDefaultQueueSeconds;

  int resultado = 0;
  while (!detenido_) {
    // Being out of hours ends the session rather than pausing it; the inner loop checks this again
    // before each message.
    if (w.fuera_horario) {
      log_line(log, 0, "%s::svc()=>salir thread fuera horario", n);
      detenido_ = true;
      break;
    }
    while (!detenido_ && !w.fuera_horario && conexion_host_->listo()) {
      mark_reading_started();
      const int r = read_message(log, plazo_cabecera, queue_deadline);
      // Any other result, -1 or -3, is kept for finish; -3 keeps finish from sending READERERROR.
      if (r != kGoOn) {
        resultado = r;
        detenido_ = true;
      }
    }
    if (detenido_) break;
    log_line(log, 300, "%s::svc()=>SALE NO ESTA CONECTADO\n", n);
    // One second, in slices, so that a stop is seen at once.
    for (int done = 0; done < kNotReadyPauseMs && !detenido_ && !w.stop; done += kSliceMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
    // A global stop seen during the pause ends the session instead of waiting for the host side
    // again.
    if (w.stop) detenido_ = true;
  }
  return finish(log, queue_deadline, resultado);
}

int LocalReaderFix::read_message(QOL::qolLog* log, const ACE_Time_Value& plazo_cabecera, int queue_deadline) {
  const char* n = nombre_.c_str();
  std::unique_ptr<unsigned char[]> buffer;
  try {
    buffer.reset(new unsigned char[record_layout::kFixMaxMessage]);
  } catch (const std::bad_alloc& e) {
    log_line(log, 0, "%s::Svc() badalloc Error new 10k %s\n", n, e.what());
    return -1;
  }
  st_wrk& w = st_wrk::instance();
  int es_bloque = 0;
  int resultado = 0;
  // es_bloque is not looked at: a block from a FIX client goes on as it came.
  const int r = REG_ReadFix(buffer.get(), *socket_, &plazo_cabecera, es_bloque, resultado, n, settings_->timeout, log);
  // A positive r is the message length in the buffer, 0 means the client disconnected, and a
  // negative value is a read error.
  if (r == 0) {
    log_line(log, 0, "%s::svc()=>Desconexion\n", n);
    return -1;
  }
  if (r < 0) {
    log_line(log, 0, "%s::svc()=>ERROR (%d) LEYENDO REGISTRO ZUR\n", n, r);
    return -1;
  }
  mark_record_received();
  ACE_Message_Block* mb = make_block(ACE_Message_Block::MB_DATA, buffer.get(), static_cast<size_t>(r));
  if (!mb) {
    log_line(log, 0, "%s::Svc() badalloc Error new Mb4 %s\n", n, "sin memoria");
    return -1;
  }
  w.mark_activity();
  buffer.reset();
  // Checked after the read because detener may have run while the read blocked; the block is not
  // queued then.
  if (detenido_) {
    mb->release();
    return -1;
  }
  // -3 tells finish that the host side is gone, so it sends no READERERROR.
  if (!conexion_host_->listo()) {
    log_line(log, 0, "Sin conexion ");
    mb->release();
    return -3;
  }
  message_queue* cola = cola_host_->getMsgQueue();
  log_line(log, 10, "%s::svc()=>encolando (%d)\n", n, r);
  log_line(log, 10, "%s::svc()=>Q-HOST=> Count=%d, Bytes=%d", n, static_cast<int>(cola->message_count()),
           static_cast<int>(cola->message_bytes()));
  const ACE_Time_Value plazo = deadline_from_now(queue_deadline);
  // The length is taken before the block is queued, because afterwards the block belongs to the
  // queue's consumer.
  const size_t largo = mb->length();
  // Waits at most queue_deadline seconds for room; a queue that stays full ends the session.
  if (enqueue(cola, mb, &plazo) == -1) {
    log_line(log, 0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA HOST\n", n);
    return -1;
  }
  // Counts one message and its bytes only after it has been queued.
  if (const auto status = session().status()) status->count_to_host(1, largo);
  return kGoOn;
}
