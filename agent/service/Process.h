#pragma once
// The agent process: its command line, the run mode it selects, and the
// start-up that loads the configuration and opens the log. One instance,
// used on the main thread before other threads exist.
#include <string>

namespace service {

class Process {
 public:
  static Process& instance();

  int ejecutar(int argc, char* argv[], const char* service_name_text, const char* settings_file, const char* seccion,
               const char* build_date, const char* build_time);
  void analiza_opciones(int argc, char* argv[]);
  int inicializa(const char* settings_file, const char* seccion, bool load_only);
  [[noreturn]] void uso();

  std::string program;
  std::string service_name_text;
  int install = 0, remover = 0, iniciar = 0, kill = 0, type = 0, debug = 0;
  int start_type = 0;
  int id = 0, puerto = 0, order = 0, start = 0, remote_handler = -1;
  char dependencies[256] = {};
  std::string build_date, build_time;

 private:
  Process() = default;
  int run_in_console(const char* seccion);
  int run_as_service();
  void report_failure(const char* operation);
  void report_service_failure(const char* operation);
};

// Fills the four product version numbers from the file's version fields.
void leer_version(const char* archivo);
extern int version_mayor, older_version, version_build, version_revision;

}  // namespace service
