#pragma once
// The 8-byte shared-memory file "sesiones.dat" under the instance's data
// directory. Created (and mapped) on first use, which the orchestrator makes
// at shutdown, and deleted again at once by `cerrar`; the agent leaves no
// such file behind. Process-wide; `cerrar` runs on the orchestrator's thread.
#include <memory>
#include <mutex>
#include <string>

class ACE_Shared_Memory_MM;

namespace QOLZUR {

class st_share_memory_server {
 public:
  // The process's one instance, on "$ZURROOTDIR/data/sesiones.dat".
  static st_share_memory_server& instance();
  // An instance on `ruta` ("DIR/data/sesiones.dat"): removes a file left
  // there, creates the data directory (0750) and the file (0600, exclusively)
  // and maps it. A symbolic link at `ruta` is refused and left alone, with a
  // level-0 line: nothing is mapped. The process uses instancia(); tests make
  // their own.
  explicit st_share_memory_server(std::string ruta);
  ~st_share_memory_server();
  st_share_memory_server(const st_share_memory_server&) = delete;
  st_share_memory_server& operator=(const st_share_memory_server&) = delete;

  // Closes the mapping and deletes the file; returns the result of deleting
  // it (0, or -1 when there was nothing to delete, it could not be deleted, or
  // it was a refused link).
  int cerrar();

  const std::string& ruta() const { return ruta_; }
  bool mapped() const { return base_ != nullptr; }

 private:
  void close_mapping();

  std::recursive_mutex lock_;
  std::string ruta_;
  std::unique_ptr<ACE_Shared_Memory_MM> memoria_;
  int file_descriptor_ = -1;  // the mapped file's descriptor, ours to close
  bool refused_link_ = false;
  void* base_ = nullptr;
};

}  // namespace QOLZUR
