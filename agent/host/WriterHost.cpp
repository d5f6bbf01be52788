#include "agent/host/WriterHost.h"

#include <ace/OS_NS_sys_socket.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/SOCK_Connector.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "agent/codec/texto.h"
#include "agent/config/Configuracion.h"
#include "agent/host/ReaderHost.h"
#include "agent/host/log_line.h"
#include "agent/host/mensajes.h"
#include "agent/host/sesion_host.h"
#include "agent/host/tcp_opciones.h"
#include "agent/host/terminar.h"
#include "agent/local/registro.h"
#include "agent/service/st_wrk.h"
#include "platform/sockets.h"

namespace {

constexpr int kSliceMs = 100;
constexpr int kCentralAddresses = 3;

Configuracion& cfg() { return *st_wrk::instancia().cfg; }

}  // namespace

WriterHost::WriterHost(const char* nombre, int indice, bool esMCAS, const char* seccion, QOL::Com_TCP* com)
    : com_(com),
      base_(nombre ? nombre : "WriterHost"),
      nombre_(base_),
      nro_sesion_(host_session::kSessionNumberSize, '0'),
      indice_(indice),
      esMCAS_(esMCAS),
      seccion_(seccion ? seccion : "ZURBEX"),
      log_(st_wrk::instancia().log) {
  if (!com_) com_.reset(new QOL::Com_TCP(QOL::Com::CLIENTE));
}

WriterHost::~WriterHost() {
  if (thr_count() > 0) detener();
  stop_reader(false);
  const std::string n = nombre();
  {
    std::lock_guard<std::mutex> guard(mtx_);
    if (socket_.get_handle() != ACE_INVALID_HANDLE) {
      ACE_OS::shutdown(socket_.get_handle(), ACE_SHUTDOWN_BOTH);
      socket_.close();
    }
  }
  log_line(log(), 10, "%s::~%s=>delete com", n.c_str(), n.c_str());
  com_->set_log(nullptr);
  com_.reset();
  log_line(log(), 10, "%s::~%s", n.c_str(), n.c_str());
}

std::string WriterHost::nombre() const {
  std::lock_guard<std::mutex> guard(nombre_lock_);
  return nombre_;
}

int WriterHost::informar_conectado(int rol) {
  log_line(log(), 15, "%s::informar_conectado(%c)", nombre().c_str(), letra_rol(rol));
  return 0;
}

int WriterHost::informar_desconectado(int rol) {
  log_line(log(), 15, "%s::informar_desconectado(%c)", nombre().c_str(), letra_rol(rol));
  return 0;
}

int WriterHost::asignar_id(int id) {
  id_ = id;
  std::lock_guard<std::mutex> guard(nombre_lock_);
  nombre_ = base_ + std::to_string(id);
  return 0;
}

int WriterHost::puerto_local() {
  std::lock_guard<std::mutex> guard(mtx_);
  return reader_ ? reader_->puerto_local() : 0;
}

int WriterHost::iniciar() {
  log_line(log(), 10, "%s::iniciar()...", nombre().c_str());
  asignar_id(id_);
  const std::string n = nombre();
  // Read before the thread exists, so that the thread never races the file.
  nro_sesion_ = host_session::read_session_file(n.c_str(), log());
  salir_ = false;
  if (activate(THR_NEW_LWP | THR_JOINABLE, 1) == -1) {
    log_line(log(), 0, "%s::iniciar()=>ERROR problemas iniciando thread", n.c_str());
    return -1;
  }
  esperar_hilo();
  return 0;
}

int WriterHost::close() {
  log_line(log(), 15, "%s::close()", nombre().c_str());
  salir_ = true;
  activo_ = false;
  return 0;
}

int WriterHost::close(u_long) { return 0; }

int WriterHost::detener() {
  const std::string n = nombre();
  log_line(log(), 15, "%s::detener >>> %d\n", n.c_str(), static_cast<int>(thr_count()));
  desconectar();
  salir_ = true;
  ACE_Message_Block* mb = crear_bloque(ACE_Message_Block::MB_HANGUP, nullptr, 0);
  if (!mb) {
    log_line(log(), 0, "%s::detener() badalloc ERROR new Mb8 %s\n", n.c_str(), "sin memoria");
  } else {
    const ACE_Time_Value plazo = plazo_desde_ahora(3);
    if (encolar(msg_queue(), mb, &plazo) == -1) {
      log_line(log(), 10, "%s::detener()=> no es posible encolar thr_count()=%d\n", n.c_str(),
               static_cast<int>(thr_count()));
    }
  }
  log_line(log(), 10, "%s::detener()=> wait de thr_count()=%d\n", n.c_str(), static_cast<int>(thr_count()));
  wait();
  log_line(log(), 10, "%s::detener()=> fin\n", n.c_str());
  return 0;
}

