#include "agent/local/LocalWriter.h"

#include <ace/OS_NS_sys_socket.h>
#include <ace/OS_NS_sys_time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <new>
#include <vector>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"
#include "agent/codec/texto.h"
#include "agent/config/Configuracion.h"
#include "agent/host/log_line.h"
#include "agent/host/mensajes.h"
#include "agent/host/tcp_opciones.h"
#include "agent/local/LocalReader.h"
#include "agent/local/empaque.h"
#include "agent/local/registro.h"
#include "agent/service/st_wrk.h"
#include "platform/socket_send.h"
#include "platform/sockets.h"

namespace {

// Every write to the client gives up after this many time-outs in a row
// without a byte going out; the session then ends.
constexpr int kIntentosEscritura = 10;
constexpr int kPlazoPorOmision = 30;
// An idle writer looks at the session's state this often.
constexpr int kPausaInactivoMs = 1000;

using Reloj = std::chrono::steady_clock;

unsigned bajo32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

bool es_timeout(int error) {
  const platform::SocketError clase = platform::classify_socket_error(error);
  return clase == platform::SocketError::TimeOut || clase == platform::SocketError::WouldBlock;
}

}  // namespace

// Working state of the writer's thread.
struct LocalWriter::Envio {
  QOL::qolLog* log = nullptr;
  int timeout_s = kPlazoPorOmision;
  int plazo_clave = kPlazoPorOmision;
  size_t mmax = 50000;
  int tmax_ms = 100;
  bool empaca = false;  // "MCNG": records go to the client packed

  std::vector<unsigned char> paquete;  // records waiting to be packed
  bool espera = false;
  Reloj::time_point inicio_espera;
  bool clave_cargada = false;
  Compresion_Pool compresion;
  Cifrado_Pool cifrado;
};

LocalWriter::LocalWriter(int rol, interface_conexion* conexion_host, interface_msg_queue* cola_host, int indice,
                         int /*reservado*/, const char* seccion, interface_msg_queue* cola_acceptor, bool esMCAS)
    : conexion_host_(conexion_host),
      cola_host_(cola_host),
      cola_acceptor_(cola_acceptor),
      nombre_("LocalWriter"),
      seccion_(seccion ? seccion : "ZURBEX"),
      rol_(rol),
      indice_(indice),
      esMCAS_(esMCAS) {
  log_line(st_wrk::instancia().log, 75, "%s::%s ROL=%c\n", nombre_.c_str(), "LocalWriter", letra_rol(rol_));
}

LocalWriter::~LocalWriter() {
  QOL::qolLog* log = st_wrk::instancia().log;
  log_line(log, 75, "%s::~%s\n", nombre_.c_str(), "LocalWriter");
  log_line(log, 15, "%s::~%s thr_count =%d ROL=%c\n", nombre_.c_str(), "LocalWriter", static_cast<int>(thr_count()),
           letra_rol(rol_));
  if (reader_) {
    reader_->detener();
    reader_.reset();
  }
  // Joins the thread when it has ended but was not waited for.
  wait();
}

