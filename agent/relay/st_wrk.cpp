/*
 * Creates and tears down the process-wide st_wrk and keeps its settings report and last-activity
 * stamp; the stamp is stored as a single atomic millisecond count and broken into local time only
 * when it is read.
 */
#include "agent/relay/st_wrk.h"

#include "agent/config/Configuracion.h"
#include "platform/clock.h"
#include "qolLog.h"

namespace {
std::mutex g_instance_lock;
st_wrk* g_instance = nullptr;
}  // namespace

st_wrk& st_wrk::instance() {
  std::lock_guard<std::mutex> guard(g_instance_lock);
  // Created on the first call and freed only by cerrar; a call made after cerrar creates a new,
  // empty instance.
  if (!g_instance) g_instance = new st_wrk();
  return *g_instance;
}

void st_wrk::cerrar() {
  st_wrk* w = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_instance_lock);
    w = g_instance;
    g_instance = nullptr;
  }
  // Deleted outside the lock, so the destructor's log write does not hold up other callers of
  // instance.
  delete w;
}

st_wrk::st_wrk() : cfg(std::make_unique<Configuracion>()) {}

st_wrk::~st_wrk() {
  if (log) {
    log->escribir(0, "CERRANDO LOG");
    delete log;
    log = nullptr;
  }
  cfg.reset();
}

void st_wrk::set_parameters(const std::string& text_in) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  parametros_ = text_in;
}

std::string st_wrk::parametros() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return parametros_;
}

void st_wrk::mark_activity() {
  const platform::WallTime ahora = platform::wall_now();
  last_activity_ms_.store(ahora.seconds * 1000 + ahora.milliseconds, std::memory_order_relaxed);
}

timestamp st_wrk::ultima_actividad() const {
  timestamp m;
  const int64_t ms = last_activity_ms_.load(std::memory_order_relaxed);
  // 0 means never stamped and yields an all-zero timestamp.
  if (ms == 0) return m;
  platform::WallTime when;
  when.seconds = ms / 1000;
  when.milliseconds = static_cast<int>(ms % 1000);
  const platform::LocalTime t = platform::to_local(when);
  m.day = t.day;
  m.month = t.month;
  m.year = t.year;
  m.hour = t.hour;
  m.minute = t.minute;
  m.segundo = t.second;
  m.milliseconds = when.milliseconds;
  // Derived from milliseconds, so its last three digits are always zero.
  m.microseconds = when.milliseconds * 1000L;
  m.date_text = m.year * 10000 + m.month * 100 + m.day;
  // For 14:07:09 with 250 ms, time is 140709 and complete ends in 140709.25.
  m.time = m.hour * 10000 + m.minute * 100 + m.segundo;
  m.complete = m.date_text * 1000000.0 + m.time + m.milliseconds / 1000.0;
  return m;
}
