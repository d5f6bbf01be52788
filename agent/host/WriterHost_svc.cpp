// The thread of WriterHost: connecting, the lead writer's watch over its
// acceptor, the per-client session start, the relay loop and the end paths.
#include <ace/OS_NS_sys_time.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "agent/host/ReaderHost.h"
#include "agent/host/WriterHost.h"
#include "agent/relay/queue_messages.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/relay_queue.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"

namespace {

// How many one-second naps the per-client writer waits for the local writer to set id_ before
// ending.
constexpr int kIdWaitSeconds = 10;
// The started reader gets up to three looks 300 ms apart, at most 900 ms, to report inicializado.
// The session goes on either way.
constexpr int kReaderChecks = 3;
constexpr int kReaderCheckMs = 300;
// Seconds between the lead writer's looks at its connected clients.
constexpr int kWatchSeconds = 5;

// Wall-clock milliseconds, used only in the heartbeat timing trace.
long long now_ms() {
  const ACE_Time_Value t = ACE_OS::gettimeofday();
  return static_cast<long long>(t.sec()) * 1000 + t.usec() / 1000;
}

}  // namespace

int WriterHost::svc() {
  log_line(log(), 10, "%s::svc()\n", nombre().c_str());
  // The heartbeat interval is read once, when the thread starts.
  latido_seg_ = settings().heartbeat_seconds;
  start_thread();

  bool primera_vez = true;
  bool primer_mensaje = true;
  int errores_decola = 0;
  int attempts = 0;
  Step step = Step::Principal;
  // Each step returns the next one. Only EndDraining and Fin leave the loop, both through finish,
  // and only EndDraining flushes the queue.
  for (;;) {
    switch (step) {
      case Step::Principal:
        step = main_step(primera_vez);
        break;
      case Step::Connect:
        step = connect_step(primera_vez, attempts, errores_decola);
        break;
      case Step::Reconnect:
        step = reconnect_step();
        break;
      case Step::HandOver:
        step = handover_step(primer_mensaje, errores_decola);
        break;
      case Step::EndDraining:
        finish(true);
        return 0;
      case Step::Fin:
        finish(false);
        return 0;
    }
  }
}

WriterHost::Step WriterHost::main_step(bool& primera_vez) {
  st_wrk& wrk = st_wrk::instance();
  // A stop leaves through Fin, so the queue is not flushed.
  if (wrk.stop) {
    salir_ = true;
    return Step::Fin;
  }
  if (outside_hours()) {
    const std::string n = nombre();
    log_line(log(), 300, "%s::svc()=>timenow ..%d\n", n.c_str(), segundos_desde_medianoche());
    log_line(log(), 10, "%s::svc()=>fuera del horario\n", n.c_str());
    wrk.fuera_horario = 1;
    if (acceptor_1_) {
      log_line(log(), 300, "%s::svc()=>fuerahorario=1 y conectado=%d ..\n", n.c_str(), conectado_ ? 1 : 0);
      const int conectados = acceptor_1_->getconectados();
      log_line(log(), 300, "%s::svc()=>getconectados() %d ..\n", n.c_str(), conectados);
      // Outside hours, a lead writer with no connected client closes its listener and leaves. With
      // clients connected, it only drops its test connection, with fuera_horario already set.
      if (conectados < 1) {
        acceptor_1_->close();
        salir_ = true;
      }
      desconectar();
    }
  }
  if (salir_) return Step::EndDraining;
  // The first connection is tried at once. Later ones wait in Reconnect first.
  if (!conectado_) return primera_vez ? Step::Connect : Step::Reconnect;
  return Step::HandOver;
}

WriterHost::Step WriterHost::reconnect_step() {
  if (!wait_for_reconnection()) return Step::EndDraining;
  // wait_for_reconnection may already have connected, in which case relaying resumes straight
  // away.
  return conectado_ ? Step::HandOver : Step::Connect;
}