int LocalWriter::open(void* arg) {
  st_wrk& w = st_wrk::instancia();
  QOL::qolLog* log = w.log;
  if (!conexion_host_ || !cola_host_) return -1;
  Configuracion& cfg = *w.cfg;
  const char* s = seccion_.c_str();
  listener_ = static_cast<SessionEndListener*>(arg);
  handle_ = peer().get_handle();

  ACE_INET_Addr remoto;
  peer().get_remote_addr(remoto);
  char texto[128] = "";
  remoto.addr_to_string(texto, sizeof texto);
  log_line(log, 10, "%s::open %s ROL=%c", nombre_.c_str(), (std::string("Connection from ") + texto).c_str(),
           letra_rol(rol_));

  SetTcpOption(handle_, "TCP_SNDBUF", s, cfg, log);
  SetTcpOption(handle_, "TCP_RCVBUF", s, cfg, log);
  const std::string keepalive = cfg.get(s, "TCP_KEEPALIVE");
  log_line(log, 10, "%s::open()=>TCP_KEEPALIVE=%s, TCP_SNDBUF=%s, TCP_RCVBUF=%s\n", nombre_.c_str(), keepalive.c_str(),
           cfg.get(s, "TCP_SNDBUF").c_str(), cfg.get(s, "TCP_RCVBUF").c_str());
  if (keepalive != "0") SetKeepaliveOptions(handle_, s, cfg, log);
  const std::string nodelay = cfg.get(s, "TCP_NODELAY");
  if (nodelay != "0") {
    SetTcpOption(handle_, "TCP_NODELAY", s, cfg, log);
  } else {
    log_line(log, 10, "%s::open()=>sin TCP_NODELAY=%s\n", nombre_.c_str(), nodelay.c_str());
  }
  int rcvbuf = 0, sndbuf = 0;
  platform::get_socket_option(handle_, platform::SocketOption::ReceiveBuffer, &rcvbuf);
  platform::get_socket_option(handle_, platform::SocketOption::SendBuffer, &sndbuf);
  log_line(log, 10, "%s::open()=>SO_RCVBUF=%d\n", nombre_.c_str(), rcvbuf);
  log_line(log, 10, "%s::open()=>SO_SNDBUF=%d\n", nombre_.c_str(), sndbuf);

  if (cfg.get_int(s, "HOST_QUEUE_BUFFER_HIGH") > 0) fijar_marcas_agua(msg_queue(), cfg, s, log, nombre_.c_str());

  const int puerto = remoto.get_port_number();
  log_line(log, 10, "%s::open H=%d ROL=%c Port=%d\n", nombre_.c_str(), static_cast<int>(handle_), letra_rol(rol_),
           puerto);
  nombre_ += std::to_string(puerto);
  id_ = puerto;
  conexion_host_->asignar_id(puerto);

  try {
    reader_ = std::make_unique<LocalReader>(cola_host_, &handle_, rol_, conexion_host_, this, indice_, puerto);
  } catch (const std::bad_alloc& e) {
    log_line(log, 0, "%s::Svc() badalloc ERROR new LocalReader %s\n", nombre_.c_str(), e.what());
  }
  if (reader_) {
    log_line(log, 10, "%s::%s", nombre_.c_str(), reader_->nombre().c_str());
    log_line(log, 10, "%s::%s=>QUEUES=%x %x ", nombre_.c_str(), reader_->nombre().c_str(),
             bajo32(cola_host_->getMsgQueue()), bajo32(msg_queue()));
  }
  const bool lector = reader_ && reader_->iniciar() == 0;
  if (!lector || activate(THR_NEW_LWP | THR_JOINABLE, 1) == -1) {
    if (reader_)
      log_line(log, 0, "%s::open=>ERROR ACTIVANDO THREAD %s\n", nombre_.c_str(), texto_error_sistema().c_str());
    // The host writer already knows this session: tell it to hang up.
    ACE_OS::shutdown(handle_, ACE_SHUTDOWN_BOTH);
    if (reader_) reader_->detener();
    reader_.reset();
    {
      std::lock_guard<std::mutex> guard(socket_lock_);
      peer().close();
      handle_ = ACE_INVALID_HANDLE;
    }
    const ACE_Time_Value plazo = plazo_desde_ahora(3);
    encolar(cola_host_->getMsgQueue(), crear_bloque(ACE_Message_Block::MB_HANGUP, nullptr, 0), &plazo);
    return -1;
  }
  esperar_hilo();
  return 0;
}

int LocalWriter::close(u_long) {
  if (listener_) listener_->local_writer_ended(this);
  return 0;
}

void LocalWriter::detener() {
  detener_ = true;
  const ACE_Time_Value ahora = ACE_OS::gettimeofday();
  encolar(msg_queue(), crear_bloque(ACE_Message_Block::MB_HANGUP, nullptr, 0), &ahora);
  {
    std::lock_guard<std::mutex> guard(socket_lock_);
    if (thr_count() > 0 && handle_ != ACE_INVALID_HANDLE) ACE_OS::shutdown(handle_, ACE_SHUTDOWN_BOTH);
  }
  wait();
}

bool LocalWriter::debe_terminar() {
  return st_wrk::instancia().stop || detener_ || fin_host_ || (reader_ && reader_->terminado());
}

