#include "agent/local/st_share_memory_server.h"

#include <ace/OS_NS_sys_stat.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Shared_Memory_MM.h>
#include <fcntl.h>
#include <sys/mman.h>

#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "qolLog.h"

namespace QOLZUR {

st_share_memory_server& st_share_memory_server::instancia() {
  static st_share_memory_server* unico = new st_share_memory_server();
  return *unico;
}

st_share_memory_server::st_share_memory_server() {
  const std::string raiz = variable_entorno("ZURROOTDIR", "/tmp");
  ruta_ = raiz + "/data/sesiones.dat";
  log_line(st_wrk::instancia().log, 10, "iniciando share-memory en %s\n", ruta_.c_str());
  std::lock_guard<std::recursive_mutex> guard(lock_);
  close_mapping();
  ACE_OS::unlink(ruta_.c_str());
  ACE_OS::mkdir((raiz + "/data").c_str());
  memoria_ = std::make_unique<ACE_Shared_Memory_MM>(ruta_.c_str(), 8, O_RDWR | O_CREAT, ACE_DEFAULT_FILE_PERMS,
                                                    PROT_READ | PROT_WRITE, MAP_SHARED);
  base_ = memoria_->malloc();
}

st_share_memory_server::~st_share_memory_server() { cerrar(); }

void st_share_memory_server::close_mapping() {
  if (memoria_) {
    memoria_->close();
    memoria_.reset();
  }
  base_ = nullptr;
}

int st_share_memory_server::cerrar() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  close_mapping();
  return ACE_OS::unlink(ruta_.c_str());
}

}  // namespace QOLZUR
