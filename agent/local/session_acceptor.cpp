// ACE's service handlers allocate themselves with new char[] and free with
// delete[] in their own operator new and delete; gcc, inlining a destructor
// here, sees only the second half and warns.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "agent/local/session_acceptor.h"

#include <ace/Reactor.h>
#include <ace/SOCK_Stream.h>

#include <algorithm>
#include <new>

#include "agent/local/LocalWriter.h"
#include "agent/local/LocalWriterFix.h"
#include "agent/local/local_listener.h"
#include "agent/relay/process_exit.h"
#include "agent/relay/queue_messages.h"
#include "agent/relay/st_wrk.h"
#include "agent/relay/status_board.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "platform/allocator.h"

namespace local {

namespace {

QOL::qolLog* log() { return st_wrk::instance().log; }

constexpr int kHangUpSeconds = 3;

}  // namespace

template <class Writer>
SessionAcceptor<Writer>::SessionAcceptor(const AcceptorKind& kind, int indice, ACE_Reactor* reactor, bool esMCAS,
                                         SharedSettings settings, relay::HostHalfFactory hosts)
    : kind_(kind),
      indice_(indice),
      reactor_(reactor),
      esMCAS_(esMCAS),
      settings_(settings ? std::move(settings) : std::make_shared<const Settings>()),
      hosts_(std::move(hosts)) {
  this->reuse_addr_ = 1;
}

template <class Writer>
SessionAcceptor<Writer>::~SessionAcceptor() {
  reap(true);
  close();
  if (reactor_) {
    reactor_->cancel_timer(this);
    reactor_->purge_pending_notifications(this);
  }
}

template <class Writer>
int SessionAcceptor<Writer>::iniciar() {
  local::resolve_listen_address(kind_.kind_name, rol_, indice_, *settings_, direccion_);
  this->reactor(reactor_);
  return 0;
}

template <class Writer>
int SessionAcceptor<Writer>::open() {
  if (!local::prepare_to_listen(kind_.kind_name, this->acceptor(), direccion_)) return 0;
  log_line(log(), 15, "%s::open valido handle\n", kind_.kind_name);
  std::lock_guard<std::mutex> guard(listener_lock_);
  // A socket still held after the wait is closed here rather than leaked.
  if (listening_handle() != ACE_INVALID_HANDLE) ACE_Acceptor<Writer, ACE_SOCK_Acceptor>::handle_close();
  this->reactor(reactor_);
  if (ACE_Acceptor<Writer, ACE_SOCK_Acceptor>::open(direccion_, reactor_, 0, 1, 1) == -1) {
    log_line(log(), 0, "%s::open=>ERROR en ::open %s\n", kind_.kind_name, texto_error_sistema().c_str());
    return -1;
  }
  cerrado_ = false;
  session_status::StatusBoard::instance().set_slot_state(indice_, session_status::SlotState::Listening);
  log_line(log(), 15, "%s::open H=%d (%s:%d)\n", kind_.kind_name, static_cast<int>(listening_handle()),
           local::listen_address_text(direccion_).c_str(), static_cast<int>(direccion_.get_port_number()));
  return 0;
}

template <class Writer>
int SessionAcceptor<Writer>::close() {
  std::lock_guard<std::mutex> guard(listener_lock_);
  const int h = static_cast<int>(listening_handle());
  const std::string dir = local::listen_address_text(direccion_);
  const int puerto = direccion_.get_port_number();
  log_line(log(), 15, "%s::close H=%d (%s:%d)\n", kind_.kind_name, h, dir.c_str(), puerto);
  cerrado_ = true;
  // The listener closes while the slot's one client is served, and while the
  // lead host writer reconnects.
  session_status::StatusBoard::instance().set_slot_state(
      indice_, live_sessions() > 0 ? session_status::SlotState::Serving : session_status::SlotState::Connecting);
  if (h == static_cast<int>(ACE_INVALID_HANDLE)) {
    log_line(log(), 15, "%s::close handle invalido H=%d (%s:%d)\n", kind_.kind_name, h, dir.c_str(), puerto);
    return 0;
  }
  if (!this->reactor()) this->reactor(reactor_);
  if (ACE_Acceptor<Writer, ACE_SOCK_Acceptor>::handle_close() == -1 || listening_handle() != ACE_INVALID_HANDLE) {
    log_line(log(), 0, "%s::close()=> ERROR %s\n", kind_.kind_name, texto_error_sistema().c_str());
    return -1;
  }
  log_line(log(), 15, "%s::close return 0 H=%d (%s:%d)\n", kind_.kind_name, h, dir.c_str(), puerto);
  return 0;
}

template <class Writer>
void SessionAcceptor<Writer>::drop_pending_connection() {
  ACE_SOCK_Stream leftover;
  if (this->acceptor().accept(leftover) != -1) leftover.close();
}

template <class Writer>
int SessionAcceptor<Writer>::make_svc_handler(Writer*& sh) {
  // The reactor thread is where finished sessions are destroyed.
  reap(false);
  log_line(log(), 10, "%s::make_svc_handler()=>instanciando WriterHost\n", kind_.kind_name);
  ClientSession s;
  try {
    s.host = hosts_(indice_);
  } catch (const std::bad_alloc& e) {
    log_line(log(), 0, "%s::make_svc_handler() badalloc Error new %s %s\n", kind_.kind_name, kind_.host_writer,
             e.what());
  }
  if (s.host) {
    try {
      s.local = std::make_unique<Writer>(rol_, s.host.get(), s.host.get(), indice_, 0, settings_, this, esMCAS_);
    } catch (const std::bad_alloc& e) {
      log_line(log(), 0, "%s::make_svc_handler() badalloc Error new %s %s\n", kind_.kind_name, kind_.local_writer,
               e.what());
    }
  }
  if (!s.host || !s.local) {
    drop_pending_connection();
    return -1;
  }
  // The pair is never registered with a reactor: its threads do the work.
  s.local->reactor(nullptr);
  s.host->set_cola_lw(s.local.get());
  s.host->set_acceptor_2(this);
  s.host->set_session(&s.local->session());
  if (s.host->iniciar() == -1) {
    log_line(log(), 0, "ERROR: problemas iniciando New-host-writer\n");
    st_wrk::instance().stop = 1;
    drop_pending_connection();
    return -1;
  }
  const int puerto = direccion_.get_port_number();
  log_line(log(), 15, "%s::addr y localaddr %d,%d \n", kind_.kind_name, puerto, puerto);
  sh = s.local.get();
  {
    std::lock_guard<std::mutex> guard(sessions_lock_);
    sessions_.push_back(std::move(s));
  }
  std::lock_guard<std::mutex> guard(lock_);
  const int ahora = ++conectados_;
  log_line(log(), 0, kind_.new_connection, ahora);
  return 0;
}

template <class Writer>
int SessionAcceptor<Writer>::accept_svc_handler(Writer* sh) {
  const bool reset = this->reactor() && this->reactor()->uses_event_associations();
  if (this->acceptor().accept(sh->peer(), nullptr, nullptr, true, reset) == -1) {
    const int error = errno;
    sh->peer().close();
    abandon_session(sh);
    errno = error;
    return -1;
  }
  return 0;
}

template <class Writer>
int SessionAcceptor<Writer>::activate_svc_handler(Writer* sh) {
  log_line(log(), 15, "%s::activate_svc_handler H=%d ROL=%c(%s:%d)\n", kind_.kind_name,
           static_cast<int>(sh->get_handle()), role_letter(rol_), local::listen_address_text(direccion_).c_str(),
           static_cast<int>(direccion_.get_port_number()));
  relay::HostHalf* host = nullptr;
  {
    std::lock_guard<std::mutex> guard(sessions_lock_);
    for (ClientSession& s : sessions_) {
      if (s.local.get() == sh) host = s.host.get();
    }
  }
  ACE_INET_Addr client;
  sh->peer().get_remote_addr(client);
  sh->session().set_status(session_status::StatusBoard::instance().open_session(
      indice_, local::listen_address_text(client) + ":" + std::to_string(client.get_port_number())));
  if (!host || host->informar_conectado(rol_) == -1 || sh->peer().disable(ACE_NONBLOCK) == -1) {
    sh->peer().close();
    abandon_session(sh);
    return -1;
  }
  // On failure open has already told the host writer to hang up.
  return sh->open(static_cast<SessionEndListener*>(this));
}

template <class Writer>
void SessionAcceptor<Writer>::abandon_session(Writer* sh) {
  message_queue* cola = nullptr;
  {
    std::lock_guard<std::mutex> guard(sessions_lock_);
    for (ClientSession& s : sessions_) {
      if (s.local.get() == sh) cola = s.host->getMsgQueue();
    }
  }
  const ACE_Time_Value plazo = deadline_from_now(kHangUpSeconds);
  if (cola) enqueue(cola, make_block(ACE_Message_Block::MB_HANGUP, nullptr, 0), &plazo);
}

template <class Writer>
void SessionAcceptor<Writer>::desconectar(relay::HostHalf* who) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    const int antes = conectados_.load();
    log_line(log(), 0, "CLient_Acceptor::desconectar()=> descuenta CA %d \n", antes);
    if (antes > 0) conectados_ = antes - 1;
  }
  if (who) {
    if (kind_.close_host_at_end) who->close();
    std::lock_guard<std::mutex> guard(sessions_lock_);
    for (ClientSession& s : sessions_) {
      if (s.host.get() != who) continue;
      s.host_leaving = true;
      s.host_left = std::chrono::steady_clock::now();
      s.local->fin_host();
    }
  }
  // The writer is still on its own thread: it is destroyed later, in the
  // reactor thread, once its thread has ended.
  request_reap();
  if (kind_.restart_outside_hours && st_wrk::instance().fuera_horario) {
    log_line(log(), 0, "Client_Acceptor::desconectar...fuera de horario. Se reinicia\n");
    end_process(-1);
  }
}