int LocalWriter::svc() {
  hilo_activado();
  st_wrk& w = st_wrk::instancia();
  Configuracion& cfg = *w.cfg;
  const char* s = seccion_.c_str();
  std::unique_ptr<Envio> e;
  try {
    e = std::make_unique<Envio>();
  } catch (const std::bad_alloc& ex) {
    log_line(w.log, 0, "%s::Svc() badalloc ERROR new Envio %s\n", nombre_.c_str(), ex.what());
    return -1;
  }
  e->log = w.log;
  const char* n = nombre_.c_str();
  log_line(e->log, 10, "%s::svc()", n);
  const int timeout = cfg.get_int(s, "TIMEOUT");
  e->timeout_s = timeout > 0 ? timeout : kPlazoPorOmision;
  const int plazo_clave = cfg.get_int(s, "TIME_QUEUE");
  e->plazo_clave = plazo_clave > 0 ? plazo_clave : kPlazoPorOmision;
  e->mmax = static_cast<size_t>(std::max(1, cfg.get_int(s, "MMAX")));
  e->tmax_ms = std::max(0, cfg.get_int(s, "TMAX"));
  const std::string rol = cfg.get(s, "ROL");
  if (rol == "MCNG") {
    log_line(e->log, 300, "%s::svc() esMCNG.\n", n);
    e->empaca = true;
    e->paquete.reserve(e->mmax);
  } else if (rol == "NGMC") {
    log_line(e->log, 300, "%s::svc() esNGMC.\n", n);
  }

  for (;;) {
    log_line(e->log, 10, "%s::svc()=>esperando un mensaje para monitor ROL=%c...\n", n, letra_rol(rol_));
    if (w.stop) break;
    ACE_Message_Block* mb = nullptr;
    if (!tomar(*e, mb)) break;
    if (!mb) continue;  // a packing turn with nothing new
    log_line(e->log, 10, "%s::svc()=>mensaje recibido para monitor ROL=%c...\n", n, letra_rol(rol_));
    if (mb->msg_type() != ACE_Message_Block::MB_DATA) {
      log_line(e->log, 0, "%s::svc()=>DESCONECTANDO\n", n);
      mb->release();
      // What the host sent before hanging up still reaches the client.
      if (e->empaca && !e->paquete.empty()) enviar_paquete(*e);
      break;
    }
    const unsigned char* datos = reinterpret_cast<const unsigned char*>(mb->rd_ptr());
    const size_t largo = mb->length();
    const bool bloque = largo >= static_cast<size_t>(record_layout::kHeaderSize) &&
                        record_layout::is_block_kind(datos[record_layout::kKindOffset]);
    log_line(e->log, 10, "%s::svc()=>enviando mensaje a %d...\n", n, static_cast<int>(handle_));
    const int rc = bloque ? agente_bloque(*e, datos, largo) : registro(*e, datos, largo);
    mb->release();
    if (rc != 0) break;
    if (reader_->terminado()) break;
  }
  terminar_hilo(*e);
  return -1;
}

bool LocalWriter::tomar(Envio& e, ACE_Message_Block*& mb) {
  const char* n = nombre_.c_str();
  mb = nullptr;
  if (!e.empaca) {
    log_line(e.log, 300, "%s::svc()=>antes lectura getq sin timeout ..\n", n);
    // Without a limit in effect: idle slices only look at the session state,
    // so that the end of the host side or a stop is never missed.
    for (;;) {
      ACE_Time_Value plazo = ACE_OS::gettimeofday() + ACE_Time_Value(0, 1000 * kPausaInactivoMs);
      if (getq(mb, &plazo) != -1) return true;
      if (errno != EWOULDBLOCK) {
        log_line(e.log, 0, "%s::svc()=>ERROR DECOLANDO %s\n", n, texto_error_sistema().c_str());
        return false;
      }
      if (debe_terminar()) return false;
    }
  }

  // Packing: a block goes out when it reaches MMAX or has waited TMAX.
  if (e.paquete.size() >= e.mmax) {
    log_line(e.log, 10, "%s::svc()=>supero max bloque.. %d", n, static_cast<int>(e.paquete.size()));
    return enviar_paquete(e) == 0;
  }
  const Reloj::time_point ahora = Reloj::now();
  long resta_ms = e.tmax_ms;
  if (!e.espera) {
    log_line(e.log, 10, "%s::svc()=>comienza espera mmax.. %d", n, e.tmax_ms);
    e.espera = true;
    e.inicio_espera = ahora;
  } else {
    log_line(e.log, 300, "%s::svc()=>esMCNG calculo tstop..\n", n);
    const long pasado = std::chrono::duration_cast<std::chrono::milliseconds>(ahora - e.inicio_espera).count();
    if (pasado >= e.tmax_ms) {
      log_line(e.log, 10, "%s::svc()=>supero el tiempo espera mmax.. To%d", n, static_cast<int>(pasado));
      if (!e.paquete.empty()) return enviar_paquete(e) == 0;
      log_line(e.log, 300, "%s::svc()=>esMCNG bloqueLen==0 espera =0..\n", n);
      e.inicio_espera = ahora;
      if (debe_terminar()) return false;
    } else {
      resta_ms = e.tmax_ms - pasado;
    }
  }
  log_line(e.log, 300, "%s::svc()=>esMCNG calculo tv y getq(mb,&tv)..\n", n);
  ACE_Time_Value plazo = ACE_OS::gettimeofday() + ACE_Time_Value(0, 1000 * (std::max(1L, resta_ms)));
  if (getq(mb, &plazo) != -1) return true;
  mb = nullptr;
  if (errno == EWOULDBLOCK) return true;
  log_line(e.log, 0, "%s::svc()=>ERROR DECOLANDO %s\n", n, texto_error_sistema().c_str());
  return false;
}