bool WriterHost::fuera_de_horario() const {
  const int t = segundos_desde_medianoche();
  return t < hora_desde_ || t > hora_hasta_;
}

bool WriterHost::dormir(int ms) {
  const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < limite) {
    if (salir_ || st_wrk::instancia().stop) return false;
    const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    std::this_thread::sleep_for(std::min(resto, std::chrono::milliseconds(kSliceMs)));
  }
  return true;
}

void WriterHost::set_host_address() {
  const std::string n = nombre();
  const int selector = selector_ip_;
  const char* clave = "IP_ZUR_1";
  switch (selector) {
    case 2:
      clave = "IP_ZUR_2";
      log_line(log(), 10, "%s::Ip secundaria es %s", n.c_str(), clave);
      break;
    case 3:
      clave = "IP_ZUR_3";
      log_line(log(), 10, "%s::Ip Tercera es %s", n.c_str(), clave);
      break;
    default:
      log_line(log(), 10, "%s:: Ip principal es %s", n.c_str(), clave);
      break;
  }
  selector_conectado_ = selector >= 1 && selector <= kCentralAddresses ? selector : 1;
  selector_ip_ = selector_conectado_ % kCentralAddresses + 1;
  const std::string host = cfg().get(seccion_.c_str(), clave);
  const std::string clave_puerto = "PORTTARGET_" + std::to_string(indice_);
  const int puerto = cfg().get_int(seccion_.c_str(), clave_puerto.c_str());
  direccion_host_.set(static_cast<u_short>(puerto), host.c_str());
  log_line(log(), 10, "%s::set_host_address=>dir_host=[%s:%d]\n", n.c_str(), host.c_str(), puerto);
}

void WriterHost::shut_down_locked(const char* n, const char* traza_lectura, const char* traza_escritura) {
  const ACE_HANDLE h = socket_.get_handle();
  ACE_OS::shutdown(h, ACE_SHUTDOWN_READ);
  log_line(log(), 300, traza_lectura, n);
  ACE_OS::shutdown(h, ACE_SHUTDOWN_WRITE);
  log_line(log(), 300, traza_escritura, n);
}

int WriterHost::conectar() {
  const std::string nombre_actual = nombre();
  const char* n = nombre_actual.c_str();
  log_line(log(), 10, "%s::conectar()...", n);
  if (fuera_de_horario()) {
    st_wrk::instancia().fuera_horario = 1;
    desconectar();
    return -1;  // reached only when the process-exit hook returns (tests)
  }
  if (st_wrk::instancia().stop) {
    salir_ = true;
    return -1;
  }
  set_host_address();
  {
    // A socket left open by a reader that has since stopped is closed now.
    std::lock_guard<std::mutex> guard(mtx_);
    if (socket_.get_handle() != ACE_INVALID_HANDLE) socket_.close();
  }
  // The connect is bounded by TIMEOUT: an address that drops our packets must
  // not hold the writer (and a stop request) for minutes.
  int segundos = cfg().get_int(seccion_.c_str(), "TIMEOUT");
  if (segundos < 1) segundos = 30;
  ACE_Time_Value limite(segundos);
  ACE_SOCK_Connector conector;
  if (conector.connect(socket_, direccion_host_, &limite) == -1) {
    log_line(log(), 0, "%s::conectar()=>ERROR - host remoto no responde %s", n, texto_error_sistema().c_str());
    log_line(log(), 300, "%s::conectar() RC=-1", n);
    {
      std::lock_guard<std::mutex> guard(mtx_);
      if (socket_.get_handle() != ACE_INVALID_HANDLE) {
        shut_down_locked(n, "%s::conectar() close_reader", "%s::conectar() close_writer");
        if (socket_.close() == -1) {
          log_line(log(), 0, "%s::conectar()=>ERROR %s", n, texto_error_sistema().c_str());
          log_line(log(), 300, "%s::conectar() limpiar errno", n);
        }
        log_line(log(), 300, "%s::conectar() close", n);
      }
      errno = 0;
    }
    conectado_ = false;
    log_line(log(), 300, "%s::conectar() conectado.sesion false", n);
    return -1;
  }
  socket_.disable(ACE_NONBLOCK);
  log_line(log(), 10, "%s::conectar()=>HANDLE=%d Port=%d\n", n, static_cast<int>(socket_.get_handle()),
           direccion_host_.get_port_number());
  apply_socket_options(n);
  char texto[64] = {};
  direccion_host_.get_host_addr(texto, sizeof texto);
  log_line(log(), 10, "%s::conectar()=>conexion establecida REM-DIR=[%s:%d]\n", n, texto,
           direccion_host_.get_port_number());
  com_->set_nombre(n);
  com_->set_socket(&socket_);
  if (cfg().get_int(seccion_.c_str(), "DEBUG_COMM") > 0) com_->set_log(log());
  conectado_ = true;
  return 0;
}

