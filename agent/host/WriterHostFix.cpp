#include "agent/host/WriterHostFix.h"

#include <ace/OS_NS_sys_socket.h>
#include <ace/SOCK_Connector.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "agent/codec/texto.h"
#include "agent/config/Configuracion.h"
#include "agent/host/ReaderHostFix.h"
#include "agent/host/log_line.h"
#include "agent/host/mensajes.h"
#include "agent/host/tcp_opciones.h"
#include "agent/service/st_wrk.h"
#include "platform/sockets.h"

namespace {

constexpr int kSliceMs = 100;
constexpr int kCentralAddresses = 3;
constexpr int kSecondsPerDay = 86400;

Configuracion& cfg() { return *st_wrk::instancia().cfg; }

}  // namespace

WriterHostFix::WriterHostFix(const char* nombre, int indice, bool esMCAS, const char* seccion, QOL::Com_TCP* com)
    : com_(com),
      base_(nombre ? nombre : "WriterHostFix"),
      nombre_(base_),
      indice_(indice),
      esMCAS_(esMCAS),
      seccion_(seccion ? seccion : "ZURBEX"),
      log_(st_wrk::instancia().log) {
  if (!com_) com_.reset(new QOL::Com_TCP(QOL::Com::CLIENTE));
}

WriterHostFix::~WriterHostFix() {
  if (thr_count() > 0) detener();
  wait();
  stop_reader(false);
  {
    std::lock_guard<std::mutex> guard(mtx_);
    if (socket_.get_handle() != ACE_INVALID_HANDLE) {
      ACE_OS::shutdown(socket_.get_handle(), ACE_SHUTDOWN_BOTH);
      socket_.close();
    }
  }
  const std::string n = nombre();
  log_line(log(), 10, "%s::~%s=>delete com", n.c_str(), n.c_str());
  com_->set_log(nullptr);
  com_.reset();
}

std::string WriterHostFix::nombre() const {
  std::lock_guard<std::mutex> guard(nombre_lock_);
  return nombre_;
}

int WriterHostFix::segundos_hasta_apertura(int ahora, int hora_desde) {
  return ahora < hora_desde ? hora_desde - ahora : hora_desde + kSecondsPerDay - ahora;
}

int WriterHostFix::informar_conectado(int rol) {
  log_line(log(), 15, "%s::informar_conectado(%c)", nombre().c_str(), letra_rol(rol));
  return 0;
}

int WriterHostFix::informar_desconectado(int rol) {
  log_line(log(), 15, "%s::informar_desconectado(%c)", nombre().c_str(), letra_rol(rol));
  return 0;
}

int WriterHostFix::asignar_id(int id) {
  id_ = id;
  std::lock_guard<std::mutex> guard(nombre_lock_);
  nombre_ = base_ + std::to_string(id);
  return 0;
}

int WriterHostFix::puerto_local() {
  std::lock_guard<std::mutex> guard(mtx_);
  return reader_ ? reader_->puerto_local() : 0;
}

int WriterHostFix::iniciar() {
  log_line(log(), 10, "%s::iniciar()...", nombre().c_str());
  salir_ = false;
  if (activate(THR_NEW_LWP | THR_JOINABLE, 1) == -1) {
    log_line(log(), 0, "%s::iniciar()=>problemas iniciando thread", nombre().c_str());
    return -1;
  }
  esperar_hilo();
  return 0;
}

int WriterHostFix::close() {
  log_line(log(), 15, "%s::close()", nombre().c_str());
  return detener();
}

int WriterHostFix::close(u_long) { return 0; }

int WriterHostFix::detener() {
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

bool WriterHostFix::fuera_de_horario() const {
  const int t = segundos_desde_medianoche();
  return t < hora_desde_ || t > hora_hasta_;
}

bool WriterHostFix::dormir(int ms) {
  const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < limite) {
    if (salir_ || st_wrk::instancia().stop) return false;
    const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    std::this_thread::sleep_for(std::min(resto, std::chrono::milliseconds(kSliceMs)));
  }
  return true;
}

