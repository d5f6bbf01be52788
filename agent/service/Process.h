#pragma once
// The agent process: its command line, the run mode it selects, and the
// start-up that loads the configuration and opens the log. One instance,
// used on the main thread before other threads exist.
#include <string>

namespace service {

class Process {
 public:
  static Process& instancia();

  int ejecutar(int argc, char* argv[], const char* servicio, const char* archivo_cfg, const char* seccion,
               const char* build_date, const char* build_time);
  void analiza_opciones(int argc, char* argv[]);
  int inicializa(const char* archivo_cfg, const char* seccion, bool solo_carga);
  [[noreturn]] void uso();

  std::string programa;
  std::string servicio;
  int instalar = 0, remover = 0, iniciar = 0, matar = 0, tipo = 0, debug = 0;
  int tipo_inicio = 0;
  int id = 0, puerto = 0, orden = 0, inicio = 0, handler_remoto = -1;
  char dependencias[256] = {};
  std::string build_date, build_time;

 private:
  Process() = default;
  int run_in_console(const char* seccion);
  int run_as_service();
  void report_failure(const char* operacion);
  void report_service_failure(const char* operacion);
};

// Fills the four product version numbers from the file's version fields.
void leer_version(const char* archivo);
extern int version_mayor, version_menor, version_build, version_revision;

}  // namespace service