void WriterHost::apply_socket_options(const char* n) {
  const ACE_HANDLE h = socket_.get_handle();
  const char* s = seccion_.c_str();
  SetTcpOption(h, "TCP_SNDBUF", s, cfg(), log());
  SetTcpOption(h, "TCP_RCVBUF", s, cfg(), log());
  const std::string keepalive = cfg().get(s, "TCP_KEEPALIVE", true);
  log_line(log(), 10, "%s::conectar()=>TCP_KEEPALIVE=%s\n", n, keepalive.c_str());
  if (std::atoi(keepalive.c_str()) != 0) SetKeepaliveOptions(h, s, cfg(), log());
  static const char* const kOpciones[] = {"TCP_NODELAY", "TCP_KEEPIDLE", "TCP_KEEPINTVL", "TCP_KEEPCNT"};
  for (const char* opcion : kOpciones) {
    const std::string valor = cfg().get(s, opcion, true);
    if (std::atoi(valor.c_str()) != 0) {
      SetTcpOption(h, opcion, s, cfg(), log());
    } else {
      log_line(log(), 10, "%s::conectar()=>sin %s=%s\n", n, opcion, valor.c_str());
    }
  }
  int rcv = 0, snd = 0;
  platform::get_socket_option(h, platform::SocketOption::ReceiveBuffer, &rcv);
  platform::get_socket_option(h, platform::SocketOption::SendBuffer, &snd);
  log_line(log(), 10, "%s::conectar()=>SO_RCVBUF=%d\n", n, rcv);
  log_line(log(), 10, "%s::conectar()=>SO_SNDBUF=%d\n", n, snd);
}

int WriterHost::desconectar() {
  const std::string nombre_actual = nombre();
  const char* n = nombre_actual.c_str();
  log_line(log(), 10, "%s::desconectar()...", n);
  {
    std::lock_guard<std::mutex> guard(mtx_);
    log_line(log(), 300, "%s::desconectar()=>>mtx_aquire ...\n", n);
    if (socket_.get_handle() != ACE_INVALID_HANDLE) {
      shut_down_locked(n, "%s::desconectar()=>>close_reader ...\n", "%s::desconectar()=>>close_writer ...\n");
      // While a reader lives the descriptor stays open (shut down, so the
      // reader's read returns): closing it now could let another connection
      // reuse the number under the reader. stop_reader closes it.
      if (!reader_) {
        socket_.close();
        log_line(log(), 300, "%s::desconectar()=>>close ...\n", n);
      }
    }
    conectado_ = false;
    sesion_lista_ = false;
    log_line(log(), 300, "%s::desconectar()=>>mtx release ...\n", n);
  }
  despertar_cola(msg_queue(), log(), n);
  log_line(log(), 10, "%s::desconectar()=>FIN", n);
  if (st_wrk::instancia().fuera_horario) {
    log_line(log(), 0, "WriterHost::desconectar...fuera de horario. Se reinicia\n");
    terminar_proceso(-1);
  }
  if (!acceptor_1_) activo_ = false;
  return 0;
}