void WriterHostFix::set_host_address() {
  const std::string n = nombre();
  const int selector = selector_ip_;
  static const char* const kClaves[] = {"IP_ZUR_1", "IP_ZUR_2", "IP_ZUR_3"};
  selector_conectado_ = selector >= 1 && selector <= kCentralAddresses ? selector : 1;
  const char* clave = kClaves[selector_conectado_ - 1];
  if (selector_conectado_ == 2) {
    log_line(log(), 10, "%s::Ip secundaria es %s", n.c_str(), clave);
  } else if (selector_conectado_ == 3) {
    log_line(log(), 10, "%s::Ip Tercera es %s", n.c_str(), clave);
  } else {
    log_line(log(), 10, "%s:: Ip principal es %s", n.c_str(), clave);
  }
  selector_ip_ = selector_conectado_ % kCentralAddresses + 1;
  const std::string host = cfg().get(seccion_.c_str(), clave);
  const std::string clave_puerto = "PORTTARGET_" + std::to_string(indice_);
  const int puerto = cfg().get_int(seccion_.c_str(), clave_puerto.c_str());
  direccion_host_.set(static_cast<u_short>(puerto), host.c_str());
  log_line(log(), 10, "%s::set_host_address=>dir_host=[%s:%d]\n", n.c_str(), host.c_str(), puerto);
}

void WriterHostFix::shut_down_locked(const char* n) {
  const ACE_HANDLE h = socket_.get_handle();
  ACE_OS::shutdown(h, ACE_SHUTDOWN_READ);
  log_line(log(), 300, "%s::desconectar()=>>close_reader ...\n", n);
  ACE_OS::shutdown(h, ACE_SHUTDOWN_WRITE);
  log_line(log(), 300, "%s::desconectar()=>>close_writer ...\n", n);
}

int WriterHostFix::conectar() {
  const std::string nombre_actual = nombre();
  const char* n = nombre_actual.c_str();
  log_line(log(), 10, "%s::conectar()...", n);
  if (st_wrk::instancia().fuera_horario) return -1;
  set_host_address();
  {
    std::lock_guard<std::mutex> guard(mtx_);
    if (socket_.get_handle() != ACE_INVALID_HANDLE) socket_.close();
  }
  // Bounded by TIMEOUT, so that an address that drops our packets cannot hold
  // the writer (and a stop request) for minutes.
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
        ACE_OS::shutdown(socket_.get_handle(), ACE_SHUTDOWN_BOTH);
        socket_.close();
        log_line(log(), 300, "%s::conectar() close", n);
      }
      errno = 0;
    }
    conectado_ = false;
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

void WriterHostFix::apply_socket_options(const char* n) {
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
}

int WriterHostFix::desconectar() {
  const std::string nombre_actual = nombre();
  const char* n = nombre_actual.c_str();
  log_line(log(), 10, "%s::desconectar()...", n);
  {
    std::lock_guard<std::mutex> guard(mtx_);
    if (socket_.get_handle() != ACE_INVALID_HANDLE) {
      shut_down_locked(n);
      // While a reader lives the descriptor stays open (shut down, so its read
      // returns): closing it now could let another connection reuse the
      // number under the reader. stop_reader closes it.
      if (!reader_) {
        socket_.close();
        log_line(log(), 300, "%s::desconectar()=>>close ...\n", n);
      }
    }
    conectado_ = false;
    sesion_lista_ = false;
  }
  despertar_cola(msg_queue(), log(), n);
  log_line(log(), 10, "%s::desconectar()=>bajando escuchas", n);
  log_line(log(), 10, "%s::desconectar()=>FIN", n);
  if (!acceptor_1_) activo_ = false;
  return 0;
}

void WriterHostFix::stop_reader(bool trazar) {
  std::unique_ptr<ReaderHostFix> reader;
  {
    std::lock_guard<std::mutex> guard(mtx_);
    reader = std::move(reader_);
  }
  if (!reader) return;
  const std::string n = nombre();
  if (trazar) log_line(log(), 300, "%s::svc()=>>reader detener ...\n", n.c_str());
  reader->detener();
  reader.reset();
  if (trazar) log_line(log(), 300, "%s::svc()=>>reader =0 ...\n", n.c_str());
  std::lock_guard<std::mutex> guard(mtx_);
  if (!conectado_ && socket_.get_handle() != ACE_INVALID_HANDLE) socket_.close();
}

int WriterHostFix::send_block(const char* datos, int len) {
  const std::string n = nombre();
  const int timeout = cfg().get_int(seccion_.c_str(), "TIMEOUT");
  std::printf("antes timeout \n");
  std::printf("vlog desde el cfgs %d  \n", timeout);
  std::fflush(stdout);
  com_->set_puntero(datos, len, 0);
  com_->set_modo_compresion('0');
  com_->set_modo_cifrado('0');
  const int rc = com_->enviar(1, timeout);
  if (rc < 1) {
    log_line(log(), 0, "%s::svc()=>ERROR enviando a HOST", n.c_str());
    desconectar();
    stop_reader(true);
    return -1;
  }
  log_line(log(), 10, "%s::svc()=>envio OK (RC=%d, H=%d)", n.c_str(), rc, static_cast<int>(socket_.get_handle()));
  return 0;
}
