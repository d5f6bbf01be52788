#include "agent/local/LocalWriterFix.h"

#include <ace/OS_NS_sys_socket.h>
#include <ace/OS_NS_sys_time.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"
#include "agent/codec/texto.h"
#include "agent/config/Configuracion.h"
#include "agent/host/log_line.h"
#include "agent/host/mensajes.h"
#include "agent/local/LocalReaderFix.h"
#include "agent/local/empaque.h"
#include "agent/local/registro.h"
#include "agent/service/st_wrk.h"
#include "platform/socket_send.h"
#include "platform/sockets.h"

namespace {

constexpr int kWriteAttempts = 10;
constexpr int kDefaultSeconds = 30;
constexpr int kIdlePauseMs = 1000;

unsigned low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

bool is_time_out(int error) {
  const platform::SocketError kind = platform::classify_socket_error(error);
  return kind == platform::SocketError::TimeOut || kind == platform::SocketError::WouldBlock;
}

}  // namespace

// Working state of the writer's thread.
struct LocalWriterFix::Envio {
  QOL::qolLog* log = nullptr;
  int timeout_s = kDefaultSeconds;
  int plazo_clave = kDefaultSeconds;
  bool clave_cargada = false;
  bool clave_intentada = false;
  std::vector<unsigned char> desempaque;  // the unpacking buffer, one per session
  Compresion_Pool compresion;
  Cifrado_Pool cifrado;
};

LocalWriterFix::LocalWriterFix(int rol, interface_conexion* conexion_host, interface_msg_queue* cola_host, int indice,
                               int /*reservado*/, const char* seccion, interface_msg_queue* cola_acceptor,
                               bool esMCAS)
    : conexion_host_(conexion_host),
      cola_host_(cola_host),
      cola_acceptor_(cola_acceptor),
      nombre_("LocalWriterFix"),
      seccion_(seccion ? seccion : "ZURBEX"),
      rol_(rol),
      indice_(indice),
      esMCAS_(esMCAS) {
  log_line(st_wrk::instancia().log, 75, "%s::%s ROL=%c\n", nombre_.c_str(), "LocalWriterFix", letra_rol(rol_));
}

LocalWriterFix::~LocalWriterFix() {
  log_line(st_wrk::instancia().log, 15, "%s::~%s thr_count =%d ROL=%c\n", nombre_.c_str(), "LocalWriterFix",
           static_cast<int>(thr_count()), letra_rol(rol_));
  if (reader_) {
    reader_->detener();
    reader_.reset();
  }
  wait();
}

