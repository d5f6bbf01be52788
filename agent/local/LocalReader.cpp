#include "agent/local/LocalReader.h"

#include <ace/OS_NS_unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"
#include "agent/relay/block_packing.h"
#include "agent/relay/direct_send.h"
#include "agent/relay/queue_messages.h"
#include "agent/relay/receive_buffer.h"
#include "agent/relay/record_cutter.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/record_stream_read.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"

namespace {

// The loop's own answer "go on with the next turn"; every other value ends
// the session with that result (0, -1, -3).
constexpr int kSigue = 1;
// Read succeeded: cut what is held now.
constexpr int kCortar = 2;

constexpr size_t kCortarAntesDeLeer = 3000;
constexpr int kPausaListoMs = 10;
constexpr int kPlazoColaPorOmision = 30;

using Reloj = std::chrono::steady_clock;

}  // namespace

// Working state of one session's thread. Bytes read but not yet handed on are
// held at the front of `datos`; a read never asks for more than the free part,
// so nothing is dropped or split whatever one read brings.
struct LocalReader::Sesion {
  QOL::qolLog* log = nullptr;
  int tmax_ms = 100;
  size_t mmax = 50000;
  int plazo_cola = kPlazoColaPorOmision;
  bool esMCAS = false;

  ReceiveBuffer datos;
  size_t held = 0;
  bool primer = true;
  bool modo_bloque = false;

  std::vector<unsigned char> bloque;
  bool espera = false;
  Reloj::time_point inicio_espera;
  bool clave_cargada = false;
  Compresion_Pool compresion;
  Cifrado_Pool cifrado;
  empaque::PackingHint packing;
};

LocalReader::LocalReader(interface_msg_queue* cola_host, const ACE_HANDLE* socket, int rol,
                         interface_conexion* conexion_host, interface_msg_queue* cola_local, int indice, int id,
                         SharedSettings settings)
    : LocalReaderBase("LocalReader", cola_host, socket, rol, conexion_host, cola_local, id, std::move(settings)),
      indice_(indice),
      direct_(dynamic_cast<DirectSend*>(conexion_host)) {}

LocalReader::~LocalReader() { detener_al_destruir(); }

bool LocalReader::cancelado() const { return detenido_ || st_wrk::instancia().stop; }

int LocalReader::svc() {
  hilo_activado();
  st_wrk& w = st_wrk::instancia();
  const Settings& settings = *settings_;
  const int plazo_cola = settings.time_queue;
  std::unique_ptr<Sesion> s(new (std::nothrow) Sesion);
  if (!s) {
    log_line(w.log, 0, "%s::Svc() badalloc ERROR new Sesion\n", nombre_.c_str());
    detenido_ = true;
    return fin(w.log, plazo_cola > 0 ? plazo_cola : kPlazoColaPorOmision, -1);
  }
  s->log = w.log;
  s->plazo_cola = plazo_cola > 0 ? plazo_cola : kPlazoColaPorOmision;
  s->tmax_ms = std::max(0, settings.tmax);
  s->mmax = static_cast<size_t>(std::max(1, settings.mmax));
  log_line(s->log, 300, "%s::svc()\n", nombre_.c_str());
  log_line(s->log, 300, "%s::svc()=>ROL=%c indice=%d cola local=%p\n", nombre_.c_str(), letra_rol(rol_), indice_,
           static_cast<void*>(cola_local_));
  log_line(s->log, 300, "%s::svc() espera max=%d, MMax=%d.\n", nombre_.c_str(), s->tmax_ms, static_cast<int>(s->mmax));
  if (settings.rol == "MCAS") {
    log_line(s->log, 300, "%s::svc() esMCAS.\n", nombre_.c_str());
    s->esMCAS = true;
  }
  // Twice MMAX as the rules ask, and never less than two of the largest
  // records, so that an incomplete record always leaves room to read.
  s->datos.allocate(std::max(2 * s->mmax, static_cast<size_t>(2 * record_layout::kMaxRecordSize)));
  s->bloque.reserve(s->mmax);

  int r;
  while ((r = turno(*s)) == kSigue) {
  }
  return fin(s->log, s->plazo_cola, r);
}

