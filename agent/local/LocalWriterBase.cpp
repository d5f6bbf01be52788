#include "agent/local/LocalWriterBase.h"

#include <ace/OS_NS_sys_socket.h>
#include <ace/OS_NS_sys_time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "agent/local/LocalReaderBase.h"
#include "agent/relay/queue_messages.h"
#include "agent/relay/record_cutter.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/relay_queue.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "platform/socket_send.h"
#include "platform/sockets.h"

namespace {

// Every write to the client gives up after this many time-outs in a row
// without a byte going out; the session then ends.
constexpr int kIntentosEscritura = 10;
constexpr int kPlazoPorOmision = 30;
// An idle writer looks at the session's state this often.
constexpr int kPausaInactivoMs = 1000;

unsigned bajo32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

bool es_timeout(int error) {
  const platform::SocketError clase = platform::classify_socket_error(error);
  return clase == platform::SocketError::TimeOut || clase == platform::SocketError::WouldBlock;
}

}  // namespace

LocalWriterBase::LocalWriterBase(const char* clase, int rol, interface_conexion* conexion_host,
                                 interface_msg_queue* cola_host, int indice, SharedSettings settings,
                                 interface_msg_queue* cola_acceptor, bool esMCAS)
    : ACE_Svc_Handler<ACE_SOCK_Stream, ACE_MT_SYNCH>(nullptr, new RelayQueue),
      conexion_host_(conexion_host),
      cola_host_(cola_host),
      cola_acceptor_(cola_acceptor),
      nombre_(clase),
      settings_(settings ? std::move(settings) : std::make_shared<const Settings>()),
      rol_(rol),
      indice_(indice),
      esMCAS_(esMCAS),
      timeout_s_(kPlazoPorOmision),
      plazo_clave_(kPlazoPorOmision),
      clase_(clase) {
  delete_msg_queue_ = true;  // the RelayQueue given to the handler above
  log_line(st_wrk::instancia().log, 75, "%s::%s ROL=%c\n", nombre_.c_str(), clase_, letra_rol(rol_));
}

LocalWriterBase::~LocalWriterBase() = default;

void LocalWriterBase::detener_al_destruir() {
  QOL::qolLog* log = st_wrk::instancia().log;
  log_line(log, 75, "%s::~%s\n", nombre_.c_str(), clase_);
  log_line(log, 15, "%s::~%s thr_count =%d ROL=%c\n", nombre_.c_str(), clase_, static_cast<int>(thr_count()),
           letra_rol(rol_));
  if (reader_) {
    reader_->detener();
    reader_.reset();
  }
  // Joins the thread when it has ended but was not waited for.
  wait();
}

void LocalWriterBase::preparar_socket(QOL::qolLog*) {}

int LocalWriterBase::open(void* arg) {
  listener_ = static_cast<SessionEndListener*>(arg);
  if (!conexion_host_ || !cola_host_) return -1;
  st_wrk& w = st_wrk::instancia();
  QOL::qolLog* log = w.log;
  handle_ = peer().get_handle();

  ACE_INET_Addr remoto;
  peer().get_remote_addr(remoto);
  char texto[128] = "";
  remoto.addr_to_string(texto, sizeof texto);
  log_line(log, 10, "%s::open %s ROL=%c", nombre_.c_str(), (std::string("Connection from ") + texto).c_str(),
           letra_rol(rol_));
  preparar_socket(log);
  if (settings_->host_queue_buffer_high > 0) fijar_marcas_agua(msg_queue(), *settings_, log, nombre_.c_str());

  const int puerto = remoto.get_port_number();
  log_line(log, 10, "%s::open H=%d ROL=%c Port=%d\n", nombre_.c_str(), static_cast<int>(handle_), letra_rol(rol_),
           puerto);
  nombre_ += std::to_string(puerto);
  id_ = puerto;
  conexion_host_->asignar_id(puerto);

  reader_ = crear_reader(puerto);
  if (reader_) {
    reader_->set_sesion(&sesion_);
    log_line(log, 10, "%s::%s", nombre_.c_str(), reader_->nombre().c_str());
    log_line(log, 10, "%s::%s=>QUEUES=%x %x ", nombre_.c_str(), reader_->nombre().c_str(),
             bajo32(cola_host_->getMsgQueue()), bajo32(msg_queue()));
  }
  const bool lector = reader_ && reader_->iniciar() == 0;
  if (!lector || activate(THR_NEW_LWP | THR_JOINABLE, 1) == -1) {
    if (reader_)
      log_line(log, 0, "%s::open=>ERROR ACTIVANDO THREAD %s\n", nombre_.c_str(), texto_error_sistema().c_str());
    ACE_OS::shutdown(handle_, ACE_SHUTDOWN_BOTH);
    if (reader_) reader_->detener();
    reader_.reset();
    cerrar_socket();
    // The host writer already serves this session: tell it to hang up.
    const ACE_Time_Value plazo = plazo_desde_ahora(3);
    encolar(cola_host_->getMsgQueue(), crear_bloque(ACE_Message_Block::MB_HANGUP, nullptr, 0), &plazo);
    return -1;
  }
  esperar_hilo();
  return 0;
}