WriterHost::Step WriterHost::connect_step(bool& primera_vez, int& attempts, int& errores_decola) {
  if (conectar() == -1) {
    // attempts is never reset, so it counts failed connects over the thread's whole life.
    ++attempts;
    // The per-client writer gives each central address one chance in turn.
    if (acceptor_2_ && attempts < kCentralAddresses && !salir_ && !st_wrk::instance().stop) return Step::Connect;
    return Step::Reconnect;
  }
  log_line(log(), 15, "%s::svc()=>1=>conectado=%d salir=%d", nombre().c_str(), conectado_ ? 1 : 0, salir_ ? 1 : 0);
  // salir_ is checked before primera_vez is cleared, so leaving here does not change the next
  // connect mode.
  if (salir_) return Step::EndDraining;
  primera_vez = false;
  if (acceptor_1_) {
    acceptor_1_->set_last_ip(connected_selector_);
    return leader_step();
  }
  return client_step(errores_decola);
}

WriterHost::Step WriterHost::leader_step() {
  const std::string current_name = nombre();
  const char* n = current_name.c_str();
  // If the listener cannot open, the thread goes back to main_step, which decides what follows.
  if (!open_listener("ERROR PROBLEMAS EN EL ESCUCHA, PARANDO TODO Y SALIENDO")) return Step::Principal;
  log_line(log(), 300, "%s::svc()=>ya fue iniciada la escucha local ..\n", n);
  desconectar();
  log_line(log(), 300, "%s::svc()=>se ejecuto desconectar 2 ..\n", n);
  // Outside hours, main_step takes over at once and closes the listener.
  if (outside_hours()) return Step::Principal;

  bool seen_ones = false;
  for (;;) {
    const int conectados = acceptor_1_->getconectados();
    // The watch lasts while clients are connected. Once one has been seen, the first empty look
    // ends it. Before any client has come, only salir_, a stop, a closed acceptor or the end of
    // hours end it.
    if (conectados >= 1 && !st_wrk::instance().stop) {
      log_line(log(), 300, "%s::svc()=>getconectados>0  ..\n", n);
      seen_ones = true;
    } else {
      // An idle connection also ends its watch when the working hours are
      // over: the main loop then closes the listening socket and ends the
      // process, instead of listening through the night.
      if (seen_ones || salir_ || st_wrk::instance().stop || acceptor_1_->cerrado() || outside_hours()) break;
      log_line(log(), 300, "%s::svc()=>>worker, salir %d,%d ..\n", n, 0, salir_ ? 1 : 0);
    }
    nap(kWatchSeconds * 1000);
  }
  log_line(log(), 300, "%s::svc()=>>se ejecutara acceptor_1.close 2 ..\n", n);
  acceptor_1_->close();
  log_line(log(), 300, "%s::svc()=>>se ejecuto acceptor_1.close 2 ..\n", n);
  return Step::Principal;
}

