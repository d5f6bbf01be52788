// The thread of WriterHostFix: connecting, the lead writer's watch over its
// acceptor and its night sleep, the per-client session start, the relay loop
// and the end.
#include <ace/OS_NS_sys_time.h>

#include <cerrno>
#include <memory>
#include <new>

#include "agent/host/ReaderHostFix.h"
#include "agent/host/WriterHostFix.h"
#include "agent/relay/queue_messages.h"
#include "agent/relay/st_wrk.h"
#include "agent/relay/working_hours.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"

namespace {

// Seconds between looks at the host connection while a data block waits for it.
constexpr int kDataWaitSeconds = 2;

}  // namespace

int WriterHostFix::svc() {
  log_line(log(), 10, "%s::svc()\n", nombre().c_str());
  start_thread();

  bool primera_vez = true;
  for (;;) {
    // A stop request is checked before salir_ and the hours on every pass, and it also sets
    // salir_.
    if (st_wrk::instance().stop) {
      salir_ = true;
      break;
    }
    if (salir_) break;
    // Only the lead writer sleeps at night. sleep_through_closed_hours returns after the window
    // opens or a stop, and the loop then looks again.
    if (outside_hours()) {
      if (acceptor_1_) {
        sleep_through_closed_hours();
        continue;
      }
      // A per-client writer serves its client whatever the hour.
      log_line(log(), 300, "%s::svc()=>ingreso timenow ..\n", nombre().c_str());
    }
    if (!conectado_) {
      // The first pass connects at once. Each later loss first waits through
      // wait_for_reconnection, and a false result ends the thread.
      if (!primera_vez && !reconnect_step()) break;
      if (!connect_step(primera_vez)) break;
      continue;
    }
    if (!handover_step()) break;
  }
  finish();
  return 0;
}

void WriterHostFix::sleep_through_closed_hours() {
  const std::string current_name = nombre();
  const char* n = current_name.c_str();
  st_wrk& wrk = st_wrk::instance();
  log_line(log(), 300, "%s::svc()=>es writerhost0 valida conectividad ..\n", n);
  // The listener closes first, so no client is accepted through the closed hours.
  acceptor_1_->close();
  log_line(log(), 10, "%s::svc()=>fuera del horario\n", n);
  wrk.fuera_horario = 1;
  conectado_ = false;
  log_line(log(), 300, "%s::svc()=>fuerahorario=1 y conectado=%d ..\n", n, conectado_ ? 1 : 0);
  // wait_until_open is given the seconds since midnight and returns the seconds to sleep until the
  // window opens.
  const int seconds_count = hours_.wait_until_open(segundos_desde_medianoche());
  log_line(log(), 300, "%s::svc()=>se duerme %d ..\n", n, seconds_count);
  // Slept in short slices so that a stop request ends it at once.
  if (!nap(seconds_count * 1000)) log_line(log(), 300, "%s::svc()=>salir del writerhost0 ..\n", n);
  // Cleared also when a stop cut the nap short, so the thread ends with fuera_horario at 0.
  wrk.fuera_horario = 0;
  log_line(log(), 300, "%s::svc()=>fuerahorario=0 ..\n", n);
}

bool WriterHostFix::reconnect_step() { return wait_for_reconnection(); }

bool WriterHostFix::connect_step(bool& primera_vez) {
  int attempts = 0;
  // The per-client writer retries at once until kCentralAddresses attempts have failed, unless
  // salir_, a stop or fuera_horario intervenes. The lead writer returns after a single failure.
  while (conectar() == -1) {
    ++attempts;
    // The per-client writer gives each central address one chance in turn.
    if (acceptor_2_ && attempts < kCentralAddresses && !salir_ && !st_wrk::instance().stop &&
        !st_wrk::instance().fuera_horario) {
      continue;
    }
    primera_vez = false;
    // A per-client writer waits for reconnection here. The lead writer returns to the loop, which
    // waits on its next pass because primera_vez is now false.
    if (!acceptor_1_) return reconnect_step();
    return !salir_;
  }
  primera_vez = false;
  log_line(log(), 15, "%s::svc()=>1=>conectado=%d salir=%d", nombre().c_str(), conectado_ ? 1 : 0, salir_ ? 1 : 0);
  if (salir_) return false;
  if (acceptor_1_) {
    // The acceptor is told which central address answered.
    acceptor_1_->set_last_ip(connected_selector_);
    leader_step();
    return true;
  }
  return client_step();
}

void WriterHostFix::leader_step() {
  const std::string current_name = nombre();
  const char* n = current_name.c_str();
  if (!open_listener("PROBLEMAS EN EL ESCUCHA, PARANDO TODO Y SALIENDO")) return;
  // For the lead writer, the host connection only tests reachability, so it is dropped once the
  // listener is open.
  desconectar();
  log_line(log(), 300, "%s::svc()=>se ejecuto desconectar 2 ..\n", n);
  // An idle listener is closed after one look and opened again after the next
  // successful connection test.
  while (!outside_hours()) {
    nap(watch_seconds_ * 1000);
    // After each nap, a listener with no connected client, or a stop or salir_, closes the
    // listener and ends the watch.
    if (acceptor_1_->getconectados() < 1 || st_wrk::instance().stop || salir_) {
      acceptor_1_->close();
      log_line(log(), 300, "%s::svc()=>>se ejecuto acceptor_1.close 2 ..\n", n);
      break;
    }
    log_line(log(), 300, "%s::svc()=>getconectados>0  ..\n", n);
  }
}

