#pragma once
// The agent's in-memory configuration: sections of named text values, loaded
// from "ZURBEX.cfg" at start-up and looked up by every thread afterwards.
// One instance per process, owned by the work state.
#include <ace/Configuration.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace QOL {
class qolLog;
}

namespace config_syntax {
class ChunkReader;
}

// Thread-safety: every operation may be called from any thread; one mutex
// serialises all access to the store, and trace lines are written outside it.
// Names are matched with their exact spelling (upper and lower case differ).
class Configuracion {
 public:
  Configuracion() = default;
  virtual ~Configuracion();
  Configuracion(const Configuracion&) = delete;
  Configuracion& operator=(const Configuracion&) = delete;

  // Opens the empty store unless it is open already. 0, or the store's error
  // code; a failed open is tried again by the next call that needs the store.
  int open();

  // Reads "directorio/archivo" into the store (opening it if needed), merging
  // with what is there. 0 on success; non-zero when the file cannot be read or
  // a line is malformed, in which case the keys before that line stay stored.
  int load(const char* archivo, const char* directory);
  // The same syntax and result as load, for a text held in memory.
  int load_text(std::string_view text_in);

  // The value of seccion/clave; "0" when the section or key is missing, or ""
  // when `is_empty` is true.
  std::string get(const char* seccion, const char* clave, bool is_empty = false);
  // The value read as a decimal number up to its first non-digit (like atoi,
  // clamped to the int range); 0 when the section or key is missing.
  int get_int(const char* seccion, const char* clave);
  // Stores a value in an existing section (never creates it). 0, or -1.
  int set(const char* seccion, const char* clave, const char* valor);
  // Creates the section when it does not exist (opening the store if needed).
  // 0, or the store's error code.
  int crea_seccion(const char* seccion);
  // Key names of the section in the store's order; empty when it is missing.
  std::vector<std::string> get_names(const char* seccion);

  // Attaches (or with null detaches) the trace log, writing "LOGGING ON..." /
  // "LOGGING OFF..." as every log holder does. Not owned: the log must outlive
  // its attachment.
  void set_log(QOL::qolLog* log);

 private:
  struct ImportResult {
    int status = 0;
    unsigned line = 0;
    const char* problem = "";
  };

  QOL::qolLog* trace() const { return log_.load(std::memory_order_acquire); }
  int open_locked();
  // Opens the store if needed; a failure is logged with `error_line`.
  int open_store(const char* error_line);
  int import_and_report(config_syntax::ChunkReader& reader);
  ImportResult import_lines(config_syntax::ChunkReader& reader);
  // Looks seccion/clave up; 0 found, -1 missing section, -2 missing key.
  int find_locked(const char* seccion, const char* clave, std::string& valor);

  std::atomic<QOL::qolLog*> log_{nullptr};
  std::mutex log_change_;  // serialises set_log

  std::mutex mutex_;  // guards everything below
  ACE_Configuration_Heap store_;
  bool opened_ = false;
};
