#include "agent/local/Client_Accept.h"

#include <ace/Reactor.h>
#include <ace/SOCK_Stream.h>

#include <algorithm>
#include <new>

#include "agent/local/local_listener.h"
#include "agent/relay/log_line.h"
#include "agent/relay/process_exit.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/text_utils.h"

namespace {

const char kNombre[] = "Client_Accept";

QOL::qolLog* log() { return st_wrk::instancia().log; }

}  // namespace

Client_Accept::Client_Accept(int indice, ACE_Reactor* reactor, bool esMCAS, HostHalfFactory hosts)
    : indice_(indice), reactor_(reactor), esMCAS_(esMCAS), hosts_(std::move(hosts)) {
  reuse_addr_ = 1;
}

Client_Accept::~Client_Accept() {
  cosechar(true);
  close();
  if (reactor_) {
    reactor_->cancel_timer(this);
    reactor_->purge_pending_notifications(this);
  }
}

int Client_Accept::iniciar() {
  resolve_listen_address(kNombre, rol_, indice_, direccion_);
  reactor(reactor_);
  return 0;
}

int Client_Accept::open() {
  if (!prepare_to_listen(kNombre, acceptor(), direccion_)) return 0;
  log_line(log(), 15, "%s::open valido handle\n", kNombre);
  std::lock_guard<std::mutex> guard(escucha_lock_);
  // A socket still held after the wait is closed here rather than leaked.
  if (handle_escucha() != ACE_INVALID_HANDLE) ACE_Acceptor::handle_close();
  reactor(reactor_);
  if (ACE_Acceptor::open(direccion_, reactor_, 0, 1, 1) == -1) {
    log_line(log(), 0, "%s::open=>ERROR en ::open %s\n", kNombre, texto_error_sistema().c_str());
    return -1;
  }
  cerrado_ = false;
  log_line(log(), 15, "%s::open H=%d (%s:%d)\n", kNombre, static_cast<int>(handle_escucha()),
           listen_address_text(direccion_).c_str(), static_cast<int>(direccion_.get_port_number()));
  return 0;
}

int Client_Accept::close() {
  std::lock_guard<std::mutex> guard(escucha_lock_);
  const int h = static_cast<int>(handle_escucha());
  const std::string dir = listen_address_text(direccion_);
  const int puerto = direccion_.get_port_number();
  log_line(log(), 15, "%s::close H=%d (%s:%d)\n", kNombre, h, dir.c_str(), puerto);
  cerrado_ = true;
  if (h == static_cast<int>(ACE_INVALID_HANDLE)) {
    log_line(log(), 15, "%s::close handle invalido H=%d (%s:%d)\n", kNombre, h, dir.c_str(), puerto);
    return 0;
  }
  if (!reactor()) reactor(reactor_);
  if (ACE_Acceptor::handle_close() == -1 || handle_escucha() != ACE_INVALID_HANDLE) {
    log_line(log(), 0, "%s::close()=> ERROR %s\n", kNombre, texto_error_sistema().c_str());
    return -1;
  }
  log_line(log(), 15, "%s::close return 0 H=%d (%s:%d)\n", kNombre, h, dir.c_str(), puerto);
  return 0;
}

void Client_Accept::descartar_conexion() {
  ACE_SOCK_Stream sobrante;
  if (acceptor().accept(sobrante) != -1) sobrante.close();
}

int Client_Accept::make_svc_handler(LocalWriter*& sh) {
  // The reactor thread is where finished sessions are destroyed.
  cosechar(false);
  log_line(log(), 10, "Client_Accept::make_svc_handler()=>instanciando WriterHost\n");
  const char* seccion = st_wrk::instancia().producto.c_str();
  Sesion s;
  try {
    s.host = hosts_(indice_);
  } catch (const std::bad_alloc& e) {
    log_line(log(), 0, "Client_Accept::make_svc_handler() badalloc Error new WriterHost %s\n", e.what());
  }
  if (s.host) {
    try {
      s.local.reset(new LocalWriter(rol_, s.host.get(), s.host.get(), indice_, 0, seccion, this, esMCAS_));
    } catch (const std::bad_alloc& e) {
      log_line(log(), 0, "Client_Accept::make_svc_handler() badalloc Error new LocalWriter %s\n", e.what());
    }
  }
  if (!s.host || !s.local) {
    descartar_conexion();
    return -1;
  }
  s.host->set_cola_lw(s.local.get());
  s.host->set_acceptor_2(this);
  s.host->set_sesion(&s.local->sesion());
  if (s.host->iniciar() == -1) {
    log_line(log(), 0, "ERROR: problemas iniciando New-host-writer\n");
    st_wrk::instancia().stop = 1;
    descartar_conexion();
    return -1;
  }
  const int puerto = direccion_.get_port_number();
  log_line(log(), 15, "%s::addr y localaddr %d,%d \n", kNombre, puerto, puerto);
  sh = s.local.get();
  {
    std::lock_guard<std::mutex> guard(sesiones_lock_);
    sesiones_.push_back(std::move(s));
  }
  std::lock_guard<std::mutex> guard(lock_);
  const int ahora = ++conectados_;
  log_line(log(), 0, "CLient_Acceptor::nueva conexion()=> incrementa CA %d \n", ahora);
  return 0;
}