WriterHost::Step WriterHost::client_step(int& errores_decola) {
  std::string current_name = nombre();
  log_line(log(), 300, "%s::svc()=>ya fue iniciada la escucha local ..\n", current_name.c_str());
  // Once the host connection is up, acceptor_2_ is closed.
  if (acceptor_2_) acceptor_2_->close();
  // Up to kIdWaitSeconds naps of one second. A nap that returns false ends the wait early.
  for (int i = 0; id_ == 0 && i < kIdWaitSeconds; ++i) {
    if (!nap(1000)) break;
  }
  if (id_ == 0) {
    log_line(log(), 0, "%s::Svc() ERROR LocalWriter no informó el id \n", current_name.c_str());
    salir_ = true;
    return Step::EndDraining;
  }
  current_name = nombre();
  const char* n = current_name.c_str();

  // nothrow makes a failed allocation return null instead of throwing.
  ReaderHost* reader = new (std::nothrow) ReaderHost(settings_, &socket_, cola_lw_, msg_queue(), this, session_);
  log_line(log(), 300, "%s::svc()=>>se crea ReaderHost ..\n", n);
  if (!reader) {
    log_line(log(), 0, "%s::Svc() badalloc ERROR new ReaderHost %s\n", n, "sin memoria");
    salir_ = true;
    return Step::EndDraining;
  }
  log_line(log(), 300, "%s::svc()=>>mb=0  ..\n", n);
  reader->set_id(id_);
  log_line(log(), 300, "%s::svc()=>>seteo reader->id ..\n", n);
  // From here the reader is owned through set_reader, and the raw pointer is only borrowed.
  set_reader(std::unique_ptr<host::HostReaderTask>(reader));
  // The reader starts with com_'s key and key length.
  if (reader->iniciar(com_->get_key(), com_->get_key_length()) == -1) {
    log_line(log(), 300, "%s::svc()=>>fallo iniciar readerhost...\n", n);
    set_reader(nullptr);
    log_line(log(), 300, "%s::svc()=>>delete reader...\n", n);
    desconectar();
    desconectado_ = true;
    log_line(log(), 300, "%s::svc()=>>se ejecuto desconectar 3...\n", n);
    log_line(log(), 0, "%s::svc=>ERROR BORRANDO READER\n", n);
    salir_ = true;
    return Step::EndDraining;
  }
  log_line(log(), 300, "%s::svc()=>>iniciar reader  OK...\n", n);
  for (int attempt = 1; attempt <= kReaderChecks && !reader->inicializado(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kReaderCheckMs));
    log_line(log(), 10, "%s::svc=>Reader inicializado intento=%d\n", n, attempt);
  }
  message_queue* cola = msg_queue();
  log_line(log(), 10, "%s::svc=>MENSAJES PENDIENTES =%d\n", n, static_cast<int>(cola->message_count()));
  // Whatever the local side queued before the session was ready is dropped;
  // an end-of-session message among it ends the session now.
  while (!salir_ && !cola->is_empty()) {
    log_line(log(), 10, "%s::svc=>MENSAJES PENDIENTES =%d\n", n, static_cast<int>(cola->message_count()));
    ACE_Message_Block* mb = nullptr;
    // The current time as the deadline makes dequeue_head return at once.
    ACE_Time_Value ya = ACE_OS::gettimeofday();
    if (cola->dequeue_head(mb, &ya) == -1) break;
    // A reader error or a hangup among the stale blocks ends the session. Other blocks are only
    // dropped.
    if (mb->msg_type() == READERERROR) {
      log_line(log(), 0, "%s::svc()=>Decolando STATUS READERERROR\n", n);
      salir_ = true;
    } else if (mb->msg_type() == ACE_Message_Block::MB_HANGUP) {
      log_line(log(), 0, "%s::svc()=>Decolando STATUS WRITERERROR\n", n);
      salir_ = true;
    }
    mb->release();
  }
  if (!salir_) {
    sesion_lista_ = true;
    errores_decola = kDequeueErrors;
    // If the connection dropped meanwhile, main_step sends the thread to Reconnect.
    return conectado_ ? Step::HandOver : Step::Principal;
  }
  desconectar();
  // desconectado_ keeps finish from disconnecting again.
  desconectado_ = true;
  log_line(log(), 300, "%s::svc()=>>desconectar 11...\n", n);
  stop_reader(true);
  return Step::EndDraining;
}

