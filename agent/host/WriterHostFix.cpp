/*
 * Gives the FIX-type host writer its hooks on HostWriterBase. close stops the thread directly with
 * detener, and connecting is refused while fuera_horario is set. The disconnect hook only writes a
 * trace. send_block writes one block, and on failure it disconnects and stops the reader.
 */
#include "agent/host/WriterHostFix.h"

#include <cstdio>

#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"
#include "qolLog.h"

WriterHostFix::WriterHostFix(const char* nombre, int indice, bool esMCAS, SharedSettings settings, QOL::Com_TCP* com)
    : host::HostWriterBase(nombre ? nombre : "WriterHostFix", indice, esMCAS, std::move(settings), com) {}

WriterHostFix::~WriterHostFix() {
  if (thr_count() > 0) detener();
}

int WriterHostFix::close() {
  log_line(log(), 15, "%s::close()", nombre().c_str());
  // Unlike WriterHost, close waits for the thread through detener, so it must not run on the
  // writer's own thread.
  return detener();
}

// fuera_horario is set while the lead writer sleeps through the closed hours, so no writer
// connects then.
bool WriterHostFix::may_connect() { return !st_wrk::instance().fuera_horario && host::HostWriterBase::may_connect(); }

void WriterHostFix::after_disconnect() { log_line(log(), 10, "%s::desconectar()=>bajando escuchas", nombre().c_str()); }

int WriterHostFix::send_block(const char* data_bytes, int len) {
  const std::string n = nombre();
  // The console trace of every send, as operators of this connection type
  // know it.
  std::printf("antes timeout \n");
  std::printf("vlog desde el cfgs %d  \n", timeout_s_);
  std::fflush(stdout);
  // No lock is taken, since this writer has no direct writers sharing the socket.
  const int rc = send_to_host(data_bytes, len);
  // An rc of 0 also counts as a failure.
  if (rc < 1) {
    log_line(log(), 0, "%s::svc()=>ERROR enviando a HOST", n.c_str());
    desconectar();
    stop_reader(true);
    return -1;
  }
  log_line(log(), 10, "%s::svc()=>envio OK (RC=%d, H=%d)", n.c_str(), rc, static_cast<int>(socket_.get_handle()));
  return 0;
}