int LocalWriter::registro(Envio& e, const unsigned char* datos, size_t largo) {
  const char* n = nombre_.c_str();
  log_line(e.log, 10, "%s::Svc() data sin comprimir\n", n);
  if (!e.empaca) {
    if (escribir(e, datos, largo, true) != 0) return -1;
    log_line(e.log, 10, "%s::svc()=>envio OK \n", n);
    return 0;
  }
  if (!e.paquete.empty() && e.paquete.size() + largo > e.mmax && enviar_paquete(e) != 0) return -1;
  log_line(e.log, 10, "%s::svc()=>copio mb al bloque. len=%d lenmb=%d\n", n, static_cast<int>(e.paquete.size()),
           static_cast<int>(largo));
  e.paquete.insert(e.paquete.end(), datos, datos + largo);
  log_line(e.log, 10, "%s::svc()=>copiado mb al bloque. len=%d\n", n, static_cast<int>(e.paquete.size()));
  log_line(e.log, 10, "%s::svc()=> bloque. len=%d\n", n, static_cast<int>(e.paquete.size()));
  return 0;
}

int LocalWriter::agente_bloque(Envio& e, const unsigned char* datos, size_t largo) {
  const char* n = nombre_.c_str();
  log_line(e.log, 300, "%s::Svc() req5.tipo \n", n);
  log_line(e.log, 300, "%s::Svc() avanza 5 \n", n);
  if (e.empaca) {
    log_line(e.log, 10, "%s=>enviando comprimido\n", n);
    if (escribir(e, datos, largo, false) != 0) return -1;
    log_line(e.log, 300, "%s::svc()=>enviado ..\n", n);
    return 0;
  }

  const bool cifrado = datos[record_layout::kKindOffset] == record_layout::kBlockCiphered;
  if (cifrado && !cargar_clave(e)) return -1;
  std::vector<unsigned char> registros;
  size_t descifrado = 0;
  const empaque::resultado_desempaque rc = empaque::desempacar(datos, largo, cifrado, e.mmax, e.compresion.comprime(),
                                                               e.cifrado.cifra(), registros, &descifrado);
  if (cifrado && rc != empaque::resultado_desempaque::error_descifrado) {
    log_line(e.log, 0, "%s::Svc() info luego del descifrado length %u\n", n, static_cast<unsigned>(descifrado));
    log_line(e.log, 10, "%s::Svc() data comprimida %d , %d\n", n, static_cast<int>(largo),
             static_cast<int>(descifrado));
  }
  switch (rc) {
    case empaque::resultado_desempaque::latido:
      log_line(e.log, 75, "%s=>latido BEX ...\n", n);
      return 0;
    case empaque::resultado_desempaque::error_descifrado:
      log_line(e.log, 0, "%s::Svc() ERROR EN DESENCRIPCION\n", n);
      return -1;
    case empaque::resultado_desempaque::largo_excesivo:
      log_line(e.log, 0, "%s::Svc() ERROR EN DESCOMPRESION LARGO EXCESIVO %d\n", n, static_cast<int>(e.mmax) + 1);
      return -1;
    case empaque::resultado_desempaque::error_descompresion:
      log_line(e.log, 0, "%s::Svc() ERROR EN DESCOMPRESION\n", n);
      return -1;
    case empaque::resultado_desempaque::ok:
      break;
  }
  log_line(e.log, 300, "%s::svc()=>descomprimiendo ..\n", n);
  log_line(e.log, 50, "%s::Svc() info DESCOMPRESION OK length actual %d\n", n, static_cast<int>(registros.size()));
  // One write per block, heartbeats left out.
  const auto trozos = empaque::trozos_sin_latidos(registros.data(), registros.size());
  if (trozos.size() != 1 || trozos[0].second != registros.size()) {
    std::vector<unsigned char> juntos;
    juntos.reserve(registros.size());
    for (const auto& [desde, cuanto] : trozos) {
      juntos.insert(juntos.end(), registros.begin() + desde, registros.begin() + desde + cuanto);
    }
    registros.swap(juntos);
  }
  if (registros.empty()) return 0;
  if (escribir(e, registros.data(), registros.size(), false) != 0) return -1;
  log_line(e.log, 10, "%s::svc()=>envio OK \n", n);
  return 0;
}