void WriterHost::stop_reader(bool trazar) {
  ReaderHost* reader = nullptr;
  {
    std::lock_guard<std::mutex> guard(mtx_);
    reader = reader_.get();
  }
  if (!reader) return;
  const std::string n = nombre();
  if (trazar) log_line(log(), 300, "%s::svc()=>>reader detener ...\n", n.c_str());
  // The reader stays registered while it stops, so that a desconectar from
  // another thread meanwhile still leaves the descriptor open under it.
  reader->detener();
  std::unique_ptr<ReaderHost> terminado;
  {
    std::lock_guard<std::mutex> guard(mtx_);
    terminado = std::move(reader_);
    if (!conectado_ && socket_.get_handle() != ACE_INVALID_HANDLE) {
      socket_.close();
      log_line(log(), 300, "%s::desconectar()=>>close ...\n", n.c_str());
    }
  }
  if (trazar) log_line(log(), 300, "%s::svc()=>>reader delete ...\n", n.c_str());
  terminado.reset();
  if (trazar) log_line(log(), 300, "%s::svc()=>>reader =0 ...\n", n.c_str());
}

int WriterHost::send_block(const char* datos, int len, bool latido) {
  const std::string n = nombre();
  com_->set_puntero(datos, len, 0);
  com_->set_modo_compresion('0');
  com_->set_modo_cifrado('0');
  com_->set_log(log());
  const int rc = com_->enviar(1, cfg().get_int(seccion_.c_str(), "TIMEOUT"));
  if (rc < 1) {
    log_line(log(), 0, "%s::svc()=>ERROR enviando a HOST", n.c_str());
    desconectar();
    log_line(log(), 300, "%s::svc()=>>desconectar 8 ...\n", n.c_str());
    stop_reader(true);
    if (latido) desconectado_ = true;
    return -1;
  }
  log_line(log(), 10, "%s::svc()=>envio OK (RC=%d, H=%d)", n.c_str(), rc, static_cast<int>(socket_.get_handle()));
  return 0;
}

int WriterHost::presentarse(const unsigned char* datos, size_t largo) {
  const std::string nombre_actual = nombre();
  const char* n = nombre_actual.c_str();
  unsigned char primermsj[10] = {};
  std::memcpy(primermsj, datos, std::min(largo, sizeof primermsj));
  const std::string fecha = host_session::presentation_timestamp();
  char codigo[5] = {};
  ebcdic_a_ascii(primermsj + 5, codigo, 4);
  log_line(log(), 50, "presentarse: mercado-agente %4s, fecha %s\n", codigo, fecha.c_str());
  std::string mensaje = host_session::build_presentation(codigo, fecha, st_wrk::instancia().verinfo, nro_sesion_);
  if (log() && log()->getNivel() >= 400) log()->volcar(400, 0, mensaje.data(), static_cast<int>(mensaje.size()), 0);
  ascii_a_ebcdic(mensaje.data(), &mensaje[0], static_cast<int>(mensaje.size()));
  log_line(log(), 50, "%s::svc()=>>set buffer presentacion ...\n", n);
  com_->set_puntero(mensaje.data(), static_cast<int>(mensaje.size()), 0);
  com_->set_modo_compresion('0');
  com_->set_modo_cifrado('0');
  com_->set_log(log());
  const int rc = com_->enviar(1, cfg().get_int(seccion_.c_str(), "TIMEOUT"));
  if (rc > 0) {
    log_line(log(), 50, "%s::svc()=>envio OK mensaje 0007 (RC=%d, H=%d)", n, rc,
             static_cast<int>(socket_.get_handle()));
    log_line(log(), 300, "%s::svc()=>>delete buffer.ptr ...\n", n);
    return 0;
  }
  log_line(log(), 0, "%s::svc()=>ERROR enviando a HOST MANEJO COMPRESION", n);
  desconectar();
  log_line(log(), 300, "%s::svc()=>>desconectar 4 ...\n", n);
  stop_reader(true);
  return -1;
}

int WriterHost::tomar_bloque(ACE_Message_Block*& mb) {
  using Clock = std::chrono::steady_clock;
  const bool con_latido = latido_seg_ > 0;
  const Clock::time_point latido = Clock::now() + std::chrono::seconds(latido_seg_);
  for (;;) {
    // Short slices: the queue's wake-up (deactivate, pulse, activate) can be
    // missed by a waiter that gets the lock only after the re-activation, so
    // the flags are looked at again after every slice.
    ACE_Time_Value limite = ACE_OS::gettimeofday() + ACE_Time_Value(0, 250 * 1000);
    if (msg_queue()->dequeue_head(mb, &limite) != -1) return 0;
    if (errno != EWOULDBLOCK) return -1;
    if (con_latido && Clock::now() >= latido) {
      errno = EWOULDBLOCK;
      return -1;
    }
    if (salir_ || !activo_ || !conectado_ || st_wrk::instancia().stop) {
      errno = ESHUTDOWN;
      return -1;
    }
  }
}