WriterHost::Step WriterHost::handover_step(bool& primer_mensaje, int& errores_decola) {
  const char* n = thread_name();
  st_wrk& wrk = st_wrk::instance();
  log_line(log(), 10, "%s::svc()=>decolar... %d\n", n, latido_seg_);
  const long long since = now_ms();
  ACE_Message_Block* mb = nullptr;
  // The wait is shortened by the time since the last direct write, so a heartbeat follows a full
  // idle interval.
  const int r = take_block(mb, heartbeat_wait());
  // A timeout with no stop request means the queue was idle for the whole wait.
  if (r == -1 && errno == EWOULDBLOCK && !wrk.stop) {
    // The local reader may have written to the host meanwhile: the link is
    // idle only when nothing at all went out for the whole interval.
    if (wrote_directly_since(latido_seg_)) {
      errno = 0;
      return activo_ ? Step::Principal : Step::Fin;
    }
    const long long plazo = since + latido_seg_ * 1000LL;
    const long long ahora = now_ms();
    log_line(log(), 10, "%s::svc()=> timing ... %lu/%lu/%ld, errno=%d\n", n, static_cast<unsigned long>(plazo),
             static_cast<unsigned long>(ahora), static_cast<long>(ahora - plazo), 10035);
    log_line(log(), 10, "%s::svc()=>arma latido... \n", n);
    ACE_Message_Block* heartbeat =
        make_block(ACE_Message_Block::MB_DATA, record_layout::kHeartbeat, record_layout::kHeartbeatSize);
    if (!heartbeat) {
      log_line(log(), 0, "%s::Svc() ERROR: armando HB, badalloc %s\n", n, "sin memoria");
      salir_ = true;
    } else {
      // heartbeat=true makes a failed send also set desconectado_.
      send_block(heartbeat->rd_ptr(), static_cast<int>(heartbeat->length()), true);
      heartbeat->release();
    }
    // errno is cleared so a stale EWOULDBLOCK is not read as a timeout on a later pass.
    errno = 0;
    return activo_ ? Step::Principal : Step::Fin;
  }
  // A stop wins over any block that was taken, and that block is released unsent.
  if (wrk.stop) {
    if (mb) mb->release();
    activo_ = false;
    return Step::Fin;
  }
  log_line(log(), 100, "%s::svc()=>>sale de decolar (%d)...\n", n, r);
  if (r == -1) {
    log_line(log(), 0, "%s::svc()=>ERROR en decola state=%d, %s", n, msg_queue()->state(),
             texto_error_sistema().c_str());
    // Dequeue errors use up the allowance set when the session started. At zero, the thread ends.
    if (errores_decola > 0) {
      --errores_decola;
      return activo_ ? Step::Principal : Step::Fin;
    }
    activo_ = false;
    return Step::Fin;
  }
  switch (mb->msg_type()) {
    case READERERROR:
      log_line(log(), 0, "%s::svc()=>Decolando STATUS READERERROR\n", n);
      desconectar();
      desconectado_ = true;
      log_line(log(), 300, "%s::svc()=>>desconectar 6 ...\n", n);
      stop_reader(true);
      break;
    case ACE_Message_Block::MB_DATA:
      log_line(log(), 10, "%s::svc()=>es DATA\n", n);
      // Data blocks written are counted against the local reader's handovers. The presentation
      // counts as one, and a dropped block counts as none.
      note_written(handle_data(mb, primer_mensaje));
      break;
    case ACE_Message_Block::MB_HANGUP:
      log_line(log(), 10, "%s::svc()=>Decolando HANGUP\n", n);
      if (!acceptor_1_) activo_ = false;
      log_line(log(), 300, "%s::svc()=>>hangup  ...\n", n);
      break;
    default:
      log_line(log(), 10, "%s::svc()=>Decolando TIPO DESCONOCIDO\n", n);
      if (!acceptor_1_) activo_ = false;
      log_line(log(), 300, "%s::svc()=>>hangup  2 ...\n", n);
      break;
  }
  // handle_data sets mb to null once it has released the block itself.
  if (mb) {
    log_line(log(), 300, "%s::svc()=>>release mb ...\n", n);
    mb->release();
    log_line(log(), 300, "%s::svc()=>>mb=0 ...\n", n);
  }
  return activo_ ? Step::Principal : Step::Fin;
}