bool LocalWriter::cargar_clave(Envio& e) {
  if (!e.clave_cargada) {
    e.clave_cargada = empaque::cargar_clave_sesion(
                          e.cifrado.cifra(), e.plazo_clave, [this] { return debe_terminar(); }, e.log, nombre_.c_str(),
                          10) == empaque::resultado_clave::lista;
  }
  return e.clave_cargada;
}

int LocalWriter::enviar_paquete(Envio& e) {
  const char* n = nombre_.c_str();
  log_line(e.log, 10, "%s::svc()=>es envio.\n", n);
  const bool cifrar = st_wrk::instancia().encriptar;
  if (cifrar && !cargar_clave(e)) return -1;
  std::vector<empaque::unidad> unidades;
  const empaque::resultado_empaque rc = empaque::empacar(e.paquete.data(), e.paquete.size(), cifrar,
                                                         e.compresion.comprime(), e.cifrado.cifra(), unidades);
  if (rc == empaque::resultado_empaque::error_cifrado) {
    log_line(e.log, 0, "%s::Svc() ERROR EN CIFRADO\n", n);
    return -1;
  }
  // Records that could not be packed go plain, in their place.
  if (rc == empaque::resultado_empaque::error_compresion) log_line(e.log, 10, "%s::svc()=>ERROR en compresion.\n", n);
  for (const empaque::unidad& u : unidades) {
    if (escribir(e, u.bytes.data(), u.bytes.size(), !u.es_bloque) != 0) return -1;
  }
  e.paquete.clear();
  e.espera = false;
  log_line(e.log, 10, "%s::svc()=>limpio variables.\n", n);
  log_line(e.log, 10, "%s::svc()=>inicializo %d.\n", n, 0);
  return 0;
}

int LocalWriter::escribir(Envio& e, const unsigned char* datos, size_t largo, bool dos_blancos) {
  const char* n = nombre_.c_str();
  const ACE_Time_Value plazo(e.timeout_s);
  size_t hecho = 0;
  int seguidos = 0;
  for (;;) {
    // A write that stalled part-way goes on from the first byte not sent; a
    // closed client is an error, never a signal.
    size_t enviados = 0;
    const long rc = platform::send_exact(handle_, datos + hecho, largo - hecho, &plazo, &enviados);
    hecho += enviados;
    if (rc != -1) return 0;
    const int error = errno;
    if (es_timeout(error) && !detener_ && !st_wrk::instancia().stop) {
      seguidos = enviados > 0 ? 1 : seguidos + 1;
      if (seguidos < kIntentosEscritura) {
        log_line(e.log, 0, "%s=>TIMEOUT EN ESCRITURA ..REINTENTANDO\n", n);
        continue;
      }
      log_line(e.log, 0, "%s=>TIMEOUT EN ESCRITURA SUPERO 10 REINTENTOS\n", n);
    }
    log_line(e.log, 0,
             dos_blancos ? "%s::svc()=>ERROR ENVIANDO A H=%d  error=%d,%d\n"
                         : "%s::svc()=>ERROR ENVIANDO A H=%d error=%d,%d\n",
             n, static_cast<int>(handle_), static_cast<int>(rc), error);
    return -1;
  }
}

void LocalWriter::terminar_hilo(Envio& e) {
  const char* n = nombre_.c_str();
  if (e.empaca) log_line(e.log, 300, "%s::svc()=>elimino BloquePtr \n", n);
  log_line(e.log, 300, "%s::svc()=>close_writer \n", n);
  peer().close_writer();
  log_line(e.log, 300, "%s::svc()=>close_reader \n", n);
  peer().close_reader();
  log_line(e.log, 300, "%s::svc()=>LocalReader->detener \n", n);
  reader_->detener();
  log_line(e.log, 300, "%s::svc()=>peer close \n", n);
  std::lock_guard<std::mutex> guard(socket_lock_);
  peer().close();
  handle_ = ACE_INVALID_HANDLE;
  log_line(e.log, 10, "%s::svc()=>FIN", n);
}
