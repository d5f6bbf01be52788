/*
 * Entry of the agent's executable. ejecutar turns the command-line flags into Process's fields,
 * then either performs one service-manager operation (install, remove, start, stop or set the
 * start-up type) and returns, or starts the agent. Starting means inicializa loads the
 * configuration, opens the log into st_wrk and loads the secrets; then the relay runs in the
 * console with -d, or under the service dispatcher otherwise. The install path calls inicializa
 * with load_only only to read the service dependencies. leer_version separately fills four globals
 * from a file's version resource.
 */
#include "agent/service/Process.h"

#include <ace/Get_Opt.h>
#include <ace/Log_Msg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/config/Configuracion.h"
#include "agent/config/secrets_file.h"
#include "agent/config/settings.h"
#include "agent/relay/st_wrk.h"
#include "agent/service/Service_.h"
#include "agent/service/service_operations.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "platform/console_control.h"
#include "platform/executable.h"
#include "platform/version_resource.h"
#include "qolLog.h"

namespace service {

// Stay 0 until leer_version finds a ProductVersion.
int version_mayor = 0, older_version = 0, version_build = 0, version_revision = 0;

void leer_version(const char* archivo) {
  std::string ruta = archivo ? archivo : "";
  // A bare program name is looked for beside the running executable first,
  // as the system's loader would find it.
  if (ruta.find('/') == std::string::npos && ruta.find('\\') == std::string::npos) {
    const std::string own = platform::executable_path();
    const size_t cut = own.rfind('/');
    // Resolved only when the bare name equals the running executable's own file name. For example,
    // "agent" run as /opt/zur/bin/agent becomes "/opt/zur/bin/agent".
    if (cut != std::string::npos && nombre_archivo(own) == ruta) ruta = own.substr(0, cut + 1) + ruta;
  }
  int error = 0;
  const auto campos = platform::read_version_resource(ruta, &error);
  QOL::qolLog* log = st_wrk::instance().log;
  // An empty map means the resource could not be read; error holds the reason and the globals keep
  // their values.
  if (campos.empty()) {
    log_line(log, 0, "ERROR: en GetFileVersionInfoSize: %d\n", error);
    return;
  }
  const auto it = campos.find("ProductVersion");
  if (it == campos.end()) {
    log_line(log, 0, "ERROR: en VerQueryValue: %d\n", ENOENT);
    return;
  }
  int v[4];
  // Fills the four numbers of the ProductVersion text in order: major, minor, build, revision.
  platform::split_version(it->second, v);
  version_mayor = v[0];
  older_version = v[1];
  version_build = v[2];
  version_revision = v[3];
}

Process& Process::instance() {
  // Allocated once and never deleted, so the object outlives static destruction at exit.
  static Process* single = new Process();
  return *single;
}

// ACE's %p prints the operation followed by the text of the current errno, so callers set errno
// before calling, as the E2BIG case below does.
void Process::report_failure(const char* operation) { ACE_ERROR((LM_ERROR, ACE_TEXT("%p\n"), operation)); }

// For service-manager calls, whose error is read through service_error_text instead of errno.
void Process::report_service_failure(const char* operation) {
  ACE_ERROR((LM_ERROR, ACE_TEXT("%s: %s\n"), operation, service_error_text().c_str()));
}

void Process::uso() {
  ACE_DEBUG((LM_INFO,
             "Uso: %s nameservice  -in -r -s -k -tn -d\n"
             " Donde:\n"
             "  -i: Instalar este programa como un servicio NT, especificando opcion de startup\n"
             "      1: System Start\n"
             "      2: Auto Start (Default)\n"
             "      3: Demand Start\n"
             "      4: Disabled\n"
             "  -r: Quitar este programa del Service Control Manager\n"
             "  -s: Iniciar servicio\n"
             "  -k: Detener servicio\n"
             "  -t: Especificar opcion de startup para el servicio ya instalado\n"
             "      1: System Start\n"
             "      2: Auto Start\n"
             "      3: Demand Start\n"
             "      4: Disabled\n"
             "  -d: Debug; correr en modo consola\n",
             program.c_str()));
  // Never returns, so a switch case that calls uso needs no break after it.
  std::exit(1);
}

void Process::analiza_opciones(int argc, char* argv[]) {
  // -i, -t, -n, -p, -o, -e, -H and -c take arguments, and -c's is read and ignored. PERMUTE_ARGS
  // lets the options come before or after the service name.
  ACE_Get_Opt options(argc, argv, ACE_TEXT("e:i:rskt:dp:n:o:c:H:"), 1, 0, ACE_Get_Opt::PERMUTE_ARGS);
  for (int c; (c = options()) != EOF;) {
    switch (c) {
      case 'i':
        install = 1;
        start_type = std::atoi(options.opt_arg());
        // atoi gives 0 for a non-number, so "-i x" also lands in the usage text.
        if (start_type <= 0) uso();
        break;
      case 'r':
        remover = 1;
        break;
      case 's':
        iniciar = 1;
        break;
      case 'k':
        kill = 1;
        break;
      case 't':
        type = 1;
        start_type = std::atoi(options.opt_arg());
        if (start_type <= 0) uso();
        break;
      case 'd':
        debug = 1;
        break;
      case 'n':
        id = std::atoi(options.opt_arg());
        break;
      case 'p':
        puerto = std::atoi(options.opt_arg());
        break;
      case 'o':
        order = std::atoi(options.opt_arg());
        break;
      case 'e':
        start = std::atoi(options.opt_arg());
        break;
      case 'H':
        remote_handler = std::atoi(options.opt_arg());
        break;
      case 'c':
        break;
      default:
        // A bare "-i" installs with Auto Start.
        if (options.opt_opt() == 'i') {
          install = 1;
          start_type = 2;
          break;
        }
        uso();
    }
  }
}

int Process::inicializa(const char* settings_file, const char* seccion, bool load_only) {
  st_wrk& w = st_wrk::instance();
  const std::string root_dir = variable_entorno("ZURROOTDIR", "/tmp");
  // A failed change of directory is only reported; loading goes on from the current directory.
  if (::chdir(root_dir.c_str()) == 0)
    std::fprintf(stderr, "Nuevo directorio=>%s\n", root_dir.c_str());
  else
    std::fprintf(stderr, "ERROR: cambiando de directorio=>%s,%s\n", settings_file, root_dir.c_str());

  const std::string bin = root_dir + "/bin";
  std::fprintf(stderr, "Process::inicializa=>%s,%s\n", settings_file, bin.c_str());
  if (w.cfg->load(settings_file, bin.c_str()) != 0) return -1;
  // The install path stops here: it needs the loaded configuration but no log or secrets.
  if (load_only) return 0;

  // The log's settings count as the file has them: the defaults come later.
  const Settings got = read_settings(*w.cfg, seccion);
  int vlog = got.vlog;
  // A log level of 0 in the file counts as 99.
  if (vlog == 0) vlog = 99;
  char log_name[512];
  const std::string process_id = variable_entorno("PROCESS_ID", "");
  // The log name is the section plus PROCESS_ID when set, else the -n id, else the section alone.
  // For example, ZURBEX with -n 3 and no PROCESS_ID gives "ZURBEX.3".
  if (!process_id.empty())
    std::snprintf(log_name, sizeof log_name, "%s.%s", seccion, process_id.c_str());
  else if (id != 0)
    std::snprintf(log_name, sizeof log_name, "%s.%d", seccion, id);
  else
    std::snprintf(log_name, sizeof log_name, "%s", seccion);
  const int logbuf = got.logbuf;

  w.log = QOL::qolLog::crear_log(log_name, "log", "ZURROOTDIR", vlog, logbuf);
  // Without a log the agent does not start; inicializa returns -1.
  if (!w.log) {
    std::fprintf(stderr, "PROBLEMAS EN LA APERTURA DEL LOG %s/%s.%s\n", log_name, "log", "ZURROOTDIR");
    return -1;
  }
  // The header callback asks st_wrk for its parameters each time a daily header is written, not
  // once here.
  w.log->set_daily_header(w.build_date, w.build_time, [] { return st_wrk::instance().parametros(); });
  // Level 99 during start-up makes sure the start lines and the secrets outcome are written; the
  // configured DEBUG level replaces it below.
  w.log->setNivel(99);
  log_line(w.log, 1, "setDebug=%d\n", 99);
  std::fprintf(stderr, "Iniciando...\n");
  log_line(w.log, 0, "Iniciando...\n");
  log_line(w.log, 0, "BUILD-DATE [%s-%s]\n", w.build_date, w.build_time);

  // The secrets shared with the central host; without them the agent still
  // runs, and a session whose host asks for enciphered traffic is ended.
  Secrets secrets_read;
  std::string reason;
  if (read_secrets_file(bin.c_str(), secrets_read, &reason) == 0) {
    set_secrets(secrets_read);
    log_line(w.log, 1, "ZURBEX.key cargado\n");
  } else {
    log_line(w.log, 0, "ZURBEX.key no disponible: %s\n", reason.c_str());
  }

  const int nivel = got.debug;
  std::fprintf(stderr, "setDebug=%d\n", nivel);
  w.log->setNivel(nivel);
  log_line(w.log, 1, "setDebug=%d\n", nivel);
  std::fprintf(stderr, "FIN INICIALIZA\n");
  return 0;
}

int Process::run_in_console(const char* seccion) {
  st_wrk& w = st_wrk::instance();
  platform::install_console_handler([] { Service_::instance().handle_control(SERVICE_CONTROL_STOP); });
  std::printf("Servicio [%s] id [%d] port [%d] orden [%d]\n", seccion, id, puerto, order);
  std::fflush(stdout);
  // The configuration's log is attached only while the command-line values are written. They go
  // into GENERAL as text, so the relay reads them like settings from the file.
  w.cfg->set_log(w.log);
  w.cfg->crea_seccion("GENERAL");
  auto set_value = [&](const char* clave, int valor, const char* notice) {
    char text_in[32];
    std::snprintf(text_in, sizeof text_in, "%d", valor);
    w.cfg->set("GENERAL", clave, text_in);
    if (notice) std::fprintf(stderr, notice, text_in);
  };
  set_value("ID", id, nullptr);
  set_value("PUERTO", puerto, "GENERAL=>PUERTO=[%s]\n");
  set_value("ORDEN", order, "GENERAL=>ORDEN=[%s]\n");
  set_value("HANDLERREMOTO", remote_handler, "GENERAL=>HANDLE=[%s]\n");
  set_value("INICIO", start, nullptr);
  w.cfg->set_log(nullptr);
  // Blocks until the service stops; the console handler turns a console break into a stop control.
  Service_::instance().svc();
  platform::remove_console_handler();
  return 0;
}

int Process::run_as_service() {
  st_wrk& w = st_wrk::instance();
  // The service manager stops the service with a control; a termination
  // signal (the manager giving up on a stop, a system shutdown) asks the same.
  platform::install_console_handler([] { Service_::instance().handle_control(SERVICE_CONTROL_STOP); });
  const int rc = service_dispatch();
  platform::remove_console_handler();
  if (rc == 0) {
    ACE_DEBUG((LM_INFO, ACE_TEXT("%T (%t): Servicio detenido\n")));
    log_line(w.log, 1, "Servicio detenido\n");
  } else {
    report_service_failure("No es posible iniciar el servicio");
    log_line(w.log, 0, "No es posible iniciar el servicio\n");
  }
  // Returns 0 even when dispatching fails; the failure is only reported and logged.
  return 0;
}

int Process::ejecutar(int argc, char* argv[], const char* service_name, const char* settings_file, const char* seccion,
                      const char* date_text, const char* hour) {
  st_wrk& w = st_wrk::instance();
  // Build date and time go to st_wrk too, where the log's daily header reads them.
  build_date = date_text;
  build_time = hour;
  w.build_date = date_text;
  w.build_time = hour;
  service_name_text = service_name;
  program = w.program;

  analiza_opciones(argc, argv);

  // Checked in this order: install, remove, -s with -k (usage), start, stop, set start-up type.
  // Given -i and -r together, neither of the first two applies and the later checks decide.
  if (install && !remover) {
    if (inicializa(settings_file, seccion, true) != 0) {
      report_failure("Cargando Configuracion");
      return -1;
    }
    std::fprintf(stderr, "  inicializo...%s\n", program.c_str());
    std::vector<std::string> list;
    const std::string deps = read_settings(*w.cfg, seccion).dependencies;
    // "0" means no dependencies.
    if (deps != "0") {
      // The buffer holds the names NUL-separated with a final NUL: 254
      // characters at most. A longer value is refused rather than cut, so a
      // service never silently loses a dependency.
      if (deps.size() > sizeof dependencies - 2) {
        errno = E2BIG;
        report_failure("insert");
        return -1;
      }
      // Zeroing first makes the bytes after the copied text the terminating NULs; each comma then
      // becomes a separator, so "a,b" is held as "a\0b\0\0".
      std::memset(dependencies, 0, sizeof dependencies);
      std::memcpy(dependencies, deps.data(), deps.size());
      for (char& c : dependencies)
        if (c == ',') c = '\0';
      // The list passed to service_insert skips empty names, so "a,,b" gives two entries.
      for (const auto& nombre : separar(deps, ','))
        if (!nombre.empty()) list.push_back(nombre);
    }
    std::fprintf(stderr, "  va al insert...\n");
    if (service_insert(service_name_text, start_type, list) == 0) return 0;
    report_service_failure("insert");
    return -1;
  }
  if (remover && !install) {
    if (service_remove(service_name_text) == 0) return 0;
    report_service_failure("remove");
    return -1;
  }
  if (iniciar && kill) uso();
  if (iniciar) {
    if (service_start_svc(service_name_text) == 0) return 0;
    report_service_failure("start");
    return -1;
  }
  if (kill) {
    if (service_stop_svc(service_name_text) == 0) return 0;
    report_service_failure("stop");
    return -1;
  }
  if (type) {
    if (service_startup(service_name_text, start_type) == 0) return 0;
    report_service_failure("set startup");
    return -1;
  }

  // From here the agent runs: control events go to the console handler only.
  platform::block_console_signals();
  if (inicializa(settings_file, seccion, false) != 0) {
    report_failure("Cargando Configuracion");
    return -1;
  }
  // -d runs the relay in this console; otherwise it runs under the service dispatcher.
  return debug ? run_in_console(seccion) : run_as_service();
}

}  // namespace service
