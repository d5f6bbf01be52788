#pragma once
// The agent's process-wide work state: stop and outside-hours flags, the log,
// the configuration, the version text, the settings report, the activity time
// record. Per-session state lives in SessionState. Created on first use; destroyed
// explicitly by `cerrar` at process end, which writes "CERRANDO LOG".
// Flags and the session key are read by every thread without a lock (atomics);
// the texts are written on the start-up thread before other threads exist,
// except `parametros`, which has its own lock, and `ultima_actividad`, an atomic.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class Configuracion;
namespace QOL {
class qolLog;
}

// Local time of the last activity, as the orchestrator and the readers stamp it.
struct timestamp {
  int day = 0, month = 0, year = 0;
  int hour = 0, minute = 0, segundo = 0;
  long microseconds = 0;
  int date_text = 0;  // yyyymmdd
  int time = 0;       // hhmmss
  int milliseconds = 0;
  double complete = 0;  // yyyymmdd * 1000000 + hhmmss + ms / 1000
};

class st_wrk {
 public:
  static st_wrk& instance();

  // Writes "CERRANDO LOG" at level 0, closes and deletes the log, then drops the
  // configuration. Safe to call more than once; later calls do nothing.
  static void cerrar();

  std::atomic<uint8_t> stop{0};
  std::atomic<uint8_t> fuera_horario{0};

  QOL::qolLog* log = nullptr;  // owned; null until the log is opened
  std::unique_ptr<Configuracion> cfg;

  std::string verinfo;
  std::string program;
  std::string service_name_text;
  std::string product = "ZURBEX";
  const char* build_date = __DATE__;
  const char* build_time = __TIME__;

  // Settings report, repeated at the top of every daily log file.
  void set_parameters(const std::string& text_in);
  std::string parametros() const;

  // Stamps `ultima_actividad` with the current time. Called for every batch
  // of relayed data, so it only stores the clock reading; the local-time
  // breakdown is made when the stamp is read.
  void mark_activity();
  timestamp ultima_actividad() const;

 private:
  st_wrk();
  ~st_wrk();

  mutable std::recursive_mutex lock_;
  std::string parametros_;
  std::atomic<int64_t> last_activity_ms_{0};  // wall clock, ms since the epoch; 0: never
};
