#include "agent/local/LocalWriterFix.h"

#include <new>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"
#include "agent/local/LocalReaderFix.h"
#include "agent/relay/block_packing.h"
#include "agent/relay/queue_messages.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"

// Working state of the writer's thread.
struct LocalWriterFix::Envio {
  QOL::qolLog* log = nullptr;
  bool clave_cargada = false;
  bool clave_intentada = false;
  std::vector<unsigned char> desempaque;  // the unpacking buffer, one per session
  Compresion_Pool compresion;
  Cifrado_Pool cifrado;
};

LocalWriterFix::LocalWriterFix(int rol, interface_conexion* conexion_host, interface_msg_queue* cola_host, int indice,
                               int /*reservado*/, SharedSettings settings, interface_msg_queue* cola_acceptor,
                               bool esMCAS)
    : LocalWriterBase("LocalWriterFix", rol, conexion_host, cola_host, indice, std::move(settings), cola_acceptor,
                      esMCAS) {}

LocalWriterFix::~LocalWriterFix() { detener_al_destruir(); }

std::unique_ptr<LocalReaderBase> LocalWriterFix::crear_reader(int puerto) {
  try {
    return std::make_unique<LocalReaderFix>(cola_host_, &handle_, rol_, conexion_host_, this, puerto, settings_);
  } catch (const std::bad_alloc& e) {
    log_line(st_wrk::instancia().log, 0, "%s::Svc() badalloc Error new LocalReader %s\n", nombre_.c_str(), e.what());
  }
  return nullptr;
}

int LocalWriterFix::svc() {
  st_wrk& w = st_wrk::instancia();
  const char* n = nombre_.c_str();
  log_line(w.log, 10, "%s::svc()", n);
  if (settings_->host_queue_buffer_high > 0) fijar_marcas_agua(msg_queue(), *settings_, w.log, n);
  hilo_activado();
  std::unique_ptr<Envio> e;
  try {
    e = std::make_unique<Envio>();
    e->desempaque.reserve(kUnpackBuffer);
  } catch (const std::bad_alloc&) {
    e.reset();
  }
  if (!e) {
    log_line(w.log, 0, "%s::Svc() Fallo copia mb \n", n);
    terminar_hilo(w.log);
    return -1;
  }
  e->log = w.log;
  leer_plazos();

  for (;;) {
    log_line(e->log, 10, "%s::svc()=>esperando un mensaje para monitor ROL=%c...\n", n, letra_rol(rol_));
    ACE_Message_Block* mb = nullptr;
    if (!tomar_sin_limite(mb)) break;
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
    const int rc = es_bloque ? write_block(*e, datos, largo) : write_message(datos, largo);
    mb->release();
    if (rc != 0) break;
    log_line(e->log, 10, "%s::svc()=>envio OK \n", n);
    if (reader_->terminado() || w.fuera_horario) break;
  }
  e.reset();  // frees the unpacking buffer
  terminar_hilo(w.log);
  return 0;
}

std::vector<std::pair<size_t, size_t>> LocalWriterFix::cut_records(const unsigned char* datos, size_t largo,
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

int LocalWriterFix::write_block(Envio& e, const unsigned char* datos, size_t largo) {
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
    e.clave_cargada = empaque::cargar_clave_sesion(
                          e.cifrado.cifra(), sesion_, plazo_clave_, [this] { return debe_terminar(); }, e.log, n, 10) ==
                      empaque::resultado_clave::lista;
  }
  const bool descifrar = tipo == record_layout::kBlockCiphered && e.clave_cargada;
  e.desempaque.clear();
  const empaque::resultado_desempaque rc = empaque::desempacar(
      datos, largo, descifrar, kUnpackBuffer, e.compresion.comprime(), e.cifrado.cifra(), e.desempaque);
  if (rc == empaque::resultado_desempaque::latido) return 0;
  if (informar_fallo_desempaque(rc, kUnpackBuffer)) return -1;
  if (e.desempaque.empty()) {
    log_line(e.log, 0, "%s::Svc() ERROR EN DESCOMPRESION\n", n);
    return -1;
  }
  log_line(e.log, 0, "%s::Svc() info DESCOMPRESION OK length actual %d\n", n, static_cast<int>(e.desempaque.size()));
  bool desborde = false;
  const auto registros = cut_records(e.desempaque.data(), e.desempaque.size(), desborde);
  for (const auto& [desde, tamano] : registros) {
    log_line(e.log, 0, "%s::svc()=>data descomp 5 bytes (%u),((%d)) %d\n", n, static_cast<unsigned>(desde),
             static_cast<int>(tamano) - 1, static_cast<int>(tamano));
    // A failed write ends the session: going on would lose the rest of the
    // block and might leave the client half a message.
    if (escribir(e.desempaque.data() + desde, tamano, false) != 0) return -1;
  }
  if (desborde) {
    log_line(e.log, 0, "%s::svc()=>ERROR registro excede el bloque descomprimido (%d)\n", n,
             static_cast<int>(e.desempaque.size()));
  } else if (registros.empty() || registros.back().first + registros.back().second < e.desempaque.size()) {
    log_line(e.log, 300, "%s::svc()=>salimos largo es cero\n", n);
  }
  return 0;
}

int LocalWriterFix::write_message(const unsigned char* datos, size_t largo) {
  log_line(st_wrk::instancia().log, 0, "%s::Svc() data sin comprimir\n", nombre_.c_str());
  return escribir(datos, largo, true);
}

void LocalWriterFix::terminar_hilo(QOL::qolLog* log) {
  ACE_Message_Block* mb = nullptr;
  ACE_Time_Value ya = ACE_Time_Value::zero;
  while (!msg_queue()->is_empty() && getq(mb, &ya) != -1) mb->release();
  peer().close_writer();
  if (reader_) reader_->detener();
  cerrar_socket();
  log_line(log, 10, "%s::svc()=>FIN", nombre_.c_str());
}
