#pragma once
// QOL::qolLog: the agent's single log writer. It names, opens and marks the
// log file, formats text lines and hexadecimal dumps, rotates the file once
// per calendar day and trims the rotated history. Any thread may write to it.
#include <ace/Task.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"

namespace QOL {

class qolLog : public ACE_Task<ACE_MT_SYNCH> {
 public:
  // Opens NAME[.extension] in the directory "log" under the root directory
  // named by the environment variable `root_variable` ("/tmp" when unset).
  // modo_pedido: 1-3 written by the caller, 4-6 and negative values by the
  // writer thread; 0 and above 6 mean 2. Returns a new log owned by the
  // caller, or null when the file cannot be opened.
  static qolLog* crear_log(const char* nombre, const char* extension, const char* root_variable, int max_historicos,
                           int requested_mode);
  // Runs cierralog.
  ~qolLog() override;

  // One text line at level `nivel`, written when the threshold is at least
  // that level and not negative. Any thread; returns 0 or the queue's result.
  int escribir(int nivel, const char* format_text, ...) __attribute__((format(printf, 3, 4)));
  int vescribir(int nivel, const char* format_text, va_list arguments) __attribute__((format(printf, 3, 0)));
  // Hexadecimal dump of `largo` bytes; the caller tests the level first.
  // ebcdic != 0 shows the characters translated from EBCDIC; solo_hex != 0
  // leaves out the character lines (written by the caller only).
  int volcar(int nivel, int ebcdic, const void* data_bytes, int largo, int solo_hex);

  // The threshold (atomic; any thread).
  int getNivel() const { return nivel.load(std::memory_order_relaxed); }
  void setNivel(int valor) { nivel.store(valor, std::memory_order_relaxed); }

  // Writes the end mark and closes the file, after the writer thread has
  // written everything queued. Later lines go to standard error. Idempotent.
  void cierralog();

  // Rebuilds the history from the log directory and trims it to
  // max_historicos files; the number of files found, or -1. Run when the log
  // opens; another caller must make sure no line is being written meanwhile.
  int max_unumlog();

  // What every rotated (daily) file starts with after the process-date line:
  // the build date and time, then the settings report text. The provider is
  // called on the writing thread during rotation; it must be thread-safe and
  // must not write to this log.
  void set_daily_header(std::string build_date, std::string build_time, std::function<std::string()> parametros);

  // Read-only views, stable after crear_log returns.
  const std::string& getRuta() const { return ruta; }
  int getModo() const { return modo; }
  bool esAsincronico() const { return asincronico != 0; }
  // Meant for tests and diagnostics: in the asynchronous modes only exact
  // once the writer thread is idle or stopped.
  int getFechaProceso() const { return fecha_proceso.load(std::memory_order_relaxed); }
  std::vector<std::string> getHistorico() const;

  // Writer thread loop (asynchronous modes).
  int svc() override;

 private:
  qolLog(int max_historicos, int requested_mode);
  int abrelog(const std::string& file_path, const std::string& root_dir);
  void rebobinar();

  // Line and dump writers: run under `lock` by the caller (modes 1-3) or on
  // the writer thread (modes 4-6).
  void write_line(int level, const char* prefix, const char* text);
  void write_dump(int level, int ebcdic, const char* prefix, const unsigned char* data, int length, bool hex_only);
  void write_dump_run(const char* prefix, const unsigned char* data, int length, bool ebcdic, bool hex_only);
  void flush_if(int level);
  // Writes one queued line or dump; releases the block when `release`.
  void process_block(ACE_Message_Block* block, bool release);
  int queue_block(int kind, int ebcdic, int level, const char* prefix, const void* data, int length);
  // Opens `path` (never through a symbolic link; created 0640 when absent)
  // and gives it the stdio buffering of the mode.
  std::FILE* open_stream(const std::string& path, platform::FileAccess access);
  std::FILE* output() const { return archivo != nullptr ? archivo : stderr; }
  void close_stream();
  // Once a second: when the log file is no longer at its path (its folder
  // was removed, or the file), makes the folder again and reopens the file
  // there, so that what follows is not written to a file nobody can find.
  void reopen_if_gone();
  // The log folder (dir_raiz + "log"), made when it is missing.
  void make_log_folder();
  void add_to_history(const std::string& path);
  // Process date of today (YYYYMMDD) from `ahora`.
  int today() const;

  std::atomic<int> nivel{0};
  std::string ruta;
  std::string nombre_base;
  std::string dir_raiz;
  std::FILE* archivo = nullptr;  // owned unless it is stderr (the fallback after a failed reopen)
  std::atomic<int> fecha_proceso{0};
  int max_historicos;
  int modo;
  int asincronico;
  std::atomic<bool> cerrado{false};
  std::mutex lock;  // writes in modes 1-3 and the whole of cierralog
  mutable std::mutex history_lock;
  std::vector<std::string> historico;
  platform::LocalTime ahora;
  platform::WallTime marca;
  std::int64_t checked_second_ = 0;  // second of the last reopen_if_gone check
  std::unique_ptr<char[]> buffer;
  std::size_t tam_buffer = 0;
  int modo_buffer = _IONBF;

  std::mutex header_lock;
  std::string build_date_;
  std::string build_time_;
  std::function<std::string()> parametros_;
};

// The one rule by which objects attach a log: a non-null pointer replacing
// null writes "LOGGING ON..." at level 99 to the new log; null replacing
// non-null writes "LOGGING OFF..." at level 99 to the old one; one log
// replacing another writes nothing.
void attach_log(qolLog*& field, qolLog* fresh);

}  // namespace QOL