int LocalWriterFix::open(void*) {
  if (!conexion_host_ || !cola_host_) return -1;
  st_wrk& w = st_wrk::instancia();
  QOL::qolLog* log = w.log;
  const char* s = seccion_.c_str();
  handle_ = peer().get_handle();
  ACE_INET_Addr remoto;
  peer().get_remote_addr(remoto);
  char texto[128] = "";
  remoto.addr_to_string(texto, sizeof texto);
  log_line(log, 10, "%s::open %s ROL=%c", nombre_.c_str(), (std::string("Connection from ") + texto).c_str(),
           letra_rol(rol_));
  if (w.cfg->get_int(s, "HOST_QUEUE_BUFFER_HIGH") > 0) fijar_marcas_agua(msg_queue(), *w.cfg, s, log, nombre_.c_str());

  const int puerto = remoto.get_port_number();
  log_line(log, 10, "%s::open H=%d ROL=%c Port=%d\n", nombre_.c_str(), static_cast<int>(handle_), letra_rol(rol_),
           puerto);
  nombre_ += std::to_string(puerto);
  id_ = puerto;
  conexion_host_->asignar_id(puerto);

  reader_.reset(new (std::nothrow) LocalReaderFix(cola_host_, &handle_, rol_, conexion_host_, this, puerto));
  if (!reader_) {
    log_line(log, 0, "%s::Svc() badalloc Error new LocalReader %s\n", nombre_.c_str(), "sin memoria");
  } else {
    log_line(log, 10, "%s::%s", nombre_.c_str(), reader_->nombre().c_str());
    log_line(log, 10, "%s::%s=>QUEUES=%x %x ", nombre_.c_str(), reader_->nombre().c_str(),
             low32(cola_host_->getMsgQueue()), low32(msg_queue()));
  }
  const bool lector = reader_ && reader_->iniciar() == 0;
  if (!lector || activate(THR_NEW_LWP | THR_JOINABLE, 1) == -1) {
    if (reader_) log_line(log, 0, "%s::open=>ERROR ACTIVANDO THREAD %s\n", nombre_.c_str(), texto_error_sistema().c_str());
    ACE_OS::shutdown(handle_, ACE_SHUTDOWN_BOTH);
    if (reader_) reader_->detener();
    reader_.reset();
    {
      std::lock_guard<std::mutex> guard(socket_lock_);
      peer().close();
      handle_ = ACE_INVALID_HANDLE;
    }
    // The host writer already serves this session: tell it to hang up.
    const ACE_Time_Value plazo = plazo_desde_ahora(3);
    encolar(cola_host_->getMsgQueue(), crear_bloque(ACE_Message_Block::MB_HANGUP, nullptr, 0), &plazo);
    return -1;
  }
  esperar_hilo();
  return 0;
}

int LocalWriterFix::close(u_long) { return 0; }

void LocalWriterFix::detener() {
  detener_ = true;
  const ACE_Time_Value ahora = ACE_OS::gettimeofday();
  encolar(msg_queue(), crear_bloque(ACE_Message_Block::MB_HANGUP, nullptr, 0), &ahora);
  {
    std::lock_guard<std::mutex> guard(socket_lock_);
    if (thr_count() > 0 && handle_ != ACE_INVALID_HANDLE) ACE_OS::shutdown(handle_, ACE_SHUTDOWN_BOTH);
  }
  wait();
}

bool LocalWriterFix::debe_terminar() {
  return st_wrk::instancia().stop || detener_ || fin_host_ || (reader_ && reader_->terminado());
}

int LocalWriterFix::svc() {
  st_wrk& w = st_wrk::instancia();
  const char* s = seccion_.c_str();
  const char* n = nombre_.c_str();
  log_line(w.log, 10, "%s::svc()", n);
  if (w.cfg->get_int(s, "HOST_QUEUE_BUFFER_HIGH") > 0) fijar_marcas_agua(msg_queue(), *w.cfg, s, w.log, n);
  hilo_activado();
  std::unique_ptr<Envio> e(new (std::nothrow) Envio);
  if (e) {
    try {
      e->desempaque.reserve(kUnpackBuffer);
    } catch (const std::bad_alloc&) {
      e.reset();
    }
  }
  if (!e) {
    log_line(w.log, 0, "%s::Svc() Fallo copia mb \n", n);
    terminar_hilo(w.log);
    return -1;
  }
  e->log = w.log;
  const int timeout = w.cfg->get_int(s, "TIMEOUT");
  e->timeout_s = timeout > 0 ? timeout : kDefaultSeconds;
  const int time_queue = w.cfg->get_int(s, "TIME_QUEUE");
  e->plazo_clave = time_queue > 0 ? time_queue : kDefaultSeconds;

  for (;;) {
    log_line(e->log, 10, "%s::svc()=>esperando un mensaje para monitor ROL=%c...\n", n, letra_rol(rol_));
    ACE_Message_Block* mb = nullptr;
    if (!tomar(mb)) break;
    log_line(e->log, 10, "%s::svc()=>mensaje recibido para monitor ROL=%c...\n", n, letra_rol(rol_));
    if (mb->msg_type() != ACE_Message_Block::MB_DATA) {
      log_line(e->log, 0, "%s::svc()=>DESCONECTANDO\n", n);
      mb->release();
      break;
    }
    const unsigned char* datos = reinterpret_cast<const unsigned char*>(mb->rd_ptr());
    const size_t largo = mb->length();
    log_line(e->log, 10, "%s::svc()=>enviando mensaje a %d...\n", n,
             largo > static_cast<size_t>(record_layout::kKindOffset) ? datos[record_layout::kKindOffset] : 0);
    const bool es_bloque = largo >= static_cast<size_t>(record_layout::kHeaderSize) &&
                           record_layout::is_block_kind(datos[record_layout::kKindOffset]);
    const int rc = es_bloque ? bloque(*e, datos, largo) : mensaje(*e, datos, largo);
    mb->release();
    if (rc != 0) break;
    log_line(e->log, 10, "%s::svc()=>envio OK \n", n);
    if (reader_->terminado() || w.fuera_horario) break;
  }
  e.reset();  // frees the unpacking buffer
  terminar_hilo(w.log);
  return 0;
}

