#include "agent/local/LocalReaderFix.h"

#include <ace/OS_NS_sys_socket.h>

#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "agent/codec/texto.h"
#include "agent/config/Configuracion.h"
#include "agent/host/log_line.h"
#include "agent/host/mensajes.h"
#include "agent/local/registro.h"
#include "agent/local/registro_fix.h"
#include "agent/service/st_wrk.h"

namespace {

constexpr int kGoOn = 1;
constexpr int kDefaultLeadInSeconds = 30;
constexpr int kDefaultQueueSeconds = 30;
constexpr int kSliceMs = 100;
constexpr int kNotReadyPauseMs = 1000;

}  // namespace

LocalReaderFix::LocalReaderFix(interface_msg_queue* cola_host, const ACE_HANDLE* socket, int rol,
                               interface_conexion* conexion_host, interface_msg_queue* cola_local, int id)
    : cola_host_(cola_host),
      socket_(socket),
      rol_(rol),
      conexion_host_(conexion_host),
      cola_local_(cola_local),
      id_(id),
      nombre_("LocalReaderFix" + std::to_string(id)) {}

LocalReaderFix::~LocalReaderFix() {
  log_line(st_wrk::instancia().log, 10, "%s::~%s", nombre_.c_str(), "LocalReaderFix");
  detener();
}

int LocalReaderFix::iniciar() {
  if (activate(THR_NEW_LWP | THR_JOINABLE, 1) == -1) {
    log_line(st_wrk::instancia().log, 0, "%s::iniciar()=>ERROR ACTIVANDO THREAD %s\n", nombre_.c_str(),
             texto_error_sistema().c_str());
    return -1;
  }
  esperar_hilo();
  return 0;
}

int LocalReaderFix::detener() {
  QOL::qolLog* log = st_wrk::instancia().log;
  log_line(log, 10, "%s::detener()=>%d\n", nombre_.c_str(), static_cast<int>(thr_count()));
  if (thr_count() > 0) {
    detenido_ = true;
    ACE_OS::shutdown(*socket_, ACE_SHUTDOWN_READ);
  }
  wait();
  log_line(log, 10, "%s::detener()=>fin\n", nombre_.c_str());
  return 0;
}

