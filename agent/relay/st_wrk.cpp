#include "agent/relay/st_wrk.h"

#include "agent/config/Configuracion.h"
#include "platform/clock.h"
#include "qolLog.h"

namespace {
std::mutex g_instancia_lock;
st_wrk* g_instancia = nullptr;
}  // namespace

st_wrk& st_wrk::instancia() {
  std::lock_guard<std::mutex> guard(g_instancia_lock);
  if (!g_instancia) g_instancia = new st_wrk();
  return *g_instancia;
}

void st_wrk::cerrar() {
  st_wrk* w = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_instancia_lock);
    w = g_instancia;
    g_instancia = nullptr;
  }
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

void st_wrk::set_parametros(const std::string& texto) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  parametros_ = texto;
}

std::string st_wrk::parametros() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return parametros_;
}

void st_wrk::marcar_actividad() {
  const platform::WallTime ahora = platform::wall_now();
  last_activity_ms_.store(ahora.seconds * 1000 + ahora.milliseconds, std::memory_order_relaxed);
}

marca_tiempo st_wrk::ultima_actividad() const {
  marca_tiempo m;
  const int64_t ms = last_activity_ms_.load(std::memory_order_relaxed);
  if (ms == 0) return m;
  platform::WallTime cuando;
  cuando.seconds = ms / 1000;
  cuando.milliseconds = static_cast<int>(ms % 1000);
  const platform::LocalTime t = platform::to_local(cuando);
  m.dia = t.day;
  m.mes = t.month;
  m.anio = t.year;
  m.hora = t.hour;
  m.minuto = t.minute;
  m.segundo = t.second;
  m.milisegundos = cuando.milliseconds;
  m.microsegundos = cuando.milliseconds * 1000L;
  m.fecha = m.anio * 10000 + m.mes * 100 + m.dia;
  m.tiempo = m.hora * 10000 + m.minuto * 100 + m.segundo;
  m.completa = m.fecha * 1000000.0 + m.tiempo + m.milisegundos / 1000.0;
  return m;
}
