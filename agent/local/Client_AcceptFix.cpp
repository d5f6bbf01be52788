#include "agent/local/Client_AcceptFix.h"

#include <ace/Reactor.h>

#include <new>

#include "agent/local/local_listener.h"
#include "agent/relay/log_line.h"
#include "agent/relay/queue_messages.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/text_utils.h"

namespace {

const char kName[] = "Client_AcceptFix";

QOL::qolLog* log() { return st_wrk::instancia().log; }

}  // namespace

Client_AcceptFix::Client_AcceptFix(int indice, ACE_Reactor* reactor, bool esMCAS, HostHalfFactory hosts)
    : ACE_Acceptor<LocalWriterFix, ACE_SOCK_Acceptor>(reactor, 1),
      indice_(indice),
      reactor_(reactor),
      esMCAS_(esMCAS),
      hosts_(std::move(hosts)) {}

Client_AcceptFix::~Client_AcceptFix() {
  close();
  std::list<Sesion> todas;
  {
    std::lock_guard<std::mutex> guard(lock_);
    todas.swap(sesiones_);
  }
  for (Sesion& s : todas) {
    // The host writer's end calls desconectar, which takes the lock: never
    // stop it while holding the lock.
    if (s.host) s.host->detener();
    if (s.local) s.local->detener();
    destruir(s);
  }
}

int Client_AcceptFix::iniciar() {
  resolve_listen_address(kName, rol_, indice_, direccion_);
  reactor(reactor_);
  return 0;
}

int Client_AcceptFix::open() {
  if (!prepare_to_listen(kName, acceptor(), direccion_)) return 0;
  // Still listening: opening again would leak the first socket.
  if (get_handle() != ACE_INVALID_HANDLE) return 0;
  log_line(log(), 15, "%s::open valido handle\n", kName);
  if (ACE_Acceptor<LocalWriterFix, ACE_SOCK_Acceptor>::open(direccion_, reactor_, 0, 1, 1) == -1) {
    log_line(log(), 0, "%s::open=>ERROR en ::open %s\n", kName, texto_error_sistema().c_str());
    return -1;
  }
  log_line(log(), 15, "%s::open H=%d (%s:%d)\n", kName, static_cast<int>(get_handle()),
           listen_address_text(direccion_).c_str(), direccion_.get_port_number());
  return 0;
}

int Client_AcceptFix::close() {
  log_line(log(), 15, "%s::close H=%d (%s:%d)\n", kName, static_cast<int>(get_handle()),
           listen_address_text(direccion_).c_str(), direccion_.get_port_number());
  if (get_handle() == ACE_INVALID_HANDLE) return 0;
  if (handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::ALL_EVENTS_MASK) == -1) {
    log_line(log(), 0, "%s::close()=> ERROR %s\n", kName, texto_error_sistema().c_str());
    return -1;
  }
  return 0;
}

int Client_AcceptFix::getconectados() {
  recoger();
  return conectados_.load();
}

int Client_AcceptFix::sesiones() {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(sesiones_.size());
}

void Client_AcceptFix::desconectar(HostHalf* quien) {
  std::lock_guard<std::mutex> guard(lock_);
  const int antes = conectados_.load();
  log_line(log(), 0, "CLient_Acceptor::desconectar()=> descuenta CA %d \n", antes);
  if (antes > 0) conectados_ = antes - 1;
  for (Sesion& s : sesiones_) {
    if (s.host.get() != quien) continue;
    s.host_fin = true;
    if (s.local) s.local->fin_host();
  }
}

void Client_AcceptFix::recoger() {
  std::list<Sesion> listas;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = sesiones_.begin(); it != sesiones_.end();) {
      const bool terminada = it->activada && it->host_fin && (!it->local || it->local->terminado());
      auto siguiente = std::next(it);
      if (terminada) listas.splice(listas.end(), sesiones_, it);
      it = siguiente;
    }
  }
  for (Sesion& s : listas) destruir(s);
}

void Client_AcceptFix::destruir(Sesion& s) {
  // The host writer's thread may still be queueing its last hang-up into the
  // local writer: join it before either object goes.
  if (s.host) s.host->esperar_fin();
  delete s.local;
  s.local = nullptr;
  s.host.reset();
}

int Client_AcceptFix::make_svc_handler(LocalWriterFix*& sh) {
  recoger();
  log_line(log(), 10, "Client_AcceptFix::make_svc_handler()=>instanciando WriterHost\n");
  Sesion s;
  try {
    s.host = hosts_(indice_);
  } catch (const std::bad_alloc&) {
  }
  if (!s.host) {
    log_line(log(), 0, "Client_AcceptFix::make_svc_handler() badalloc Error new WriterHostFix %s\n", "sin memoria");
    return -1;
  }
  try {
    s.local = new LocalWriterFix(rol_, s.host.get(), s.host.get(), indice_, 0, "ZURBEX", this, esMCAS_);
  } catch (const std::bad_alloc& e) {
    log_line(log(), 0, "Client_AcceptFix::make_svc_handler() badalloc Error new LocalWriterFix %s\n", e.what());
    return -1;
  }
  // The pair is never registered with a reactor: its threads do the work.
  s.local->reactor(nullptr);
  s.host->set_cola_lw(s.local);
  s.host->set_acceptor_2(this);
  s.host->set_sesion(&s.local->sesion());
  if (s.host->iniciar() == -1) {
    log_line(log(), 0, "ERROR: problemas iniciando New-host-writer\n");
    st_wrk::instancia().stop = 1;
  }
  sh = s.local;
  std::lock_guard<std::mutex> guard(lock_);
  const int ahora = ++conectados_;
  log_line(log(), 0, "CLient_AcceptorFix::nueva conexion()=> incrementa CA %d \n", ahora);
  sesiones_.push_back(std::move(s));
  return 0;
}

int Client_AcceptFix::accept_svc_handler(LocalWriterFix* sh) {
  if (acceptor().accept(sh->peer(), nullptr, nullptr, true) == -1) {
    fallo_sesion(sh);
    return -1;
  }
  return 0;
}

int Client_AcceptFix::activate_svc_handler(LocalWriterFix* sh) {
  log_line(log(), 15, "%s::activate_svc_handler H=%d ROL=%c(%s:%d)\n", kName, static_cast<int>(sh->get_handle()),
           letra_rol(rol_), listen_address_text(direccion_).c_str(), direccion_.get_port_number());
  HostHalf* host = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (Sesion& s : sesiones_) {
      if (s.local == sh) host = s.host.get();
    }
  }
  if (!host || host->informar_conectado(rol_) == -1) {
    fallo_sesion(sh);
    return -1;
  }
  sh->peer().disable(ACE_NONBLOCK);
  // On failure open has already told the host writer to hang up.
  const int rc = sh->open(this);
  std::lock_guard<std::mutex> guard(lock_);
  for (Sesion& s : sesiones_) {
    if (s.local == sh) s.activada = true;
  }
  return rc;
}

void Client_AcceptFix::fallo_sesion(LocalWriterFix* sh) {
  cola_mensajes* cola = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (Sesion& s : sesiones_) {
      if (s.local != sh) continue;
      s.activada = true;
      cola = s.host->getMsgQueue();
    }
  }
  // The pair stays listed until its host writer has ended (recoger).
  const ACE_Time_Value plazo = plazo_desde_ahora(3);
  encolar(cola, crear_bloque(ACE_Message_Block::MB_HANGUP, nullptr, 0), &plazo);
}