int LocalReaderFix::svc() {
  st_wrk& w = st_wrk::instancia();
  QOL::qolLog* log = w.log;
  const char* n = nombre_.c_str();
  log_line(log, 10, "%s::svc()\n", n);
  hilo_activado();
  Configuracion& cfg = *w.cfg;
  const char* seccion = w.producto.c_str();
  const int timeout = cfg.get_int(seccion, "TIMEOUT");
  const ACE_Time_Value plazo_cabecera(timeout > 0 ? 5 * timeout : kDefaultLeadInSeconds);
  const int time_queue = cfg.get_int(seccion, "TIME_QUEUE");
  const int plazo_cola = time_queue > 0 ? time_queue : kDefaultQueueSeconds;

  int resultado = 0;
  while (!detenido_) {
    if (w.fuera_horario) {
      log_line(log, 0, "%s::svc()=>salir thread fuera horario", n);
      detenido_ = true;
      break;
    }
    while (!detenido_ && !w.fuera_horario && conexion_host_->listo()) {
      const int r = mensaje(log, plazo_cabecera, plazo_cola);
      if (r != kGoOn) {
        resultado = r;
        detenido_ = true;
      }
    }
    if (detenido_) break;
    log_line(log, 300, "%s::svc()=>SALE NO ESTA CONECTADO\n", n);
    // One second, in slices, so that a stop is seen at once.
    for (int hecho = 0; hecho < kNotReadyPauseMs && !detenido_ && !w.stop; hecho += kSliceMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
    if (w.stop) detenido_ = true;
  }
  return fin(log, plazo_cola, resultado);
}

int LocalReaderFix::mensaje(QOL::qolLog* log, const ACE_Time_Value& plazo_cabecera, int plazo_cola) {
  const char* n = nombre_.c_str();
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[record_layout::kFixMaxMessage]);
  if (!buffer) {
    log_line(log, 0, "%s::Svc() badalloc Error new 10k %s\n", n, "sin memoria");
    return -1;
  }
  st_wrk& w = st_wrk::instancia();
  int es_bloque = 0;
  int resultado = 0;
  // es_bloque is not looked at: a block from a FIX client goes on as it came.
  const int r = REG_ReadFix(buffer.get(), *socket_, &plazo_cabecera, es_bloque, resultado, n, w.producto.c_str(),
                            *w.cfg, log);
  if (r == 0) {
    log_line(log, 0, "%s::svc()=>Desconexion\n", n);
    return -1;
  }
  if (r < 0) {
    log_line(log, 0, "%s::svc()=>ERROR (%d) LEYENDO REGISTRO ZUR\n", n, r);
    return -1;
  }
  ACE_Message_Block* mb = crear_bloque(ACE_Message_Block::MB_DATA, buffer.get(), static_cast<size_t>(r));
  if (!mb) {
    log_line(log, 0, "%s::Svc() badalloc Error new Mb4 %s\n", n, "sin memoria");
    return -1;
  }
  w.marcar_actividad();
  buffer.reset();
  if (detenido_) {
    mb->release();
    return -1;
  }
  if (!conexion_host_->listo()) {
    log_line(log, 0, "Sin conexion ");
    mb->release();
    return -3;
  }
  cola_mensajes* cola = cola_host_->getMsgQueue();
  log_line(log, 10, "%s::svc()=>encolando (%d)\n", n, r);
  log_line(log, 10, "%s::svc()=>Q-HOST=> Count=%d, Bytes=%d", n, static_cast<int>(cola->message_count()),
           static_cast<int>(cola->message_bytes()));
  const ACE_Time_Value plazo = plazo_desde_ahora(plazo_cola);
  if (encolar(cola, mb, &plazo) == -1) {
    log_line(log, 0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA HOST\n", n);
    return -1;
  }
  return kGoOn;
}

int LocalReaderFix::fin(QOL::qolLog* log, int plazo_cola, int resultado) {
  const char* n = nombre_.c_str();
  log_line(log, 10, "%s::svc()=>saliendo...", n);
  ACE_OS::shutdown(*socket_, ACE_SHUTDOWN_READ);
  cola_mensajes* cola = cola_host_->getMsgQueue();
  if (resultado != -3 && conexion_host_->listo()) {
    const ACE_Time_Value plazo = plazo_desde_ahora(plazo_cola);
    ACE_Message_Block* mb = crear_bloque(READERERROR, nullptr, 0);
    if (!mb) {
      log_line(log, 0, "%s::Svc() badalloc Error new mb6 %s\n", n, "sin memoria");
    } else if (encolar(cola, mb, &plazo) != 0) {
      log_line(log, 0, "%s::svc()=>ERROR ENCOLANDO DIAGNOSTICO PARA HOST %s\n", n, texto_error_sistema().c_str());
    }
  }
  // The hang-up waits for room, but not for ever: a host writer that has gone
  // no longer drains its queue.
  ACE_Message_Block* mb = crear_bloque(ACE_Message_Block::MB_HANGUP, nullptr, 0);
  const ACE_Time_Value plazo = plazo_desde_ahora(plazo_cola);
  if (!mb) {
    log_line(log, 0, "%s::Svc() badalloc Error new mb7 %s\n", n, "sin memoria");
  } else if (encolar(cola, mb, &plazo) == 0) {
    log_line(log, 0, "%s::svc()=>ENCOLANDO HANGUP AL WRITER-HOST\n", n);
  } else {
    log_line(log, 0, "%s::svc()=>ERROR ENCOLANDO HANGUP AL WRITER-LOCAL\n", n);
  }
  log_line(log, 10, "%s::svc()=> FIN", n);
  return resultado;
}
