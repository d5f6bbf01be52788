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

int version_mayor = 0, version_menor = 0, version_build = 0, version_revision = 0;

void leer_version(const char* archivo) {
  std::string ruta = archivo ? archivo : "";
  // A bare program name is looked for beside the running executable first,
  // as the system's loader would find it.
  if (ruta.find('/') == std::string::npos && ruta.find('\\') == std::string::npos) {
    const std::string propia = platform::executable_path();
    const size_t corte = propia.rfind('/');
    if (corte != std::string::npos && nombre_archivo(propia) == ruta) ruta = propia.substr(0, corte + 1) + ruta;
  }
  int error = 0;
  const auto campos = platform::read_version_resource(ruta, &error);
  QOL::qolLog* log = st_wrk::instancia().log;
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
  platform::split_version(it->second, v);
  version_mayor = v[0];
  version_menor = v[1];
  version_build = v[2];
  version_revision = v[3];
}

Process& Process::instancia() {
  static Process* unico = new Process();
  return *unico;
}

void Process::report_failure(const char* operacion) { ACE_ERROR((LM_ERROR, ACE_TEXT("%p\n"), operacion)); }

void Process::report_service_failure(const char* operacion) {
  ACE_ERROR((LM_ERROR, ACE_TEXT("%s: %s\n"), operacion, texto_error_servicio().c_str()));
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
             programa.c_str()));
  std::exit(1);
}

void Process::analiza_opciones(int argc, char* argv[]) {
  ACE_Get_Opt opciones(argc, argv, ACE_TEXT("e:i:rskt:dp:n:o:c:H:"), 1, 0, ACE_Get_Opt::PERMUTE_ARGS);
  for (int c; (c = opciones()) != EOF;) {
    switch (c) {
      case 'i':
        instalar = 1;
        tipo_inicio = std::atoi(opciones.opt_arg());
        if (tipo_inicio <= 0) uso();
        break;
      case 'r':
        remover = 1;
        break;
      case 's':
        iniciar = 1;
        break;
      case 'k':
        matar = 1;
        break;
      case 't':
        tipo = 1;
        tipo_inicio = std::atoi(opciones.opt_arg());
        if (tipo_inicio <= 0) uso();
        break;
      case 'd':
        debug = 1;
        break;
      case 'n':
        id = std::atoi(opciones.opt_arg());
        break;
      case 'p':
        puerto = std::atoi(opciones.opt_arg());
        break;
      case 'o':
        orden = std::atoi(opciones.opt_arg());
        break;
      case 'e':
        inicio = std::atoi(opciones.opt_arg());
        break;
      case 'H':
        handler_remoto = std::atoi(opciones.opt_arg());
        break;
      case 'c':
        break;
      default:
        // A bare "-i" installs with Auto Start.
        if (opciones.opt_opt() == 'i') {
          instalar = 1;
          tipo_inicio = 2;
          break;
        }
        uso();
    }
  }
}

int Process::inicializa(const char* archivo_cfg, const char* seccion, bool solo_carga) {
  st_wrk& w = st_wrk::instancia();
  const std::string raiz = variable_entorno("ZURROOTDIR", "/tmp");
  if (::chdir(raiz.c_str()) == 0)
    std::fprintf(stderr, "Nuevo directorio=>%s\n", raiz.c_str());
  else
    std::fprintf(stderr, "ERROR: cambiando de directorio=>%s,%s\n", archivo_cfg, raiz.c_str());

  const std::string bin = raiz + "/bin";
  std::fprintf(stderr, "Process::inicializa=>%s,%s\n", archivo_cfg, bin.c_str());
  if (w.cfg->load(archivo_cfg, bin.c_str()) != 0) return -1;
  if (solo_carga) return 0;

  // The log's settings count as the file has them: the defaults come later.
  const Settings leidos = read_settings(*w.cfg, seccion);
  int vlog = leidos.vlog;
  if (vlog == 0) vlog = 99;
  char nombre_log[512];
  const std::string process_id = variable_entorno("PROCESS_ID", "");
  if (!process_id.empty())
    std::snprintf(nombre_log, sizeof nombre_log, "%s.%s", seccion, process_id.c_str());
  else if (id != 0)
    std::snprintf(nombre_log, sizeof nombre_log, "%s.%d", seccion, id);
  else
    std::snprintf(nombre_log, sizeof nombre_log, "%s", seccion);
  const int logbuf = leidos.logbuf;

  w.log = QOL::qolLog::crear_log(nombre_log, "log", "ZURROOTDIR", vlog, logbuf);
  if (!w.log) {
    std::fprintf(stderr, "PROBLEMAS EN LA APERTURA DEL LOG %s/%s.%s\n", nombre_log, "log", "ZURROOTDIR");
    return -1;
  }
  w.log->set_encabezado_diario(w.build_date, w.build_time, [] { return st_wrk::instancia().parametros(); });
  w.log->setNivel(99);
  log_line(w.log, 1, "setDebug=%d\n", 99);
  std::fprintf(stderr, "Iniciando...\n");
  log_line(w.log, 0, "Iniciando...\n");
  log_line(w.log, 0, "BUILD-DATE [%s-%s]\n", w.build_date, w.build_time);

  // The secrets shared with the central host; without them the agent still
  // runs, and a session whose host asks for enciphered traffic is ended.
  Secretos secretos_leidos;
  std::string motivo;
  if (cargar_secretos(bin.c_str(), secretos_leidos, &motivo) == 0) {
    fijar_secretos(secretos_leidos);
    log_line(w.log, 1, "ZURBEX.key cargado\n");
  } else {
    log_line(w.log, 0, "ZURBEX.key no disponible: %s\n", motivo.c_str());
  }

  const int nivel = leidos.debug;
  std::fprintf(stderr, "setDebug=%d\n", nivel);
  w.log->setNivel(nivel);
  log_line(w.log, 1, "setDebug=%d\n", nivel);
  std::fprintf(stderr, "FIN INICIALIZA\n");
  return 0;
}