bool WriterHostFix::client_step() {
  const std::string current_name = nombre();
  const char* n = current_name.c_str();
  std::unique_ptr<ReaderHostFix> fresh;
  try {
    // bad_alloc is caught here, so a failed allocation ends the thread instead of escaping svc.
    fresh = std::make_unique<ReaderHostFix>(settings_, &socket_, cola_lw_, msg_queue(), this);
  } catch (const std::bad_alloc& e) {
    log_line(log(), 0, "%s::Svc() badalloc Error new ReaderHostFix %s\n", n, e.what());
    salir_ = true;
    return false;
  }
  ReaderHostFix* reader = fresh.get();
  reader->set_id(id_);
  // set_reader takes ownership. `reader` stays usable until set_reader(nullptr) releases it.
  set_reader(std::move(fresh));
  if (reader->iniciar() == -1) {
    set_reader(nullptr);
    desconectar();
    salir_ = true;
    return false;
  }
  // A one-second pause before looking at what the client side has queued.
  nap(1000);
  message_queue* cola = msg_queue();
  log_line(log(), 10, "%s::svc=>MENSAJES PENDIENTES =%d\n", n, static_cast<int>(cola->message_count()));
  // What the client side queued before the session was ready is dropped; an
  // end-of-session block among it still ends the session, or the writer would
  // wait for a client that has already gone.
  bool ended = false;
  ACE_Message_Block* mb = nullptr;
  // An absolute time of zero is already past, so dequeue_head never blocks.
  ACE_Time_Value ya = ACE_Time_Value::zero;
  while (!cola->is_empty() && cola->dequeue_head(mb, &ya) != -1) {
    if (mb->msg_type() != ACE_Message_Block::MB_DATA) ended = true;
    mb->release();
  }
  log_line(log(), 300, "%s::svc()=>>flush del queue...\n", n);
  if (ended || salir_) {
    salir_ = true;
    return false;
  }
  // The session is marked ready only after the stale blocks are gone, and the dequeue-error
  // allowance is refilled.
  sesion_lista_ = true;
  errores_decola_ = kDequeueErrors;
  return true;
}

bool WriterHostFix::handover_step() {
  const std::string current_name = nombre();
  const char* n = current_name.c_str();
  log_line(log(), 300, "%s::svc()=>>mb=0...\n", n);
  log_line(log(), 10, "%s::svc()=>decolar...", n);
  ACE_Message_Block* mb = nullptr;
  const int r = take_block(mb, 0);
  log_line(log(), 300, "%s::svc()=>>salio getq ...\n", n);
  if (st_wrk::instance().stop) {
    // r of 0 means mb holds a block, which is released before the thread leaves.
    if (r == 0) mb->release();
    activo_ = false;
    return false;
  }
  if (r == -1) {
    // A queue shut down with ESHUTDOWN does not use up the error allowance.
    if (errno == ESHUTDOWN) return activo_ && !salir_;
    log_line(log(), 0, "%s::svc()=>ERROR en decola state=%d, %s", n, msg_queue()->state(),
             texto_error_sistema().c_str());
    // Other errors use one unit of the allowance each. At zero, the thread ends.
    if (errores_decola_ > 0) {
      --errores_decola_;
      return activo_.load();
    }
    return false;
  }
  log_line(log(), 10, "%s::svc()=>decolar FIN", n);
  switch (mb->msg_type()) {
    case ACE_Message_Block::MB_DATA:
      log_line(log(), 10, "%s::svc()=>RECIBIENDO DATA\n", n);
      while (!conectado_ && activo_) {
        log_line(log(), 10, "%s::svc()=>RECIBIENDO DATA=>HOST NO CONECTADO, ESPERANDO %d SEG.\n", n, kDataWaitSeconds);
        if (!nap(kDataWaitSeconds * 1000)) break;
      }
      // The lead writer never relays data, so its blocks are dropped.
      if (conectado_ && activo_ && !acceptor_1_) {
        if (log() && log()->getNivel() >= 400) {
          log()->volcar(400, esMCAS_ ? 1 : 0, mb->rd_ptr(), static_cast<int>(mb->length()), 0);
        }
        note_session_central();
        // The return value is ignored, because send_block's failure path has already disconnected
        // and stopped the reader.
        send_block(mb->rd_ptr(), static_cast<int>(mb->length()));
      }
      break;
    case READERERROR:
      log_line(log(), 0, "%s::svc()=>RECIBIENDO STATUS READERERROR\n", n);
      desconectar();
      stop_reader(true);
      break;
    case ACE_Message_Block::MB_HANGUP:
      log_line(log(), 10, "%s::svc()=>RECIBIENDO HANGUP\n", n);
      // A hangup or an unknown type ends only a per-client writer. The lead writer keeps watching.
      if (!acceptor_1_) activo_ = false;
      break;
    default:
      log_line(log(), 10, "%s::svc()=>RECIBIDO TIPO DESCONOCIDO\n", n);
      if (!acceptor_1_) activo_ = false;
      break;
  }
  // Every dequeued block is released here exactly once, whatever its type.
  mb->release();
  return activo_ && !salir_;
}

void WriterHostFix::finish() {
  const std::string current_name = nombre();
  const char* n = current_name.c_str();
  // Teardown order: flush the queue, disconnect, stop the reader, then report the disconnect.
  msg_queue()->flush();
  desconectar();
  stop_reader(true);
  informar_desconectado(3);
  log_line(log(), 10, "%s::svc()=>FIN THREAD\n", n);
  // Only a per-client writer hangs up its client.
  if (acceptor_1_ || !acceptor_2_) return;
  hang_up_client(n);
}