int LocalWriterBase::close(u_long) {
  if (listener_) listener_->local_writer_ended(this);
  return 0;
}

void LocalWriterBase::detener() {
  detener_ = true;
  const ACE_Time_Value ahora = ACE_OS::gettimeofday();
  encolar(msg_queue(), crear_bloque(ACE_Message_Block::MB_HANGUP, nullptr, 0), &ahora);
  {
    std::lock_guard<std::mutex> guard(socket_lock_);
    if (thr_count() > 0 && handle_ != ACE_INVALID_HANDLE) ACE_OS::shutdown(handle_, ACE_SHUTDOWN_BOTH);
  }
  wait();
}

void LocalWriterBase::cortar() {
  std::lock_guard<std::mutex> guard(socket_lock_);
  if (thr_count() > 0 && handle_ != ACE_INVALID_HANDLE) ACE_OS::shutdown(handle_, ACE_SHUTDOWN_BOTH);
}

void LocalWriterBase::cerrar_socket() {
  std::lock_guard<std::mutex> guard(socket_lock_);
  peer().close();
  handle_ = ACE_INVALID_HANDLE;
}

void LocalWriterBase::leer_plazos() {
  const int timeout = settings_->timeout;
  timeout_s_ = timeout > 0 ? timeout : kPlazoPorOmision;
  const int time_queue = settings_->time_queue;
  plazo_clave_ = time_queue > 0 ? time_queue : kPlazoPorOmision;
}

bool LocalWriterBase::debe_terminar() {
  return st_wrk::instancia().stop || detener_ || fin_host_ || (reader_ && reader_->terminado());
}

void LocalWriterBase::close_if_first_record_late() {
  if (first_record_guard_done_ || !reader_) return;
  if (reader_->first_record_seen()) {
    first_record_guard_done_ = true;
    return;
  }
  std::chrono::steady_clock::time_point since;
  if (!reader_->reading_since(since)) return;  // the host side is not ready yet
  if (std::chrono::steady_clock::now() - since < std::chrono::seconds(timeout_s_)) return;
  first_record_guard_done_ = true;
  log_line(st_wrk::instancia().log, 0,
           "%s::svc()=>ERROR el cliente no envio su primer registro en %d segundos: se cierra la sesion\n",
           nombre_.c_str(), timeout_s_);
  std::lock_guard<std::mutex> guard(socket_lock_);
  if (handle_ != ACE_INVALID_HANDLE) ACE_OS::shutdown(handle_, ACE_SHUTDOWN_READ);
}

bool LocalWriterBase::tomar_sin_limite(ACE_Message_Block*& mb) {
  // Without a limit in effect: idle slices only look at the session state,
  // so that the end of the host side or a stop is never missed.
  for (;;) {
    close_if_first_record_late();
    ACE_Time_Value plazo = ACE_OS::gettimeofday() + ACE_Time_Value(0, 1000 * kPausaInactivoMs);
    if (getq(mb, &plazo) != -1) return true;
    if (errno != EWOULDBLOCK) {
      log_line(st_wrk::instancia().log, 0, "%s::svc()=>ERROR DECOLANDO %s\n", nombre_.c_str(),
               texto_error_sistema().c_str());
      return false;
    }
    if (debe_terminar()) return false;
  }
}