template <class Writer>
void SessionAcceptor<Writer>::local_writer_ended(LocalWriterBase*) {
  request_reap();
}

template <class Writer>
void SessionAcceptor<Writer>::request_reap() {
  if (!reactor_) return;
  ACE_Time_Value limit_value(1);
  reactor_->notify(this, ACE_Event_Handler::EXCEPT_MASK, &limit_value);
}

template <class Writer>
int SessionAcceptor<Writer>::handle_exception(ACE_HANDLE) {
  reap(false);
  return 0;
}

template <class Writer>
int SessionAcceptor<Writer>::handle_timeout(const ACE_Time_Value&, const void*) {
  retry_pending_ = false;
  reap(false);
  return 0;
}

template <class Writer>
size_t SessionAcceptor<Writer>::live_sessions() {
  std::lock_guard<std::mutex> guard(sessions_lock_);
  return sessions_.size();
}

template <class Writer>
void SessionAcceptor<Writer>::reap(bool all_of_them) {
  std::vector<ClientSession> lists;
  {
    std::lock_guard<std::mutex> guard(sessions_lock_);
    auto ended = [all_of_them](ClientSession& s) {
      return all_of_them || (s.host->thread_finished() && s.local->finished());
    };
    for (ClientSession& s : sessions_) {
      if (ended(s)) lists.push_back(std::move(s));
    }
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(), [](const ClientSession& s) { return !s.host; }),
                    sessions_.end());
    // A host writer that has reported its end is only a moment from leaving
    // its thread; nothing else will say when it has. Once it has left, its
    // local writer gets TIMEOUT to write what is still queued (every write
    // is bounded by it); a write still blocked on a client that does not
    // read is then cut short. The local writer's own end asks for the next
    // reap; until then nothing polls.
    const auto ahora = std::chrono::steady_clock::now();
    const auto grace = std::chrono::seconds(std::max(1, settings_->timeout));
    bool host_about_to_leave = false;
    std::chrono::steady_clock::time_point next_cut = std::chrono::steady_clock::time_point::max();
    for (ClientSession& s : sessions_) {
      if (!s.host_leaving || s.cut_short || all_of_them) continue;
      if (!s.host->thread_finished()) {
        host_about_to_leave = true;
      } else if (ahora >= s.host_left + grace) {
        log_line(log(), 0, "%s::cortando la sesion %d: su host termino hace %d s y su cliente no lee\n",
                 kind_.kind_name, s.local->id(), static_cast<int>(grace.count()));
        s.local->cut();
        s.cut_short = true;
      } else {
        next_cut = std::min(next_cut, s.host_left + grace);
      }
    }
    if (!all_of_them && reactor_ && (host_about_to_leave || next_cut != std::chrono::steady_clock::time_point::max()) &&
        !retry_pending_.exchange(true)) {
      const auto wait_hint = host_about_to_leave
                                 ? std::chrono::microseconds(20000)
                                 : std::chrono::duration_cast<std::chrono::microseconds>(next_cut - ahora);
      const long us = std::max<long>(1000, static_cast<long>(wait_hint.count()));
      reactor_->schedule_timer(this, nullptr, ACE_Time_Value(us / 1000000, us % 1000000));
    }
  }
  for (ClientSession& s : lists) {
    if (all_of_them) {
      // Process stop: the host writer ends and hangs up its local writer,
      // which is then woken and waited for as well.
      s.host->detener();
      s.local->detener();
    }
    s.host->wait_for_end();
    s.local->wait();
    log_line(log(), 15, "%s::close delete wri H=%d (%s:%d)\n", kind_.kind_name, static_cast<int>(s.local->get_handle()),
             local::listen_address_text(direccion_).c_str(), static_cast<int>(direccion_.get_port_number()));
    session_status::StatusBoard::instance().close_session(s.local->session().status());
    // The host writer goes first: its reader uses the session state that the
    // local writer holds.
    s.host.reset();
    s.local.reset();
  }
  // What the sessions' threads, buffers and queued blocks held goes back to
  // the system now, not only to the allocator.
  if (!lists.empty()) platform::release_free_memory();
}

template class SessionAcceptor<LocalWriter>;
template class SessionAcceptor<LocalWriterFix>;

}  // namespace local
