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
  static st_share_memory_server& instancia();
  ~st_share_memory_server();

  // Closes the mapping and deletes the file; returns the result of deleting
  // it (0, or -1 when there was nothing to delete or it could not be deleted).
  int cerrar();

  const std::string& ruta() const { return ruta_; }
  bool mapped() const { return base_ != nullptr; }

 private:
  st_share_memory_server();
  void close_mapping();

  std::recursive_mutex lock_;
  std::string ruta_;
  std::unique_ptr<ACE_Shared_Memory_MM> memoria_;
  void* base_ = nullptr;
};

}  // namespace QOLZUR