bool LocalWriterFix::tomar(ACE_Message_Block*& mb) {
  // No limit in effect: idle slices only look at the session's state, so
  // that the end of the host side or a stop is never missed.
  for (;;) {
    ACE_Time_Value plazo = ACE_OS::gettimeofday() + ACE_Time_Value(0, kIdlePauseMs * 1000);
    if (getq(mb, &plazo) != -1) return true;
    if (errno != EWOULDBLOCK) {
      log_line(st_wrk::instancia().log, 0, "%s::svc()=>ERROR DECOLANDO %s\n", nombre_.c_str(),
               texto_error_sistema().c_str());
      return false;
    }
    if (debe_terminar()) return false;
  }
}

std::vector<std::pair<size_t, size_t>> LocalWriterFix::cortar(const unsigned char* datos, size_t largo,
                                                               bool& desborde) {
  std::vector<std::pair<size_t, size_t>> registros;
  desborde = false;
  size_t offset = 0;
  while (offset < largo) {
    const size_t resto = largo - offset;
    if (resto >= static_cast<size_t>(record_layout::kHeartbeatSize) && record_layout::is_heartbeat(datos + offset)) {
      offset += record_layout::kHeartbeatSize;
      continue;
    }
    if (resto < static_cast<size_t>(record_layout::kLengthFieldSize)) {
      desborde = true;
      break;
    }
    const int campo = record_layout::parse_length_field(datos + offset);
    if (campo == 0) break;
    const size_t tamano = static_cast<size_t>(campo) + 1;
    if (tamano > resto) {
      desborde = true;
      break;
    }
    registros.emplace_back(offset, tamano);
    offset += tamano;
  }
  return registros;
}