int LocalReader::turno(Sesion& s) {
  st_wrk& w = st_wrk::instancia();
  if (detenido_) return 0;
  if (!conexion_host_->listo()) {
    // Nothing is read from the client until the host side is ready.
    if (w.stop) return 0;
    ACE_OS::sleep(ACE_Time_Value(0, 1000 * (kPausaListoMs)));
    return kSigue;
  }
  mark_reading_started();
  s.modo_bloque = s.esMCAS && sesion().respuesta_msj7;
  log_line(s.log, 10, "%s::svc()=>copia de reg temp al blq... %d", nombre_.c_str(), static_cast<int>(s.held));

  if (s.modo_bloque) {
    if (s.bloque.size() >= s.mmax) {
      log_line(s.log, 10, "%s::svc()=>supero max bloque.. %d", nombre_.c_str(), static_cast<int>(s.bloque.size()));
      return enviar_bloque(s);
    }
    const Reloj::time_point ahora = Reloj::now();
    if (!s.espera) {
      log_line(s.log, 100, "%s::svc()=>comienza espera mmax.. %d", nombre_.c_str(), s.tmax_ms);
      s.espera = true;
      s.inicio_espera = ahora;
    } else {
      log_line(s.log, 300, "%s::svc()=>esMCAS calculo tstop..\n", nombre_.c_str());
      const auto pasado = std::chrono::duration_cast<std::chrono::milliseconds>(ahora - s.inicio_espera).count();
      if (pasado < s.tmax_ms) {
        log_line(s.log, 100, "%s::svc()=>nueva espera.. To%d", nombre_.c_str(), static_cast<int>(s.tmax_ms - pasado));
      } else {
        log_line(s.log, 100, "%s:svc()=>supero el tiempo espera mmax.. To%d", nombre_.c_str(),
                 static_cast<int>(pasado));
        if (!s.bloque.empty()) {
          log_line(s.log, 300, "%s::svc()=>regresa a RegTemp inicio =%d..\n", nombre_.c_str(),
                   static_cast<int>(s.held));
          return enviar_bloque(s);
        }
        log_line(s.log, 300, "%s::svc()=>esMCNG bloqueLen==0 espera =0..\n", nombre_.c_str());
        s.inicio_espera = ahora;
      }
    }
  }

  const int leido = leer(s);
  if (leido != kCortar) return leido;
  if (s.primer) {
    // The agent code sits at bytes 4..7: wait for them.
    if (s.held < 8) return kSigue;
    const int rc = enviar_primermsj(s);
    if (rc != kSigue) return rc;
  }
  return s.modo_bloque ? cortar_en_bloque(s) : cortar_registros(s);
}

int LocalReader::leer(Sesion& s) {
  if (s.held >= kCortarAntesDeLeer) {
    // Cut first when the held bytes start with something whole; an
    // incomplete record needs the read whatever its size.
    RecordCutter cutter(s.datos.data(), s.held, record_layout::kHeaderSize);
    const CutUnit primera = cutter.next();
    if (primera.is_unit() || primera.kind == CutKind::FramingError) return kCortar;
  }

  ACE_Time_Value plazo;
  const bool con_plazo = s.modo_bloque && !s.bloque.empty();
  if (con_plazo) {
    const auto pasado = std::chrono::duration_cast<std::chrono::milliseconds>(Reloj::now() - s.inicio_espera).count();
    plazo = ACE_Time_Value(0, 1000 * (std::max<long>(0, s.tmax_ms - pasado)));
  }
  int resultado = 0;
  const int r = REGZUR_Read(s.datos.data() + s.held, socket_, resultado, con_plazo ? &plazo : nullptr, nombre_.c_str(),
                            !con_plazo, s.datos.size() - s.held, s.log);
  if (r == record_layout::kHeaderSize || (r == 1 && s.held > 0)) {
    // Five bytes (a heartbeat too, when it follows held bytes) join the held
    // ones and are cut with them: they may complete a record, which then goes
    // at once; what is still incomplete waits for the next read.
    s.held += record_layout::kHeaderSize;
    return kCortar;
  }
  if (r == 1) return kSigue;  // a heartbeat on its own: not data
  if (r == -2) {
    log_line(s.log, 100, "%s=>TIMEOUT EN Lectura ..REINTENTANDO\n", nombre_.c_str());
    return kSigue;
  }
  if (r == 0) {
    log_line(s.log, 0, "%s::svc()=>ERROR Desconexion\n", nombre_.c_str());
    // A client that closes after sending still gets its last records through.
    if (!detenido_) vaciar_al_cerrar(s);
    detenido_ = true;
    return -1;
  }
  if (r < 0) {
    log_line(s.log, 0, "%s::svc()=>ERROR (%d) LEYENDO REGISTRO ZUR\n", nombre_.c_str(), r);
    detenido_ = true;
    return -1;
  }
  s.held += static_cast<size_t>(r);
  return kCortar;
}