int Process::run_in_console(const char* seccion) {
  st_wrk& w = st_wrk::instancia();
  platform::install_console_handler([] { Service_::instancia().handle_control(SERVICE_CONTROL_STOP); });
  std::printf("Servicio [%s] id [%d] port [%d] orden [%d]\n", seccion, id, puerto, orden);
  std::fflush(stdout);
  w.cfg->set_log(w.log);
  w.cfg->crea_seccion("GENERAL");
  auto fijar = [&](const char* clave, int valor, const char* aviso) {
    char texto[32];
    std::snprintf(texto, sizeof texto, "%d", valor);
    w.cfg->set("GENERAL", clave, texto);
    if (aviso) std::fprintf(stderr, aviso, texto);
  };
  fijar("ID", id, nullptr);
  fijar("PUERTO", puerto, "GENERAL=>PUERTO=[%s]\n");
  fijar("ORDEN", orden, "GENERAL=>ORDEN=[%s]\n");
  fijar("HANDLERREMOTO", handler_remoto, "GENERAL=>HANDLE=[%s]\n");
  fijar("INICIO", inicio, nullptr);
  w.cfg->set_log(nullptr);
  Service_::instancia().svc();
  platform::remove_console_handler();
  return 0;
}

int Process::run_as_service() {
  st_wrk& w = st_wrk::instancia();
  // The service manager stops the service with a control; a termination
  // signal (the manager giving up on a stop, a system shutdown) asks the same.
  platform::install_console_handler([] { Service_::instancia().handle_control(SERVICE_CONTROL_STOP); });
  const int rc = servicio_despachar();
  platform::remove_console_handler();
  if (rc == 0) {
    ACE_DEBUG((LM_INFO, ACE_TEXT("%T (%t): Servicio detenido\n")));
    log_line(w.log, 1, "Servicio detenido\n");
  } else {
    report_service_failure("No es posible iniciar el servicio");
    log_line(w.log, 0, "No es posible iniciar el servicio\n");
  }
  return 0;
}

int Process::ejecutar(int argc, char* argv[], const char* nombre_servicio, const char* archivo_cfg, const char* seccion,
                      const char* fecha, const char* hora) {
  st_wrk& w = st_wrk::instancia();
  build_date = fecha;
  build_time = hora;
  w.build_date = fecha;
  w.build_time = hora;
  servicio = nombre_servicio;
  programa = w.programa;

  analiza_opciones(argc, argv);

  if (instalar && !remover) {
    if (inicializa(archivo_cfg, seccion, true) != 0) {
      report_failure("Cargando Configuracion");
      return -1;
    }
    std::fprintf(stderr, "  inicializo...%s\n", programa.c_str());
    std::vector<std::string> lista;
    const std::string deps = read_settings(*w.cfg, seccion).dependencias;
    if (deps != "0") {
      // The buffer holds the names NUL-separated with a final NUL: 254
      // characters at most. A longer value is refused rather than cut, so a
      // service never silently loses a dependency.
      if (deps.size() > sizeof dependencias - 2) {
        errno = E2BIG;
        report_failure("insert");
        return -1;
      }
      std::memset(dependencias, 0, sizeof dependencias);
      std::memcpy(dependencias, deps.data(), deps.size());
      for (char& c : dependencias)
        if (c == ',') c = '\0';
      for (const auto& nombre : separar(deps, ','))
        if (!nombre.empty()) lista.push_back(nombre);
    }
    std::fprintf(stderr, "  va al insert...\n");
    if (servicio_insert(servicio, tipo_inicio, lista) == 0) return 0;
    report_service_failure("insert");
    return -1;
  }
  if (remover && !instalar) {
    if (servicio_remove(servicio) == 0) return 0;
    report_service_failure("remove");
    return -1;
  }
  if (iniciar && matar) uso();
  if (iniciar) {
    if (servicio_start_svc(servicio) == 0) return 0;
    report_service_failure("start");
    return -1;
  }
  if (matar) {
    if (servicio_stop_svc(servicio) == 0) return 0;
    report_service_failure("stop");
    return -1;
  }
  if (tipo) {
    if (servicio_startup(servicio, tipo_inicio) == 0) return 0;
    report_service_failure("set startup");
    return -1;
  }

  // From here the agent runs: control events go to the console handler only.
  platform::block_console_signals();
  if (inicializa(archivo_cfg, seccion, false) != 0) {
    report_failure("Cargando Configuracion");
    return -1;
  }
  return debug ? run_in_console(seccion) : run_as_service();
}

}  // namespace service
