#include "agent/host/WriterHost.h"

#include <algorithm>
#include <cstring>

#include "agent/host/host_session.h"
#include "agent/relay/process_exit.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "qolLog.h"

WriterHost::WriterHost(const char* nombre, int indice, bool esMCAS, SharedSettings settings, QOL::Com_TCP* com)
    : HostWriterBase(nombre ? nombre : "WriterHost", indice, esMCAS, std::move(settings), com),
      nro_sesion_(host_session::kSessionNumberSize, '0') {}

WriterHost::~WriterHost() {
  if (thr_count() > 0) detener();
}

void WriterHost::antes_de_iniciar() {
  // Read before the thread exists, so that the thread never races the file.
  nro_sesion_ = host_session::read_session_file(nombre().c_str(), log());
}

int WriterHost::close() {
  log_line(log(), 15, "%s::close()", nombre().c_str());
  salir_ = true;
  activo_ = false;
  return 0;
}

bool WriterHost::puede_conectar() {
  if (fuera_de_horario()) {
    st_wrk::instancia().fuera_horario = 1;
    desconectar();
    return false;  // reached only when the process-exit hook returns (tests)
  }
  return HostWriterBase::puede_conectar();
}

void WriterHost::despues_de_desconectar() {
  if (st_wrk::instancia().fuera_horario) {
    log_line(log(), 0, "WriterHost::desconectar...fuera de horario. Se reinicia\n");
    terminar_proceso(-1);
  }
}

int WriterHost::send_block(const char* datos, int len, bool latido) {
  com_->set_log(log());
  return after_send(enviar_al_host(datos, len), latido);
}

int WriterHost::send_blocks(ACE_Message_Block* const* lote, size_t cuantos) {
  com_->set_log(log());
  com_->set_modo_compresion('0');
  com_->set_modo_cifrado('0');
  for (size_t i = 0; i < cuantos; ++i) {
    com_->set_puntero(lote[i]->rd_ptr(), static_cast<int>(lote[i]->length()), i == 0 ? 0 : 1);
  }
  return after_send(com_->enviar(1, timeout_s_), false);
}

int WriterHost::after_send(int rc, bool latido) {
  const char* n = nombre_hilo();
  if (rc < 1) {
    log_line(log(), 0, "%s::svc()=>ERROR enviando a HOST", n);
    desconectar();
    log_line(log(), 300, "%s::svc()=>>desconectar 8 ...\n", n);
    stop_reader(true);
    if (latido) desconectado_ = true;
    return -1;
  }
  log_line(log(), 10, "%s::svc()=>envio OK (RC=%d, H=%d)", n, rc, static_cast<int>(socket_.get_handle()));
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
  if (const auto status = sesion().status()) status->set_agent_code(std::string(codigo, 4));
  note_session_central();
  std::string mensaje = host_session::build_presentation(codigo, fecha, st_wrk::instancia().verinfo, nro_sesion_);
  if (log() && log()->getNivel() >= 400) log()->volcar(400, 0, mensaje.data(), static_cast<int>(mensaje.size()), 0);
  ascii_a_ebcdic(mensaje.data(), &mensaje[0], static_cast<int>(mensaje.size()));
  log_line(log(), 50, "%s::svc()=>>set buffer presentacion ...\n", n);
  com_->set_log(log());
  const int rc = enviar_al_host(mensaje.data(), static_cast<int>(mensaje.size()));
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