int LocalReader::enviar_primermsj(Sesion& s) {
  const unsigned char* d = s.datos.data();
  const char* n = nombre_.c_str();
  log_line(s.log, 0, "%s::svc()=>Primermsj\n", n);
  if (s.log) s.log->volcar(0, 1, d, static_cast<int>(std::min<size_t>(31, s.held)), 0);
  const std::array<unsigned char, 10> msj = armar_primermsj(d);
  char largo[5] = {}, agente[5] = {};
  ebcdic_a_ascii(msj.data(), largo, 4);
  ebcdic_a_ascii(msj.data() + 5, agente, 4);
  log_line(s.log, 0, "%s::svc()=>Primermsj inicializa largom %s\n", n, largo);
  log_line(s.log, 0, "%s::svc()=>Primermsj transform ASCII\n", n);
  log_line(s.log, 0, "%s::svc()=>Primermsj EBCDICTOASCII agente %s\n", n, agente);
  log_line(s.log, 0, "%s::svc()=>Primermsj copia largo %s\n", n, largo);
  log_line(s.log, 0, "%s::svc()=>Primermsj copia agente %s\n", n, agente);
  if (encolar_registro(msj.data(), msj.size()) != 0) {
    log_line(s.log, 0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA HOST Primermsj\n", n);
    detenido_ = true;
    return -1;
  }
  log_line(s.log, 100, "%s::svc()=>Envio al WriterHost Primermsj\n", n);
  s.primer = false;
  return kSigue;
}

int LocalReader::cortar_registros(Sesion& s) {
  // Every whole record goes at once, however short; only an incomplete
  // record or header waits for more bytes. The records of one read reach the
  // host writer in one hand-off, each in a block of its own.
  BlockList list(cola_host_->getMsgQueue());
  RecordCutter cutter(s.datos.data(), s.held, record_layout::kHeaderSize);
  CutUnit unit = cutter.next();
  uint64_t registros = 0, bytes = 0;
  for (; unit.is_unit(); unit = cutter.next()) {
    log_line(s.log, 10, "%s::Svc() indice=%d, largo=%d, Length %d\n", nombre_.c_str(), static_cast<int>(unit.offset),
             static_cast<int>(unit.size), static_cast<int>(s.held));
    if (unit.kind == CutKind::Heartbeat) continue;
    ++registros;
    bytes += unit.size;
    mark_record_received();
    if (!list.add(s.datos.data() + unit.offset, unit.size)) {
      log_line(s.log, 0, "%s::svc() badalloc ERROR new MB_DATA\n", nombre_.c_str());
      detenido_ = true;
      return -1;
    }
  }
  // What came before a broken frame still goes.
  if (!list.empty() && hand_over(list, true, true) != 0) {
    log_line(s.log, 0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA HOST\n", nombre_.c_str());
    detenido_ = true;
    return -1;
  }
  if (const auto status = sesion().status(); registros > 0 && status) status->count_to_host(registros, bytes);
  if (unit.kind == CutKind::FramingError) {
    log_line(s.log, 0, ZUR_FRAMING_ERROR_LINE, nombre_.c_str(), static_cast<int>(unit.size),
             static_cast<int>(unit.size));
    detenido_ = true;
    return -1;
  }
  std::memmove(s.datos.data(), s.datos.data() + unit.offset, s.held - unit.offset);
  s.held -= unit.offset;
  return kSigue;
}

int LocalReader::cortar_en_bloque(Sesion& s) {
  if (s.log && s.log->getNivel() >= 99) s.log->volcar(99, 1, s.datos.data(), static_cast<int>(s.held), 0);
  // Every whole record held goes into a block now: one left behind a full
  // block would wait for the client's next bytes, for ever if none come.
  for (;;) {
    RecordCutter cutter(s.datos.data(), s.held, record_layout::kHeaderSize);
    size_t usado = 0;
    bool lleno = false;
    uint64_t registros = 0, bytes = 0;
    CutUnit unit = cutter.next();
    for (; unit.is_unit(); unit = cutter.next()) {
      if (unit.kind == CutKind::Record) {
        // A record that would take the block past MMAX opens the next one.
        if (!s.bloque.empty() && s.bloque.size() + unit.size > s.mmax) {
          lleno = true;
          break;
        }
        mark_record_received();
        s.bloque.insert(s.bloque.end(), s.datos.begin() + unit.offset, s.datos.begin() + unit.offset + unit.size);
        ++registros;
        bytes += unit.size;
      }
      usado = unit.offset + unit.size;
    }
    if (const auto status = sesion().status(); registros > 0 && status) status->count_to_host(registros, bytes);
    if (!lleno && unit.kind == CutKind::FramingError) {
      log_line(s.log, 0, ZUR_FRAMING_ERROR_LINE, nombre_.c_str(), static_cast<int>(unit.size),
               static_cast<int>(unit.size));
      if (!s.bloque.empty()) enviar_bloque(s);
      detenido_ = true;
      return -1;
    }
    std::memmove(s.datos.data(), s.datos.data() + usado, s.held - usado);
    s.held -= usado;
    log_line(s.log, 10, "%s::svc()=> bloque. len=%d\n", nombre_.c_str(), static_cast<int>(s.bloque.size()));
    if (!lleno) return kSigue;
    const int rc = enviar_bloque(s);
    if (rc != kSigue) return rc;
  }
}

int LocalReader::enviar_bloque(Sesion& s) {
  const char* n = nombre_.c_str();
  if (detenido_) return 0;
  if (!conexion_host_->listo()) {
    log_line(s.log, 0, "Sin conexion ");
    detenido_ = true;
    return -3;
  }
  const bool cifrar = sesion().encriptar;
  if (cifrar && !s.clave_cargada) {
    if (empaque::cargar_clave_sesion(
            s.cifrado.cifra(), sesion(), s.plazo_cola, [this] { return cancelado(); }, s.log, n, 100) !=
        empaque::resultado_clave::lista) {
      detenido_ = true;
      return -1;
    }
    s.clave_cargada = true;
  }

  log_line(s.log, 10, "%s::svc()=>ingreso a comprimir.\n", n);
  std::vector<empaque::unidad> unidades;
  const empaque::resultado_empaque rc = empaque::empacar(
      s.bloque.data(), s.bloque.size(), cifrar, s.compresion.comprime(), s.cifrado.cifra(), unidades, &s.packing);
  log_line(s.log, 10, "%s::svc()=>egreso de comprimir.\n", n);
  if (rc == empaque::resultado_empaque::error_cifrado) {
    log_line(s.log, 0, "%s::Svc() ERROR EN CIFRADO\n", n);
    detenido_ = true;
    return -1;
  }
  if (rc == empaque::resultado_empaque::error_compresion) {
    // The records that could not be packed go plain, in their place.
    log_line(s.log, 0, "%s::svc()=>ERROR en compresion.\n", n);
  }
  s.bloque.clear();
  s.espera = false;
  log_line(s.log, 10, "%s::svc()=>limpio variables.\n", n);
  log_line(s.log, 10, "%s::svc()=>inicializo 50k.\n", n);

  cola_mensajes* cola = cola_host_->getMsgQueue();
  BlockList list(cola);
  for (const empaque::unidad& u : unidades) {
    if (cifrar && u.es_bloque) {
      log_line(s.log, 10, "%s::Svc() info luego del cifrado length %u\n", n,
               static_cast<unsigned>(u.bytes.size() - record_layout::kHeaderSize));
    }
    log_line(s.log, 10, "%s::svc()=>ptrdataBloque %d.\n", n, static_cast<int>(u.bytes.size()));
    if (!list.add(u.bytes.data(), u.bytes.size())) {
      log_line(s.log, 0, "%s::svc() badalloc ERROR new MB_DATA\n", n);
      detenido_ = true;
      return -1;
    }
    log_line(s.log, 10, "%s::svc()=>encolando (%d)\n", n, static_cast<int>(u.bytes.size()));
  }
  log_line(s.log, 10, "%s::svc()=>Q-HOST=> Count=%d, Bytes=%d", n, static_cast<int>(cola->message_count()),
           static_cast<int>(cola->message_bytes()));
  // A packed block never waits for room: a full queue ends the session.
  if (hand_over(list, true, false) != 0) {
    log_line(s.log, 0, "%s::svc()=>ERROR ENCOLANDO DATOS PARA HOST\n", n);
    detenido_ = true;
    return -1;
  }
  return kSigue;
}

int LocalReader::vaciar_al_cerrar(Sesion& s) {
  if (!conexion_host_->listo() || s.held == 0) {
    return s.modo_bloque && !s.bloque.empty() ? enviar_bloque(s) : kSigue;
  }
  if (s.primer && s.held >= 8 && enviar_primermsj(s) != kSigue) return -1;
  BlockList list(cola_host_->getMsgQueue());
  RecordCutter cutter(s.datos.data(), s.held, record_layout::kHeaderSize);
  for (CutUnit unit = cutter.next(); unit.is_unit(); unit = cutter.next()) {
    if (unit.kind != CutKind::Record) continue;
    const unsigned char* registro = s.datos.data() + unit.offset;
    if (!s.modo_bloque) {
      if (!list.add(registro, unit.size)) return -1;
      continue;
    }
    if (!s.bloque.empty() && s.bloque.size() + unit.size > s.mmax && enviar_bloque(s) != kSigue) return -1;
    s.bloque.insert(s.bloque.end(), registro, registro + unit.size);
  }
  s.held = 0;
  if (!list.empty() && hand_over(list, true, true) != 0) return -1;
  return s.modo_bloque && !s.bloque.empty() ? enviar_bloque(s) : kSigue;
}

int LocalReader::encolar_registro(const unsigned char* datos, size_t largo) {
  BlockList list(cola_host_->getMsgQueue());
  if (!list.add(datos, largo)) {
    log_line(st_wrk::instancia().log, 0, "%s::svc() badalloc ERROR new MB_DATA\n", nombre_.c_str());
    return -1;
  }
  // Through the queue: the host writer turns the first message into the
  // presentation.
  return hand_over(list, false, true);
}

int LocalReader::hand_over(BlockList& list, bool write_now, bool wait_for_room) {
  st_wrk::instancia().marcar_actividad();
  cola_mensajes* cola = cola_host_->getMsgQueue();
  ACE_Message_Block* blocks = list.take();
  if (write_now && direct_) write_list_now(direct_, cola, blocks);
  if (!blocks) return 0;
  if (direct_) {
    size_t count = 0;
    for (const ACE_Message_Block* mb = blocks; mb; mb = mb->next()) ++count;
    direct_->handing_over(count);
  }
  if (!wait_for_room) {
    const ACE_Time_Value past = ACE_Time_Value::zero;  // an absolute time long past
    if (::enqueue_list(cola, blocks, &past) == 0) return 0;
  } else {
    // Waits for room as long as the session lives, in one-second slices so
    // that a stop or the end of the session is seen.
    for (;;) {
      const ACE_Time_Value plazo = plazo_desde_ahora(1);
      if (::enqueue_list(cola, blocks, &plazo) == 0) return 0;
      if (errno != EWOULDBLOCK || cancelado()) break;
    }
  }
  release_list(cola, blocks);
  return -1;
}