int Client_Accept::accept_svc_handler(LocalWriter* sh) {
  const bool reset = reactor() && reactor()->uses_event_associations();
  if (acceptor().accept(sh->peer(), nullptr, nullptr, true, reset) == -1) {
    // The pair stays listed: its host writer ends by itself (no id comes)
    // and the next reap destroys both.
    const int error = errno;
    sh->peer().close();
    errno = error;
    return -1;
  }
  return 0;
}

int Client_Accept::activate_svc_handler(LocalWriter* sh) {
  log_line(log(), 15, "%s::activate_svc_handler H=%d ROL=%c(%s:%d)\n", kNombre, static_cast<int>(sh->get_handle()),
           letra_rol(rol_), listen_address_text(direccion_).c_str(), static_cast<int>(direccion_.get_port_number()));
  HostHalf* host = nullptr;
  {
    std::lock_guard<std::mutex> guard(sesiones_lock_);
    for (Sesion& s : sesiones_) {
      if (s.local.get() == sh) host = s.host.get();
    }
  }
  if (!host || host->informar_conectado(rol_) == -1 || sh->peer().disable(ACE_NONBLOCK) == -1) {
    sh->peer().close();
    return -1;
  }
  return sh->open(static_cast<SessionEndListener*>(this));
}

void Client_Accept::desconectar(HostHalf* quien) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    const int antes = conectados_.load();
    log_line(log(), 0, "CLient_Acceptor::desconectar()=> descuenta CA %d \n", antes);
    if (antes > 0) conectados_ = antes - 1;
  }
  if (quien) {
    quien->close();
    std::lock_guard<std::mutex> guard(sesiones_lock_);
    for (Sesion& s : sesiones_) {
      if (s.host.get() != quien) continue;
      s.host_saliendo = true;
      s.local->fin_host();
    }
  }
  // The writer is still on its own thread: it is destroyed later, in the
  // reactor thread, once its thread has ended.
  pedir_cosecha();
  if (st_wrk::instancia().fuera_horario) {
    log_line(log(), 0, "Client_Acceptor::desconectar...fuera de horario. Se reinicia\n");
    terminar_proceso(-1);
  }
}

void Client_Accept::local_writer_ended(LocalWriter*) { pedir_cosecha(); }

void Client_Accept::pedir_cosecha() {
  if (!reactor_) return;
  ACE_Time_Value limite(1);
  reactor_->notify(this, ACE_Event_Handler::EXCEPT_MASK, &limite);
}

int Client_Accept::handle_exception(ACE_HANDLE) {
  cosechar(false);
  return 0;
}

int Client_Accept::handle_timeout(const ACE_Time_Value&, const void*) {
  reintento_pendiente_ = false;
  cosechar(false);
  return 0;
}

size_t Client_Accept::sesiones_vivas() {
  std::lock_guard<std::mutex> guard(sesiones_lock_);
  return sesiones_.size();
}

void Client_Accept::cosechar(bool todas) {
  std::vector<Sesion> listas;
  {
    std::lock_guard<std::mutex> guard(sesiones_lock_);
    auto terminada = [todas](Sesion& s) { return todas || (s.host->hilo_terminado() && s.local->terminado()); };
    for (Sesion& s : sesiones_) {
      if (terminada(s)) listas.push_back(std::move(s));
    }
    sesiones_.erase(std::remove_if(sesiones_.begin(), sesiones_.end(), [](const Sesion& s) { return !s.host; }),
                    sesiones_.end());
    // A host writer that has reported its end is only a moment from leaving
    // its thread; nothing else will say when it has.
    const bool saliendo =
        std::any_of(sesiones_.begin(), sesiones_.end(), [](const Sesion& s) { return s.host_saliendo; });
    if (saliendo && !todas && reactor_ && !reintento_pendiente_.exchange(true)) {
      reactor_->schedule_timer(this, nullptr, ACE_Time_Value(0, 20000));
    }
  }
  for (Sesion& s : listas) {
    if (todas) {
      // Process stop: the host writer ends and hangs up its local writer,
      // which is then woken and waited for as well.
      s.host->detener();
      s.local->detener();
    }
    s.host->esperar_fin();
    s.local->wait();
    log_line(log(), 15, "%s::close delete wri H=%d (%s:%d)\n", kNombre, static_cast<int>(s.local->get_handle()),
             listen_address_text(direccion_).c_str(), static_cast<int>(direccion_.get_port_number()));
    s.local.reset();
    s.host.reset();
  }
}