int LocalWriterFix::bloque(Envio& e, const unsigned char* datos, size_t largo) {
  const char* n = nombre_.c_str();
  const unsigned char tipo = datos[record_layout::kKindOffset];
  const unsigned payload = static_cast<unsigned>(largo - record_layout::kHeaderSize);
  if (tipo == record_layout::kBlockCompressed) {
    log_line(e.log, 0, "%s::Svc() info DESCOMPRESION OK length antes %u\n", n, payload);
  } else {
    log_line(e.log, 0, "%s::Svc() info DESENCRIPCION OK length antes %u\n", n, payload);
  }
  // Kind 0x02 is deciphered when the session key can be had (waiting for it
  // at most TIME_QUEUE seconds, once per session); without it the block is
  // only decompressed, which fails for an enciphered payload.
  if (tipo == record_layout::kBlockCiphered && !e.clave_intentada) {
    e.clave_intentada = true;
    e.clave_cargada = empaque::cargar_clave_sesion(e.cifrado.cifra(), e.plazo_clave,
                                                   [this] { return debe_terminar(); }, e.log, n,
                                                   10) == empaque::resultado_clave::lista;
  }
  const bool descifrar = tipo == record_layout::kBlockCiphered && e.clave_cargada;
  e.desempaque.clear();
  switch (empaque::desempacar(datos, largo, descifrar, kUnpackBuffer, e.compresion.comprime(), e.cifrado.cifra(),
                              e.desempaque)) {
    case empaque::resultado_desempaque::ok:
      break;
    case empaque::resultado_desempaque::latido:
      return 0;
    case empaque::resultado_desempaque::error_descifrado:
      log_line(e.log, 0, "%s::Svc() ERROR EN DESENCRIPCION\n", n);
      return -1;
    case empaque::resultado_desempaque::largo_excesivo:
      log_line(e.log, 0, "%s::Svc() ERROR EN DESCOMPRESION LARGO EXCESIVO %d\n", n,
               static_cast<int>(kUnpackBuffer) + 1);
      return -1;
    case empaque::resultado_desempaque::error_descompresion:
      log_line(e.log, 0, "%s::Svc() ERROR EN DESCOMPRESION\n", n);
      return -1;
  }
  if (e.desempaque.empty()) {
    log_line(e.log, 0, "%s::Svc() ERROR EN DESCOMPRESION\n", n);
    return -1;
  }
  log_line(e.log, 0, "%s::Svc() info DESCOMPRESION OK length actual %d\n", n, static_cast<int>(e.desempaque.size()));
  bool desborde = false;
  const auto registros = cortar(e.desempaque.data(), e.desempaque.size(), desborde);
  for (const auto& [desde, tamano] : registros) {
    log_line(e.log, 0, "%s::svc()=>data descomp 5 bytes (%u),((%d)) %d\n", n, static_cast<unsigned>(desde),
             static_cast<int>(tamano) - 1, static_cast<int>(tamano));
    // A failed write gives up the rest of this block only.
    if (escribir(e, e.desempaque.data() + desde, tamano, false) != 0) return 0;
  }
  if (desborde) {
    log_line(e.log, 0, "%s::svc()=>ERROR registro excede el bloque descomprimido (%d)\n", n,
             static_cast<int>(e.desempaque.size()));
  } else if (registros.empty() || registros.back().first + registros.back().second < e.desempaque.size()) {
    log_line(e.log, 300, "%s::svc()=>salimos largo es cero\n", n);
  }
  return 0;
}

int LocalWriterFix::mensaje(Envio& e, const unsigned char* datos, size_t largo) {
  log_line(e.log, 0, "%s::Svc() data sin comprimir\n", nombre_.c_str());
  return escribir(e, datos, largo, true);
}

int LocalWriterFix::escribir(Envio& e, const unsigned char* datos, size_t largo, bool dos_blancos) {
  const char* n = nombre_.c_str();
  const ACE_Time_Value plazo(e.timeout_s);
  size_t hecho = 0;
  int seguidos = 0;
  for (;;) {
    size_t enviados = 0;
    const long rc = platform::send_exact(handle_, datos + hecho, largo - hecho, &plazo, &enviados);
    hecho += enviados;
    if (rc != -1) return 0;
    const int error = errno;
    if (is_time_out(error) && !detener_ && !st_wrk::instancia().stop) {
      seguidos = enviados > 0 ? 1 : seguidos + 1;
      if (seguidos < kWriteAttempts) {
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

void LocalWriterFix::terminar_hilo(QOL::qolLog* log) {
  ACE_Message_Block* mb = nullptr;
  ACE_Time_Value ya = ACE_Time_Value::zero;
  while (!msg_queue()->is_empty() && getq(mb, &ya) != -1) mb->release();
  peer().close_writer();
  if (reader_) reader_->detener();
  {
    std::lock_guard<std::mutex> guard(socket_lock_);
    peer().close();
    handle_ = ACE_INVALID_HANDLE;
  }
  log_line(log, 10, "%s::svc()=>FIN", nombre_.c_str());
}