int LocalWriterBase::escribir(const unsigned char* datos, size_t largo, bool dos_blancos) {
  platform::ConstBuffer part{datos, largo};
  return write_parts(&part, 1, dos_blancos);
}

int LocalWriterBase::write_parts(platform::ConstBuffer* parts, size_t count, bool dos_blancos) {
  QOL::qolLog* log = st_wrk::instancia().log;
  const char* n = nombre_.c_str();
  const ACE_Time_Value plazo(timeout_s_);
  const std::shared_ptr<session_status::SessionEntry> status = sesion_.status();
  uint64_t registros = 0, bytes = 0;
  if (status) {
    registros = records_written(parts, count);
    for (size_t i = 0; i < count; ++i) bytes += parts[i].size;
  }
  int seguidos = 0;
  for (;;) {
    // A write that stalled part-way goes on from the first byte not sent; a
    // closed client is an error, never a signal.
    size_t enviados = 0;
    const long rc = platform::send_exact_gathered(handle_, parts, count, &plazo, &enviados);
    if (rc != -1) {
      if (status) status->count_to_client(registros, bytes);
      return 0;
    }
    const int error = errno;
    for (size_t left = enviados; left > 0;) {
      const size_t in_part = std::min(left, parts->size);
      parts->data = static_cast<const unsigned char*>(parts->data) + in_part;
      parts->size -= in_part;
      left -= in_part;
      if (parts->size == 0 && count > 1) {
        ++parts;
        --count;
      }
    }
    // Once the host side has gone the session is over: what could not go
    // out within one TIMEOUT is not tried again.
    if (es_timeout(error) && !detener_ && !fin_host_ && !st_wrk::instancia().stop) {
      seguidos = enviados > 0 ? 1 : seguidos + 1;
      if (seguidos < kIntentosEscritura) {
        log_line(log, 0, "%s=>TIMEOUT EN ESCRITURA ..REINTENTANDO\n", n);
        continue;
      }
      log_line(log, 0, "%s=>TIMEOUT EN ESCRITURA SUPERO 10 REINTENTOS\n", n);
    }
    log_line(log, 0,
             dos_blancos ? "%s::svc()=>ERROR ENVIANDO A H=%d  error=%d,%d\n"
                         : "%s::svc()=>ERROR ENVIANDO A H=%d error=%d,%d\n",
             n, static_cast<int>(handle_), static_cast<int>(rc), error);
    return -1;
  }
}

bool LocalWriterBase::informar_fallo_desempaque(empaque::resultado_desempaque rc, size_t limite) {
  QOL::qolLog* log = st_wrk::instancia().log;
  const char* n = nombre_.c_str();
  switch (rc) {
    case empaque::resultado_desempaque::error_descifrado:
      log_line(log, 0, "%s::Svc() ERROR EN DESENCRIPCION\n", n);
      return true;
    case empaque::resultado_desempaque::largo_excesivo:
      log_line(log, 0, "%s::Svc() ERROR EN DESCOMPRESION LARGO EXCESIVO %d\n", n, static_cast<int>(limite) + 1);
      return true;
    case empaque::resultado_desempaque::error_descompresion:
      log_line(log, 0, "%s::Svc() ERROR EN DESCOMPRESION\n", n);
      return true;
    case empaque::resultado_desempaque::ok:
    case empaque::resultado_desempaque::latido:
      break;
  }
  return false;
}

uint64_t LocalWriterBase::records_written(const platform::ConstBuffer* partes, size_t cuantas) const {
  // Records (or whole blocks) as framed on the wire: each begins with its
  // length field, so walking the fields counts them without copying.
  uint64_t registros = 0;
  for (size_t i = 0; i < cuantas; ++i) {
    RecordCutter cutter(static_cast<const unsigned char*>(partes[i].data), partes[i].size, record_layout::kHeaderSize);
    for (CutUnit unit = cutter.next(); unit.is_unit(); unit = cutter.next()) {
      if (unit.kind == CutKind::Record) ++registros;
    }
  }
  return registros;
}