size_t WriterHost::handle_data(ACE_Message_Block*& mb, bool& primer_mensaje) {
  const char* n = thread_name();
  while (!conectado_ && activo_) {
    log_line(log(), 10, "%s::svc()=>Decolando DATA=>HOST NO CONECTADO, ESPERANDO %d SEG.\n", n, 2);
    // The host connection is awaited in two-second naps, and a nap that returns false gives up.
    if (!nap(2000)) return 0;
  }
  // The lead writer never relays data. A block is also dropped when the connection or the session
  // is gone.
  if (!conectado_ || !activo_ || acceptor_1_) return 0;  // dropped
  const unsigned char* data_bytes = reinterpret_cast<const unsigned char*>(mb->rd_ptr());
  // The first data block is not forwarded. presentarse builds the presentation message from it
  // instead.
  if (primer_mensaje) {
    if (presentarse(data_bytes, mb->length()) == -1) {
      activo_ = false;
      return 0;
    }
    mb->release();
    mb = nullptr;
    nap(1000);
    primer_mensaje = false;
    // From now on the local reader may write its records itself while
    // nothing waits here (DirectSend).
    direct_open_ = true;
    return 1;
  }
  // Every data block already queued behind this one goes out with it in one
  // gathered write, within one channel piece; nothing waits for company.
  relay::RelayQueue* cola = relay::relay_queue_of(msg_queue());
  ACE_Message_Block* batch[kBlocksPerWrite];
  batch[0] = mb;
  size_t count = 1;
  // A block of MAX_PIEZA bytes or more goes out alone. Otherwise up to 1023 more queued data
  // blocks join it, as long as they fit in the remaining MAX_PIEZA minus mb's length.
  if (cola && mb->length() < static_cast<size_t>(QOL::Com::MAX_PIEZA)) {
    count += cola->take_data_run(batch + 1, kBlocksPerWrite - 1, QOL::Com::MAX_PIEZA - mb->length());
  }
  size_t bytes = 0;
  for (size_t i = 0; i < count; ++i) bytes += batch[i]->length();
  log_line(log(), 10, "%s::svc()=>enviando ... BYTES=%d", n, static_cast<int>(bytes));
  if (log() && log()->getNivel() >= 400) {
    for (size_t i = 0; i < count; ++i) {
      log()->volcar(400, esMCAS_ ? 1 : 0, batch[i]->rd_ptr(), static_cast<int>(batch[i]->length()), 0);
    }
  }
  // The result is ignored, because after_send's failure path has already disconnected and stopped
  // the reader.
  send_blocks(batch, count);
  // The batch is chained through next, so release_list frees all of it in one call.
  for (size_t i = 0; i + 1 < count; ++i) batch[i]->next(batch[i + 1]);
  release_list(msg_queue(), batch[0]);
  mb = nullptr;
  return count;
}

void WriterHost::finish(bool drain) {
  // Direct writes are shut before teardown, so none starts on a closing socket.
  close_direct();
  const std::string current_name = nombre();
  const char* n = current_name.c_str();
  if (drain) {
    log_line(log(), 300, "%s::svc()=>>salir...\n", n);
    log_line(log(), 10, "%s::svc=>MENSAJES PENDIENTES =%d\n", n, static_cast<int>(msg_queue()->message_count()));
    msg_queue()->flush();
    log_line(log(), 300, "%s::svc()=>>flush...\n", n);
  }
  // A failure path that already disconnected sets desconectado_, so the disconnect is not
  // repeated.
  if (!desconectado_) {
    desconectar();
    log_line(log(), 300, "%s::svc()=>>desconectar ...\n", n);
  }
  if (has_reader()) {
    log_line(log(), 10, "%s::svc()=>DETENIENDO READER-REMOTO\n", n);
    stop_reader(true);
  }
  log_line(log(), 300, "%s::svc()=>>informar desconectado ...\n", n);
  informar_desconectado(3);
  log_line(log(), 10, "%s::svc()=>FIN THREAD\n", n);
  // Only a per-client writer hangs up its client.
  if (acceptor_1_ || !acceptor_2_) return;
  hang_up_client(n);
}
