// Enlace: the agent's entry. Finds the instance root from the executable's
// path, builds the version text, and hands over to Process::ejecutar.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/relay/st_wrk.h"
#include "agent/service/Process.h"
#include "agent/service/settings_check.h"
#include "agent/service/status_server.h"
#include "libqol-1.0/text_utils.h"
#include "platform/allocator.h"
#include "platform/executable.h"
#include "platform/file_size_limit.h"
#include "platform/process.h"

using service::leer_version;
using service::Process;
using service::version_build;
using service::version_mayor;
using service::version_menor;
using service::version_revision;

namespace {

// Arenas the allocator keeps for all threads: each session has four, and each
// would otherwise keep an arena of its own long after the session.
constexpr int kAllocatorArenas = 2;

// Position of the last '/' or '\' of a text, -1 when there is none.
int ultimo_separador(const std::string& texto) {
  const size_t pos = texto.find_last_of("/\\");
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

// "Enlace --check [BIN-DIR]": checks the settings of the instance in BIN-DIR
// (by default the one this executable belongs to) and says what it found.
int check_settings(int argc, char* argv[]) {
  if (argc > 3) {
    std::fprintf(stderr, "Uso: %s --check [directorio bin de la instancia]\n", argv[0]);
    return 2;
  }
  std::string bin = argc == 3 ? argv[2] : platform::executable_path();
  if (argc < 3) {
    const int corte = ultimo_separador(bin);
    bin = corte < 0 ? "." : bin.substr(0, static_cast<size_t>(corte));
  }
  leer_version(platform::executable_path().c_str());
  char version[64];
  std::snprintf(version, sizeof version, "%d.%d.%d.%d", version_mayor, version_menor, version_build, version_revision);
  const service::settings_check::Result result = service::settings_check::check_instance(bin, version);
  std::fputs(service::settings_check::format(result).c_str(), stdout);
  return result.errors() > 0 ? 1 : 0;
}

// "Enlace --status [BIN-DIR] [--prometheus]": what the running agent of the
// instance in BIN-DIR (by default this executable's) is doing.
int show_status(int argc, char* argv[]) {
  std::string bin, format = "table";
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--prometheus") == 0) {
      format = "prometheus";
    } else if (bin.empty() && argv[i][0] != '-') {
      bin = argv[i];
    } else {
      std::fprintf(stderr, "Uso: %s --status [directorio bin de la instancia] [--prometheus]\n", argv[0]);
      return 2;
    }
  }
  if (bin.empty()) {
    bin = platform::executable_path();
    const int corte = ultimo_separador(bin);
    bin = corte < 0 ? "." : bin.substr(0, static_cast<size_t>(corte));
  }
  while (bin.size() > 1 && bin.back() == '/') bin.pop_back();
  const int corte = ultimo_separador(bin);
  const std::string root = corte < 0 ? "." : (corte == 0 ? "/" : bin.substr(0, static_cast<size_t>(corte)));
  std::string text, error;
  if (!status_socket::read_status(status_socket::path_for_root(root), format, text, error)) {
    std::fprintf(stderr, "Enlace --status: %s\n", error.c_str());
    return 1;
  }
  std::fputs(text.c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before any secret is read: a core file would hold the deployment's
  // secrets and the session keys.
  if (platform::disable_core_dumps() != 0) {
    std::fprintf(stderr, "AVISO: no se pudieron desactivar los volcados de memoria (core)\n");
  }
  if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) return check_settings(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--status") == 0) return show_status(argc, argv);
  // Before any thread: a session's memory returns to the system when it ends,
  // and a log that cannot grow fails its writes instead of ending the process.
  platform::tune_allocator(kAllocatorArenas);
  platform::keep_running_past_file_size_limit();
  std::fprintf(stderr, "Argv[0]=%s\n", argv[0]);
  // The instance is found from where the executable lies, as the system
  // knows it: argv[0] is whatever the starter chose ("./Enlace", a bare name
  // found in PATH...). argv[0] serves only when the system cannot tell.
  const std::string propia = platform::executable_path();
  const std::string primero = propia.empty() ? argv[0] : propia;
  const int corte = ultimo_separador(primero);
  std::fprintf(stderr, "Antes de ultimo=%d\n", corte);
  std::string directorio;
  std::string programa = primero;
  if (corte < 0) {
    char actual[301] = {};
    if (!::getcwd(actual, sizeof actual)) actual[0] = '\0';
    directorio = actual;
  } else {
    std::fprintf(stderr, "Antes de auxiliar=%d\n", corte);
    directorio = primero.substr(0, static_cast<size_t>(corte));
    // A relative directory would stop naming the instance once the start-up
    // makes the root the current directory: anchor it where we started.
    if (!directorio.empty() && directorio[0] != '/') {
      char actual[4096] = {};
      if (::getcwd(actual, sizeof actual)) directorio = std::string(actual) + "/" + directorio;
    }
    programa = primero.substr(static_cast<size_t>(corte) + 1);
  }
  // From here on the program's name is the bare file name.
  if (std::strlen(argv[0]) >= programa.size()) std::memmove(argv[0], programa.c_str(), programa.size() + 1);
  std::fprintf(stderr, "Antes del GetFileVersion\n");
  leer_version(primero.c_str());
  std::fprintf(stderr, "Despues del GetFileVersion\n");

  st_wrk& w = st_wrk::instancia();
  char verinfo[300];
  std::snprintf(verinfo, sizeof verinfo, "%s\\%s;%s,%s;%d.%d.%d.%d;%s", directorio.c_str(), programa.c_str(), __DATE__,
                __TIME__, version_mayor, version_menor, version_build, version_revision,
                variable_entorno("COMPUTERNAME", "Unknown").c_str());
  w.verinfo = verinfo;
  std::fprintf(stderr, "VerInfo=(%s)\n", verinfo);

  const int corte_raiz = ultimo_separador(directorio);
  const std::string raiz = corte_raiz < 0 ? directorio : directorio.substr(0, static_cast<size_t>(corte_raiz));
  const std::string asignacion = "ZURROOTDIR=" + raiz;
  std::fprintf(stderr, "PutEnv=(%s)\n", asignacion.c_str());
  ::setenv("ZURROOTDIR", raiz.c_str(), 1);

  for (int i = 0; i < argc; ++i) std::fprintf(stderr, "parametro %d => (%s)\n", i, argv[i]);

  w.producto = "ZURBEX";
  w.programa = programa;
  w.servicio = argc > 1 ? argv[1] : "ZURBEX";
  // Keeping the system awake needs nothing on this platform.

  const int rc =
      Process::instancia().ejecutar(argc, argv, w.servicio.c_str(), "ZURBEX.cfg", "ZURBEX", __DATE__, __TIME__);
  st_wrk::cerrar();
  return rc;
}
