/*
 * Creates, maps and later deletes a small shared file for the process. instance() builds one heap
 * instance on its first call, on ZURROOTDIR (or /tmp) plus "/data/sesiones.dat". The constructor
 * works under the recursive lock. It refuses a symbolic link at the path; otherwise it removes any
 * old file, makes the data directory, opens the file and maps 8 bytes of it. cerrar unmaps, closes
 * the descriptor and unlinks the file, and the destructor calls it. close_mapping serves both and
 * leaves base_ null, so mapped() is false after cerrar, a refused link or a failed open.
 */
#include "agent/local/st_share_memory_server.h"

#include <ace/OS_NS_unistd.h>
#include <ace/Shared_Memory_MM.h>
#include <sys/mman.h>

#include "agent/relay/st_wrk.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "platform/files.h"

namespace QOLZUR {

namespace {

constexpr size_t kMappedBytes = 8;
constexpr unsigned kDataDirectoryMode = 0750;
constexpr unsigned kFileMode = 0600;

// Gives the directory part of the path, e.g. "a/data/sesiones.dat" gives "a/data"; a path with no
// slash gives ".".
std::string data_directory_of(const std::string& ruta) {
  const size_t slash = ruta.rfind('/');
  return slash == std::string::npos ? std::string(".") : ruta.substr(0, slash);
}

}  // namespace

st_share_memory_server& st_share_memory_server::instance() {
  // The instance is never deleted, so its destructor does not run for the process instance; the
  // file goes away only through an explicit cerrar.
  static st_share_memory_server* single =
      new st_share_memory_server(variable_entorno("ZURROOTDIR", "/tmp") + "/data/sesiones.dat");
  return *single;
}

st_share_memory_server::st_share_memory_server(std::string ruta) : ruta_(std::move(ruta)) {
  QOL::qolLog* log = st_wrk::instance().log;
  log_line(log, 10, "iniciando share-memory en %s\n", ruta_.c_str());
  std::lock_guard<std::recursive_mutex> guard(lock_);
  close_mapping();
  if (platform::is_symbolic_link(ruta_)) {
    // Someone else's link: neither followed nor removed.
    log_line(log, 0, "ERROR: share-memory %s es un enlace simbolico: no se sigue\n", ruta_.c_str());
    refused_link_ = true;
    return;
  }
  // The link check comes first, so a link is never unlinked here; only a leftover regular file is
  // removed before the new one is created.
  ACE_OS::unlink(ruta_.c_str());
  platform::make_directory(data_directory_of(ruta_), kDataDirectoryMode);
  file_descriptor_ = platform::open_instance_file(ruta_, platform::FileAccess::rewrite, kFileMode);
  if (file_descriptor_ < 0) {
    log_line(log, 0, "ERROR: share-memory no se pudo crear %s: %s\n", ruta_.c_str(), texto_error_sistema().c_str());
    return;
  }
  // The mapping is MAP_SHARED, so other processes that map the same file see the same 8 bytes.
  memoria_ = std::make_unique<ACE_Shared_Memory_MM>(file_descriptor_, kMappedBytes, PROT_READ | PROT_WRITE, MAP_SHARED);
  base_ = memoria_->malloc();
}

st_share_memory_server::~st_share_memory_server() { cerrar(); }

void st_share_memory_server::close_mapping() {
  if (memoria_) {
    memoria_->close();
    memoria_.reset();
  }
  if (file_descriptor_ >= 0) {
    ACE_OS::close(file_descriptor_);
    file_descriptor_ = -1;
  }
  base_ = nullptr;
}

int st_share_memory_server::cerrar() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  close_mapping();
  // A refused link was never ours to delete: it stays, and the result is -1.
  if (refused_link_) return -1;
  return ACE_OS::unlink(ruta_.c_str());
}

}  // namespace QOLZUR
